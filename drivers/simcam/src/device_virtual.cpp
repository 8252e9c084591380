// zo::DeviceVirtual: the device-list entry of one simulated device.
#include "device_virtual.h"

#include <cstdio>
#include <cstring>

namespace zo {

namespace {

// Derives the texts of a simulated device's list entry from its number. The constructor and
// Describe use the same constants and SerialOf, so a description matches the entry made for that
// number.
constexpr char kProduct[] = "VirtualDevice";
constexpr char kFamily[] = "simcam";
constexpr int kFirmwareVersion = 666;

// A text longer than the field is cut but stays null-terminated.
void copyText(char (&field)[ZO_DEFERRED_DEVICE_TEXT_SIZE], const char* text) {
  std::snprintf(field, sizeof field, "%s", text);
}

}  // namespace

std::string DeviceVirtual::SerialOf(int deviceNumber) {
  char serial[16];
  // Six digits is a minimum width, so device numbers from 0 to 999998 give the 8 characters that
  // NumberOf accepts.
  std::snprintf(serial, sizeof(serial), "VD%06d", deviceNumber + 1);
  return serial;
}

int DeviceVirtual::NumberOf(const std::string& serial) {
  if (serial.size() != 8 || serial.compare(0, 2, "VD") != 0) return -1;
  int number = 0;
  for (size_t i = 2; i < serial.size(); ++i) {
    if (serial[i] < '0' || serial[i] > '9') return -1;
    number = number * 10 + (serial[i] - '0');
  }
  // "VD000001" gives 0; "VD000000" stands for no device and gives -1.
  return number >= 1 ? number - 1 : -1;
}

void DeviceVirtual::Describe(int deviceNumber, DeferredDeviceDescription& description) {
  copyText(description.serial, SerialOf(deviceNumber).c_str());
  copyText(description.family, kFamily);
  copyText(description.familyName, kFamily);
  copyText(description.product, kProduct);
  copyText(description.modelName, kProduct);
  description.firmwareVersion = kFirmwareVersion;
  description.deviceId = deviceNumber;
}

DeviceVirtual::DeviceVirtual(HOBJ deviceList, int deviceNumber)
    : DeviceBase(deviceList, kProduct, kProduct, kFamily, kFamily, SerialOf(deviceNumber), "simcam", "1982",
                 kFirmwareVersion, deviceNumber, dsPresent, 0, "", "", 4) {}

}  // namespace zo
