// The stand-in record and LED behind the flash code's seams.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "camcore/status_led.h"
#include "flash_fixture.h"

namespace flashtest {
namespace {
std::string g_recordFile;

void Save() {
  if (g_recordFile.empty()) return;
  const std::string temporary = g_recordFile + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&TheRecord()), sizeof(Record));
  }
  std::rename(temporary.c_str(), g_recordFile.c_str());
}
}  // namespace

Record& TheRecord() {
  static Record record;
  return record;
}
void KeepRecordIn(const std::string& file) {
  g_recordFile = file;
  Save();
}
bool LoadRecord(const std::string& file, Record* out) {
  std::ifstream in(file, std::ios::binary);
  return in.read(reinterpret_cast<char*>(out), sizeof(Record)).gcount() == sizeof(Record);
}
bool& RecordWritesFail() {
  static bool fail = false;
  return fail;
}
std::vector<int>& LedLog() {
  static std::vector<int> log;
  return log;
}
int& LedNow() {
  static int now = 3;
  return now;
}
}  // namespace flashtest

int FlashNvReadPartitionOffsets(FlashNvPartitionOffsets* out) {
  *out = flashtest::TheRecord().offsets;
  return 0;
}
int FlashNvReadFirmwareNote(FlashNvFirmwareNote* out) {
  *out = flashtest::TheRecord().note;
  return 0;
}
int FlashNvWriteFirmwareNote(const FlashNvFirmwareNote& note) {
  if (flashtest::RecordWritesFail()) return -1;
  flashtest::TheRecord().note = note;
  flashtest::Save();
  return 0;
}
// The flash code's LED calls, through --wrap (the programs link the LED's library, whose object a
// build may pull in for other symbols).
int RecordLedStatus(int status) __asm__("__wrap__Z12LedSetStatusi");
int RecordLedStatus(int status) {
  flashtest::LedLog().push_back(status);
  const int previous = flashtest::LedNow();
  flashtest::LedNow() = status;
  return previous;
}
