// A small hand-made description and a register image for the GenICam adapter's tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/genapi/interfaces.h"

// Registers, little-endian: 0x00 Width, 0x04 Height, 0x08 Gain (float), 0x0C PixelFormat,
// 0x10 Reverse, 0x14 TestSelector, 0x18 Command, 0x20 DeviceUserID (16 bytes), 0x40 LUT (8 bytes).
class TestRegisters : public platform::genapi::IPort {
 public:
  // All 256 bytes start as zero, so a register that a test does not set reads as 0. FireReg at
  // 0xB4 fits into the image; Broken at 4096 does not.
  TestRegisters() : bytes(0x100, 0) {}
  void Read(void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    std::memcpy(buffer, bytes.data() + address, static_cast<size_t>(length));
    // Counted after the check and the copy, so a refused access changes neither counter.
    ++reads;
  }
  void Write(const void* buffer, int64_t address, int64_t length) override {
    check(address, length);
    std::memcpy(bytes.data() + address, buffer, static_cast<size_t>(length));
    ++writes;
  }
  platform::genapi::EAccessMode GetAccessMode() const override { return platform::genapi::RW; }
  // Works on the bytes directly: no range check, no count and no notice to the node map, which may
  // go on using a cached value until its nodes are invalidated. The bytes are in host order, which
  // matches the LittleEndian nodes on a little-endian host.
  void put32(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
  uint32_t get32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  void putFloat(size_t at, float v) { std::memcpy(bytes.data() + at, &v, 4); }

  std::vector<uint8_t> bytes;
  int reads = 0;
  int writes = 0;

 private:
  // The end may equal the size: address 252 with length 4 ends at 256 and passes, 253 ends at 257
  // and throws. The signs are tested first because the sum is cast to an unsigned type.
  void check(int64_t address, int64_t length) const {
    if (address < 0 || length < 0 || static_cast<size_t>(address + length) > bytes.size())
      throw platform::genapi::AccessException("address outside the test registers");
  }
};

// rootFeatures holds the pFeature entries of the root category, body the nodes themselves. The
// port named Device is declared here because the register nodes refer to it by pPort. Two empty
// strings give a description whose root has no features.
inline std::string Describe(const std::string& rootFeatures, const std::string& body) {
  return "<RegisterDescription ModelName=\"Test\" VendorName=\"Orvant\">"
         "<Category Name=\"Root\">" + rootFeatures + "</Category><Port Name=\"Device\"/>" + body +
         "</RegisterDescription>";
}

// The address is written in decimal, so 0x8C becomes 140. Cachable WriteThrough lets the node keep
// a value it has read, which is why tests that change the bytes directly must invalidate the nodes
// or poll. extra goes in as further elements just before the closing tag.
inline std::string IntReg(const char* name, int address, const char* extra = "") {
  return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) +
         "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Cachable>WriteThrough</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess>" +
         extra + "</IntReg>";
}

// A camera with an old-style "DeviceInformation" category, image format and analog features.
inline std::string CameraDescription() {
  // Several nodes carry edge cases. Hidden is not implemented because Zero is 0, and the RGB8
  // entry is unavailable because RGB8Available is 0. Broken points outside the register image.
  // HeightAll is in no category and serves as the companion of Height. Width, Height and
  // PixelFormat take their value from a separate IntReg, so limits and entries sit above the raw
  // register. There is no exposure node, and a test relies on an exposure of 0.
  return Describe(
      "<pFeature>DeviceInformation</pFeature><pFeature>ImageFormatControl</pFeature>"
      "<pFeature>AnalogControl</pFeature><pFeature>TestControl</pFeature>",
      "<Category Name=\"DeviceInformation\"><pFeature>DeviceUserID</pFeature></Category>"
      "<Category Name=\"ImageFormatControl\"><pFeature>Width</pFeature><pFeature>Height</pFeature>"
      "<pFeature>PixelFormat</pFeature><pFeature>ReverseX</pFeature></Category>"
      "<Category Name=\"AnalogControl\"><pFeature>Gain</pFeature></Category>"
      "<Category Name=\"TestControl\"><pFeature>TestSelector</pFeature><pFeature>HexValue</pFeature>"
      "<pFeature>Hidden</pFeature><pFeature>LUT</pFeature><pFeature>WriteOnly</pFeature>"
      "<pFeature>DoIt</pFeature><pFeature>GevCCP</pFeature><pFeature>Broken</pFeature></Category>"
      "<Integer Name=\"TestSelector\"><pValue>TestSelectorReg</pValue><Min>0</Min><Max>3</Max>"
      "<pSelected>HexValue</pSelected><pSelected>DoIt</pSelected></Integer>" +
      IntReg("TestSelectorReg", 20) +
      "<Integer Name=\"HexValue\"><Value>255</Value><Representation>HexNumber</Representation></Integer>"
      "<Integer Name=\"Hidden\"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>"
      "<Integer Name=\"Zero\"><Value>0</Value></Integer>"
      "<Integer Name=\"GevCCP\"><Value>2</Value></Integer>"
      "<Register Name=\"LUT\"><Address>64</Address><Length>8</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort></Register>"
      "<IntReg Name=\"WriteOnly\"><Address>24</Address><Length>4</Length><AccessMode>WO</AccessMode>"
      "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>"
      "<IntReg Name=\"Broken\"><Address>4096</Address><Length>4</Length><AccessMode>WO</AccessMode>"
      "<pPort>Device</pPort><Endianess>LittleEndian</Endianess></IntReg>"
      "<Command Name=\"DoIt\"><pValue>DoItReg</pValue><CommandValue>1</CommandValue></Command>" +
      IntReg("DoItReg", 28) +
      "<StringReg Name=\"DeviceUserID\"><Address>32</Address><Length>16</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort></StringReg>"
      "<Integer Name=\"Width\"><pValue>WidthReg</pValue><Min>16</Min><Max>4096</Max><Inc>16</Inc>"
      "<Unit>px</Unit><Description>Image width</Description></Integer>" +
      IntReg("WidthReg", 0) +
      "<Integer Name=\"Height\"><pValue>HeightReg</pValue><Min>1</Min><Max>3000</Max></Integer>" +
      IntReg("HeightReg", 4) +
      "<Integer Name=\"HeightAll\"><Value>1</Value></Integer>"
      "<Enumeration Name=\"PixelFormat\"><EnumEntry Name=\"Mono8\"><Value>17301505</Value></EnumEntry>"
      "<EnumEntry Name=\"Mono16\"><Value>17825799</Value></EnumEntry>"
      "<EnumEntry Name=\"RGB8\"><pIsAvailable>RGB8Available</pIsAvailable><Value>35127316</Value></EnumEntry>"
      "<pValue>PixelFormatReg</pValue></Enumeration><Integer Name=\"RGB8Available\"><Value>0</Value></Integer>" +
      IntReg("PixelFormatReg", 12) +
      "<Boolean Name=\"ReverseX\"><pValue>ReverseReg</pValue></Boolean>" + IntReg("ReverseReg", 16) +
      "<FloatReg Name=\"Gain\"><Address>8</Address><Length>4</Length><AccessMode>RW</AccessMode>"
      "<pPort>Device</pPort><Endianess>LittleEndian</Endianess><Unit>dB</Unit></FloatReg>");
}
