#!/usr/bin/env python3
"""Writes Intel HEX files and, read back by an independent reader, their memory images.

usage: hex_reference.py OUTDIR COUNT SEED
For each file NAME.hex it writes NAME.mem: one line "ADDRESS BYTE" (hex) per byte, or the single line
"bad" when the reader refuses the file (a record whose checksum does not match).
"""
import binascii
import os
import random
import sys


def record(address, data, rtype=0):
    body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, rtype]) + bytes(data)
    check = (-sum(body)) & 0xFF
    return ":" + binascii.hexlify(body + bytes([check])).decode().upper()


def make_file(rng):
    lines = []
    if rng.random() < 0.3:
        lines.append("# made by hex_reference.py")
    address = rng.randrange(0, 0x1800)
    for _ in range(rng.randrange(1, 40)):
        n = rng.randrange(0, 33)
        if address + n > 0xFFFF:
            break
        lines.append(record(address, [rng.randrange(256) for _ in range(n)]))
        address += n
        if rng.random() < 0.2:
            address = rng.randrange(0, 0xF000)  # a gap, or a record that goes back
    if rng.random() < 0.15:
        i = rng.randrange(len(lines))
        if lines[i].startswith(":") and len(lines[i]) > 11:
            last = int(lines[i][-2:], 16)
            lines[i] = lines[i][:-2] + "%02X" % ((last + 1) & 0xFF)
    if rng.random() < 0.8:
        lines.append(record(0, [], 1))
    eol = rng.choice(["\r\n", "\n", "\r"])
    return eol.join(lines) + eol


def read_hex(text):
    """Independent reader: the memory image, or None for a refused file."""
    memory = {}
    for line in text.replace("\r", "\n").split("\n"):
        if not line or line.startswith("#"):
            continue
        raw = binascii.unhexlify(line[1:])
        if sum(raw) & 0xFF:
            return None
        count, addr, rtype = raw[0], (raw[1] << 8) | raw[2], raw[3]
        if rtype == 1:
            break
        for i, b in enumerate(raw[4:4 + count]):
            memory[addr + i] = b  # a later record at the same address wins, as it is written later
    return memory


def main():
    out, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    os.makedirs(out, exist_ok=True)
    rng = random.Random(seed)
    for k in range(count):
        text = make_file(rng)
        with open(os.path.join(out, "f%03d.hex" % k), "w", newline="") as f:
            f.write(text)
        memory = read_hex(text)
        with open(os.path.join(out, "f%03d.mem" % k), "w") as f:
            if memory is None:
                f.write("bad\n")
            else:
                for a in sorted(memory):
                    f.write("%x %x\n" % (a, memory[a]))


if __name__ == "__main__":
    main()
