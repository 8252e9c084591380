#!/usr/bin/env python3
"""Packs the camera's description into a ZIP archive with one deflated member and writes it as a
C++ source: embed_description.py <description.xml> <output.cpp>."""
import io
import os
import sys
import zipfile


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, "rb") as f:
        xml = f.read()
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        member = zipfile.ZipInfo(os.path.basename(source), date_time=(2020, 1, 1, 0, 0, 0))
        member.compress_type = zipfile.ZIP_DEFLATED
        member.external_attr = 0o644 << 16
        archive.writestr(member, xml)
    data = buffer.getvalue()
    lines = ["// Generated from %s; do not edit." % os.path.basename(source),
             "#include <cstdint>", "",
             "extern const uint8_t g_descriptionArchive[];",
             "extern const uint32_t g_descriptionArchiveSize;",
             "alignas(8) const uint8_t g_descriptionArchive[] = {"]
    for i in range(0, len(data), 16):
        lines.append("  " + ", ".join("0x%02x" % b for b in data[i:i + 16]) + ",")
    lines += ["};", "const uint32_t g_descriptionArchiveSize = %d;" % len(data), ""]
    with open(target + ".new", "w") as f:
        f.write("\n".join(lines))
    os.replace(target + ".new", target)


if __name__ == "__main__":
    main()
