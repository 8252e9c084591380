// The description file record and the archive in DESCRIPTIONFILESEGMENT0.
#include "camcore/description_file.h"

#include <cstdio>
#include <cstring>

#include "camcore/entry_points.h"
#include "camcore/register_map.h"

namespace {
DescriptionFileInfo g_descriptionFileInfo;
}  // namespace

int DescriptionFileInitialize(uint32_t /*deviceIndex*/) {
  memset(&g_descriptionFileInfo, 0, sizeof(g_descriptionFileInfo));
  int row = -1;
  uint8_t* segment = DM_GetSegmentAddressAndIndex(DESCRIPTIONFILESEGMENT0_OFFSET, &row);
  if (segment == nullptr || row < 0) return -1;
  const uint32_t segmentSize = g_segmentTable_viVedeva[row].size;
  if (g_descriptionArchiveSize > segmentSize) {
    dbgError("%s: the description archive (%u bytes) does not fit its segment (%u bytes)\n", "DFInitialize",
             g_descriptionArchiveSize, segmentSize);
    return -1;
  }
  // The segment keeps its own memory: reads up to its end stay inside it, and a host write
  // cannot reach the archive itself (it is undone by the next Init).
  LockRegisterAccess();
  memcpy(segment, g_descriptionArchive, g_descriptionArchiveSize);
  memset(segment + g_descriptionArchiveSize, 0, segmentSize - g_descriptionArchiveSize);
  UnlockRegisterAccess();
  DescriptionFileInfo& info = g_descriptionFileInfo;
  info.data = segment;
  info.schemaMajor = DESCRIPTION_SCHEMA_MAJOR;
  info.schemaMinor = DESCRIPTION_SCHEMA_MINOR;
  info.size = g_descriptionArchiveSize;
  snprintf(info.fileName, sizeof(info.fileName), "%s", DESCRIPTION_FILE_NAME);
  snprintf(info.url, sizeof(info.url), "local:%s.zip;%X;%X?SchemaVersion=%d.%d.0", DESCRIPTION_FILE_NAME,
           DESCRIPTIONFILESEGMENT0_OFFSET, info.size, static_cast<int>(info.schemaMajor),
           static_cast<int>(info.schemaMinor));
  info.valid = 1;
  return 0;
}

int GetDescriptionFile(DescriptionFileInfo* info) {
  if (info == nullptr) return -1;
  memcpy(info, &g_descriptionFileInfo, sizeof(*info));
  return 0;
}
