// The boot EEPROM of a USB2 camera (areas, serial, boot descriptor) and the FX2 firmware: C2 images and RAM loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "intel_hex.h"

class CUsbDrvDevice;

enum TEepromArea : int {
  eaBootDescriptor = 0,
  eaUserData = 1,
  eaProduction = 2,
  eaSizeProbe = 3,
  eaAlias16K = 4,
  eaAlias32K = 5,
  eaAlias64K = 6,
  eaSizeCode = 7,
  eaDeviceID = 8
};

inline constexpr int kEepromI2cAddress = 0xA2;
inline constexpr uint32_t kSerialOffset = 8160;  // 12 bytes, at most 11 characters
inline constexpr uint32_t kSerialFieldSize = 12;
inline constexpr uint32_t kC2RecordStart = 8;
// C2 records end before the user data: an image never reaches the user data, production area, serial or ID.
inline constexpr uint32_t kC2RecordLimit = 7000;

inline constexpr uint16_t kMakerVendorId = 0x7B3D;
inline constexpr uint16_t kFx2FactoryVendorId = 0x04B4;
inline constexpr uint16_t kPidUnprogrammed = 0x8613;
inline constexpr uint16_t kPidBootRecord = 0x0101;
inline constexpr uint16_t kPidRunning = 0x0103;

int Fx2EepromAreaOffset(int area);
uint32_t Fx2EepromAreaLength(int area);
// -1 area above 8, -2 too long, -3 no device; else the result of Fx2EepromWrite / Fx2EepromRead.
int Fx2EepromAreaAccess(CUsbDrvDevice* dev, int area, uint8_t* buffer, uint32_t length, bool write);
// 1 when area 1 starts with a user-data signature, 0 when not, negative on failure.
int Fx2EepromAreaValid(CUsbDrvDevice* dev, int area);
// Whether the 4 bytes are one of the two user-data signatures (little-endian).
bool Fx2HasUserDataSignature(const uint8_t* first4);
int Fx2EepromRead(CUsbDrvDevice* dev, uint32_t address, uint8_t* buffer, uint32_t n);
// 0, -1 (request failed) or -9 (verify mismatch). verifyOnly compares without writing.
int Fx2EepromWrite(CUsbDrvDevice* dev, uint32_t address, const uint8_t* data, uint32_t n, bool verifyOnly);
// 0, -1 (boot descriptor) or -2 (serial).
int Fx2WriteBootDescriptorAndSerial(CUsbDrvDevice* dev, const std::string& serial, uint16_t productType,
                                    bool verifyOnly);
int Fx2WriteProductType(CUsbDrvDevice* dev, uint16_t productType);

bool Fx2IsExternalRam(uint32_t address, uint32_t length);
// 1 on success, -1 on failure.
int Fx2SetCpuReset(CUsbDrvDevice* dev, bool run);
// Writes (or verifies) a firmware image as C2 records. The image is checked whole before the first
// write; a refused image (also one without data records) leaves the EEPROM untouched. 0 or negative.
int Fx2LoadEepromImage(CUsbDrvDevice* dev, HexImageReader image, const char* type, uint8_t config, bool verifyOnly);
// Loads a firmware image into the RAM of a controller that runs none. 0 or negative.
int Fx2LoadRam(CUsbDrvDevice* dev, HexImageReader image, bool twoStage);

// The firmware images by version, built on first use. With the simulated bus the table holds stand-in
// images (versions 49 to 53) that the simulated controller recognises; otherwise the product's images,
// read from their files in the product-data directory (Fx2ReadFirmwareFile). Registered images replace
// both.
const std::map<unsigned, std::string>& Fx2FirmwareTable();
void Fx2RegisterFirmwareImage(unsigned version, std::string hexText);
// The product's firmware versions and the size of each one's image file.
struct Fx2FirmwareFile {
  unsigned version;
  size_t size;
};
const std::vector<Fx2FirmwareFile>& Fx2FirmwareFiles();
// "zopdfx2_53.hex" for version 53.
std::string Fx2FirmwareFileName(unsigned version);
// Reads the image of a product version from dir: the file must have the product's size and be an Intel
// HEX text with data records. false with the reason (naming the file) otherwise.
bool Fx2ReadFirmwareFile(const std::string& dir, unsigned version, std::string& text, std::string& error);
// Why product images are missing from the table (one text per version not found); empty on the simulated
// bus.
std::vector<std::string> Fx2FirmwareTableProblems();
inline constexpr unsigned kRamFirmwareVersion = 53;
// Intel HEX text of a stand-in image: it marks itself with "ZOFX" and the version at 0x0080.
std::string Fx2StandInFirmware(unsigned version);
