// The camera's description file (a ZIP archive with one member, embedded in the core) served as the
// memory of DESCRIPTIONFILESEGMENT0, and the record that tells the producer its "local:" URL.
#pragma once

#include <cstdint>

#include "camcore/dbg_output.h"

inline constexpr char DESCRIPTION_FILE_NAME[] = "OSTRAND_viVedeva_1_0_0.xml";
inline constexpr uint32_t DESCRIPTION_SCHEMA_MAJOR = 1;
inline constexpr uint32_t DESCRIPTION_SCHEMA_MINOR = 1;

struct DescriptionFileInfo {
  int valid;  // 1 when filled
  const uint8_t* data;
  char fileName[255];
  char url[510];
  uint32_t size;  // archive bytes
  uint32_t schemaMajor;
  uint32_t schemaMinor;
};
static_assert(sizeof(DescriptionFileInfo) == 800);

extern const uint8_t g_descriptionArchive[];
extern const uint32_t g_descriptionArchiveSize;

// Copies the archive into the segment (the rest of it zero) and fills the record: 0, or -1 when
// the segment is missing or too small for the archive.
int DescriptionFileInitialize(uint32_t deviceIndex);
