// Text, environment and version utilities of the OS layer, and the register command script.
#include "camcore/osutils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camcore/dbg_output.h"
#include "fpga_image/fpga_image.h"

namespace {
// The version of the firmware this core carries, with its FPGA image.
const char* const kVersion = fpga_image::kFirmwareVersion;
const char* const kBuildDate = fpga_image::kFirmwareBuildDate;

const char* const kWorkerCommands[] = {
    "twcIdle", "twcFlashWrite", "twcFlashRead", "twcFlashFileUpdate", "twcFlashZOUserDataUpdate",
    "twcFFCCalibrate", "twcFFCLoad", "twcFFCSave", "twcTest", "twcMemTest", "twcWriteNonVolatileData",
    "twcStoreJSONCalibrationData", "twcFlashWriteDefectivePixelData", "twcFlashReadDefectivePixelData",
    "twcCalculcateNewCRC32bHash", "twcCalculcateNewSHA1Hash", "twcGetSHA1HashFromFlash", "twcTestPendingAck"};
char g_unknownCommand[64];

GenTLCommand g_commands[GENTL_COMMANDS_MAX + 1];
}  // namespace

const char* GetFirmwareVersion(const char** buildDate, uint32_t* packedVersion) {
  if (buildDate) *buildDate = kBuildDate;
  if (packedVersion) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    sscanf(kVersion, "%3u.%3u.%4u.%2u", &a, &b, &c, &d);
    *packedVersion = ((((a << 8) | (b & 0xFF)) << 12) | (c & 0xFFF)) << 4 | (d & 0xF);
  }
  return kVersion;
}

int zo_getenv(const char* name, char* buffer, size_t bufferSize) {
  const char* value = name ? getenv(name) : nullptr;
  if (value == nullptr || *value == '\0') return 0;
  if (buffer != nullptr && bufferSize > 0) zo_strncpy_s(buffer, value, bufferSize);
  return 1;
}

int zo_getenv_s(size_t* required, char* buffer, size_t bufferSize, const char* name) {
  if (required) *required = 0;
  if (name == nullptr || (buffer == nullptr && bufferSize > 0)) return EINVAL;
  if (buffer) buffer[0] = '\0';
  const char* value = getenv(name);
  if (value == nullptr) return 0;
  const size_t length = strlen(value) + 1;
  if (required) *required = length;
  if (buffer == nullptr) return 0;
  if (length > bufferSize) return ERANGE;
  memcpy(buffer, value, length);
  return 0;
}

int zo_strncpy_s(char* destination, const char* source, size_t destinationSize) {
  if (destination == nullptr || destinationSize == 0) return EINVAL;
  if (source == nullptr) {
    destination[0] = '\0';
    return EINVAL;
  }
  const size_t length = strnlen(source, destinationSize);
  if (length >= destinationSize) {
    memcpy(destination, source, destinationSize - 1);
    destination[destinationSize - 1] = '\0';
    return ERANGE;
  }
  memcpy(destination, source, length + 1);
  return 0;
}

int zo_strncat_s(char* destination, const char* source, size_t destinationSize) {
  if (destination == nullptr || destinationSize == 0) return EINVAL;
  const size_t used = strnlen(destination, destinationSize);
  if (used == destinationSize) {
    destination[destinationSize - 1] = '\0';
    return EINVAL;
  }
  if (source == nullptr) return EINVAL;
  return zo_strncpy_s(destination + used, source, destinationSize - used);
}

int zo_strerror_s(char* buffer, size_t bufferSize, int error) {
  return zo_strncpy_s(buffer, strerror(error), bufferSize);
}

size_t zo_strerrorlen_s(int error) { return strlen(strerror(error)); }

int SecondsToTimeStamp(time_t seconds, char buffer[32]) {
  char text[32] = {};
  if (ctime_r(&seconds, text) == nullptr) text[0] = '\0';
  snprintf(buffer, 32, "%s", text);
  return 0;
}

int OnUnhandledEnumValue(const char* name, int value) {
  dbgError("%s(%d): UNKNOWN or UNHANDLED '%s' value: 0x%08x(%d)\n", __func__, __LINE__, name ? name : "",
           static_cast<unsigned>(value), value);
  return 0;
}

const char* TTskWorkerCommandToString(uint32_t command) {
  if (command < sizeof(kWorkerCommands) / sizeof(kWorkerCommands[0])) return kWorkerCommands[command];
  snprintf(g_unknownCommand, sizeof(g_unknownCommand), "UNKNOWN COMMAND(%d)", static_cast<int>(command));
  return g_unknownCommand;
}

int string_to_int(const char* text, uint32_t* out) {
  unsigned value = 0;
  // Up to eight hex digits after the "0x".
  if (strncmp(text, "0x", 2) == 0)
    sscanf(text + 2, "%8x", &value);
  else value = static_cast<unsigned>(strtoul(text, nullptr, 10));
  *out = value;
  return 0;
}

const GenTLCommand* GenTLCommands_Create(const char* path) {
  FILE* file = path ? fopen(path, "r") : nullptr;
  if (file == nullptr) return nullptr;
  memset(g_commands, 0, sizeof(g_commands));
  char line[30];
  int count = 0;
  while (count < GENTL_COMMANDS_MAX && fgets(line, sizeof(line), file) != nullptr) {
    char address[11] = {}, value[11] = {};
    GenTLCommand& entry = g_commands[count];
    if (line[0] == 'r' && sscanf(line, "%*c %10s", address) == 1) {
      entry.kind = 1;
    } else if (line[0] == 'w' && sscanf(line, "%*c %10s %10s", address, value) == 2) {
      entry.kind = 2;
      string_to_int(value, &entry.value);
    } else {
      break;
    }
    string_to_int(address, &entry.address);
    ++count;
    // A line longer than the buffer continues in the next read: skip its rest.
    if (strchr(line, '\n') == nullptr) {
      int c;
      while ((c = fgetc(file)) != EOF && c != '\n') {
      }
    }
  }
  fclose(file);
  return g_commands;
}

void GenTLPrintCmd(const GenTLCommand* entry) {
  if (entry == nullptr) return;
  const char kind = entry->kind == 1 ? 'R' : entry->kind == 2 ? 'W' : '?';
  if (entry->kind == 2)
    coreLogInformation("%c: 0x%x 0x%x=%d\n", kind, entry->address, entry->value,
                       static_cast<int>(entry->value));
  else
    coreLogInformation("%c: 0x%x\n", kind, entry->address);
}
