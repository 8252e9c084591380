// A simulated USB3 Vision camera: its USB descriptors and strings, its bootstrap registers (ABRM,
// SBRM, SIRM, EIRM), a manifest with a GenICam description of its features, GenCP READMEM and
// WRITEMEM with PENDING_ACK on the control interface, EVENT_CMD on the event interface, and
// scripted faults. The USB side (endpoints, transfers) belongs to whoever hosts the model.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace sim::u3v {

using Packet = std::vector<uint8_t>;

// Memory map of the camera.
namespace Map {
inline constexpr uint64_t ABRM = 0x0;
inline constexpr uint64_t SBRM = 0x10000;
inline constexpr uint64_t SIRM = 0x20000;
inline constexpr uint64_t EIRM = 0x30000;
inline constexpr uint64_t Manifest = 0x40000;
inline constexpr uint64_t Description = 0x50000;
inline constexpr uint64_t Features = 0x100000;
inline constexpr uint64_t Size = 0x101000;
}  // namespace Map

// Endpoints: control OUT/IN on interface 0, event IN on 1, stream IN on 2, vendor debug on 3.
inline constexpr uint8_t kControlOut = 0x01;
inline constexpr uint8_t kControlIn = 0x81;
inline constexpr uint8_t kEventIn = 0x82;
inline constexpr uint8_t kStreamIn = 0x83;
inline constexpr uint8_t kDebugIn = 0x84;

// One feature of the camera; the register map and the description are both made from this table.
struct Feature {
  const char* name;
  uint64_t offset;  // from Map::Features
  const char* access;  // "RW", "RO", "WO"
  int64_t minimum, maximum, initial;
};
const std::vector<Feature>& Features();
// Feature register offsets the tests use.
namespace FeatureRegs {
inline constexpr uint64_t Width = Map::Features + 0x00;
inline constexpr uint64_t Height = Map::Features + 0x04;
inline constexpr uint64_t PixelFormat = Map::Features + 0x08;
inline constexpr uint64_t FrameCounter = Map::Features + 0x1C;  // RO: id of the last block made
inline constexpr uint64_t ResetCount = Map::Features + 0x20;    // RO: device resets so far
inline constexpr uint64_t EventTrigger = Map::Features + 0x10;  // WO: sends that many events (1..16)
inline constexpr uint64_t EventCounter = Map::Features + 0x14;  // RO: events sent so far
inline constexpr uint64_t AcquisitionMode = Map::Features + 0x24;   // PixelFormat is the register above
inline constexpr uint64_t AcquisitionStart = Map::Features + 0x28;
inline constexpr uint64_t AcquisitionStop = Map::Features + 0x2C;
inline constexpr uint64_t TLParamsLocked = Map::Features + 0x30;
inline constexpr uint64_t AcquisitionFrameRate = Map::Features + 0x34;  // frames per second while streaming
}  // namespace FeatureRegs
// The standard acquisition features beside the table (PixelFormat, PayloadSize, AcquisitionMode,
// AcquisitionStart/Stop, TLParamsLocked): their nodes and their writable words.
std::string StandardFeatureNodes();
// Root with the standard categories, each holding its features (a consumer maps categories to lists).
std::string CategoryNodes();
bool IsStandardFeatureWord(uint64_t address);

struct CameraConfig {
  std::string serial = "SIM0001";
  uint16_t vendorId = 0x2A1E;
  uint16_t productId = 0x0001;
  bool deviceInfoDescriptor = true;  // the class-specific device-information descriptor
  bool eventInterface = true;
  bool debugInterface = false;  // a vendor interface (class 0xFF) with an interrupt IN pipe
  uint32_t gencpVersion = 0x00010001;  // 1.1
  uint32_t u3vVersion = 0x00010000;    // 1.0
  uint32_t maxCommandTransfer = 1024;
  uint32_t maxAckTransfer = 1024;
  uint32_t maxResponseTimeMs = 500;
  uint16_t maxPacketSize = 1024;
  bool multiEvent = true;  // capability bit 12
  std::string firmware = "1.0.0.0";  // the "FW" entry of the manufacturer info
  // Bootloader mode: one vendor interface, RAM loaded by vendor requests (0xA0); the start request
  // reboots the camera as a USB3 Vision device (product 0x5533).
  bool bootloader = false;
  // Image registers at power-up (0: the feature table's defaults).
  uint32_t width = 0, height = 0, pixelFormat = 0;
  // The cable pulled once the camera has sent this many blocks (0: never), and put back this many
  // milliseconds later (0: never).
  uint32_t unplugAfterBlocks = 0, replugAfterMs = 0;
};
// Parses "SERIAL@vid=7B3D@pid=5533@noinfo@noevent@debug@gencp=1.0@maxack=64@maxcmd=64@response=0"
// (also "@width=N@height=N@format=HEX" for the image registers at power-up, "@unplug=N@replug=MS").
// A width or height that is no number of the feature's range (0 included) raises std::invalid_argument
// naming it.
CameraConfig ParseCameraConfig(const std::string& text);

// The maker's vendor registers: an SPI flash of 16 MiB in 256 sectors of 64 KiB, pages of 256 bytes.
namespace Flash {
inline constexpr uint64_t Info = 0xC1140000;    // 8 bytes
inline constexpr uint64_t Erase = 0xC0F80000;   // write a sector; bit 0 reads 1 while erasing
inline constexpr uint64_t Window = 0xD0000000;  // + flash address
inline constexpr uint64_t Reset = 0x010B0000;   // write 1: the device restarts
inline constexpr uint64_t Size = 1u << 24;
inline constexpr uint64_t SectorSize = 1u << 16;
inline constexpr uint64_t InfoValue = 0x0C00081008181820ull;  // subsector 2^12, page 2^8, sector 2^16, 2^8 sectors, 2^24 bytes
}  // namespace Flash

// Faults the next commands meet (each one for count commands).
enum class Fault {
  Stall,         // the command write fails: the pipe is halted
  Timeout,       // no acknowledge at all
  Empty,         // an acknowledge of 0 bytes
  ShortHeader,   // an acknowledge of 8 bytes
  ShortData,     // READMEM_ACK whose length field claims more data than the packet carries
  ZeroData,      // READMEM_ACK with status 0 and no data
  WrongId,       // an acknowledge with the id of an earlier command
  WrongPrefix,   // a bad prefix, otherwise correct
  Pending,       // PENDING_ACK (value: its time-out in ms) before the acknowledge
  PendingForever,// PENDING_ACK only, 200 of them
  Busy,          // status GENCP_BUSY
  ShortWrite,    // WRITEMEM_ACK reporting one byte fewer than written
  HalfRead,      // READMEM_ACK with half the data asked for (a valid short answer)
  // Faults of the stream interface (each one for count blocks):
  StreamShort,   // the first payload transfer carries half its bytes
  StreamLost,    // the block is not sent; its id is skipped
  StreamStall,   // the stream pipe halts instead of sending the block
  StreamHold,    // no count: the camera makes no blocks until the faults are cleared (reads stay pending)
  // Faults of the SPI flash (each one for count flash commands):
  FlashErase,    // the erase never finishes (busy stays set)
  FlashWrite,    // a flash window write is refused
  FlashCorrupt,  // a flash window write stores one byte wrong
  BootCorrupt,   // bootloader mode: the next RAM read-back differs in one byte
};
bool ParseFault(const std::string& name, Fault* fault);

// What a command produced: acknowledges for the control IN pipe and packets for the event pipe.
struct Output {
  bool stalled = false;
  std::vector<Packet> acks;
  std::vector<Packet> events;
};

// One block of the stream interface as the transfers the host reads: leader, payload pieces as the
// SIRM sizes say, trailer. stalled: the pipe halts instead; empty: streaming is off.
struct StreamBlock {
  bool stalled = false;
  std::vector<Packet> transfers;
};
// Byte x of the payload of block id, as the simulated sensor makes it (any pixel format).
inline uint8_t PixelValue(uint64_t blockId, uint64_t x) { return static_cast<uint8_t>(blockId * 7 + x); }
inline constexpr uint32_t kPixelFormatMono8 = 0x01080001;
inline constexpr uint32_t kPixelFormatRGB8 = 0x02180014;
inline constexpr uint32_t kPixelFormatBayerRG8 = 0x01080009;
// Bytes per pixel from the format's bit count (bits 16..23); at least 1.
inline uint32_t BytesPerPixel(uint32_t pixelFormat) {
  const uint32_t bits = (pixelFormat >> 16) & 0xFF;
  return bits >= 8 ? (bits + 7) / 8 : 1;
}
inline constexpr uint32_t kRequiredLeaderSize = 52;
inline constexpr uint32_t kRequiredTrailerSize = 32;

// Thread-safe: the host calls it from any thread.
class Camera {
 public:
  explicit Camera(CameraConfig config);

  const CameraConfig& Config() const { return m_config; }
  Packet DeviceDescriptor() const;
  Packet ConfigurationDescriptor() const;
  // The descriptor bytes (type 3) of a string; false when the index or language is unknown.
  bool StringDescriptor(uint8_t index, uint16_t languageID, Packet& descriptor) const;
  const std::string& Description() const { return m_description; }

  // A packet written to the control OUT endpoint.
  void HandleCommand(const uint8_t* data, size_t size, Output& out);
  void AddFault(Fault fault, uint32_t count, uint32_t value);
  void ClearFaults();
  // The next block while SI Control enables streaming (called when the host waits for one).
  StreamBlock NextBlock();
  bool Streaming() const;
  // When the next block is exposed: one frame period (AcquisitionFrameRate) after the last one.
  std::chrono::steady_clock::time_point NextBlockDue() const;

  // Register access without the wire (little-endian).
  uint32_t U32(uint64_t address) const;
  uint64_t U64(uint64_t address) const;
  uint64_t CommandsSeen() const;
  // Bootloader mode: a vendor request 0xA0 (write 0x42, read-back 0xC2; write of 0 bytes: start).
  // 0 or a system error (31, the request stalls); *start tells that the camera must reboot now.
  uint32_t BootloaderRequest(uint8_t requestType, uint16_t value, uint16_t index, uint8_t* data, uint32_t length,
                             uint32_t* transferred, bool* start);
  // Restarts as the USB3 Vision camera the loaded firmware makes of it.
  void Reboot();
  bool InBootloader() const;
  // Flash bytes without the wire (erased bytes read 0xFF).
  std::vector<uint8_t> FlashBytes(uint64_t address, size_t length) const;

 private:
  struct ScriptedFault {
    Fault fault;
    uint32_t count;
    uint32_t value;
  };
  void BuildMemory();
  void SetU32(uint64_t address, uint32_t value);
  void SetU64(uint64_t address, uint64_t value);
  void SetString(uint64_t address, size_t length, const std::string& text);
  bool Writable(uint64_t address, size_t length) const;
  uint16_t Write(uint64_t address, const uint8_t* data, size_t length, Output& out);
  void SendEvents(uint32_t count, Output& out);
  void UpdatePayloadSize();
  Packet MakeLeader(uint64_t blockId, uint32_t width, uint32_t height, uint32_t pixelFormat) const;
  uint64_t PayloadBytes() const;
  Packet MakeTrailer(uint64_t blockId, uint64_t valid, uint32_t height) const;
  bool TakeFault(Fault* fault, uint32_t* value);
  bool TakeFlashFault(Fault fault);
  // Vendor registers; false when the address is not one of them.
  bool ReadVendor(uint64_t address, uint16_t count, Packet& ack, uint16_t* status);
  bool WriteVendor(uint64_t address, const uint8_t* data, size_t length, uint16_t* status);

  CameraConfig m_config;
  std::string m_description;
  mutable std::mutex m_lock;  // leaf: memory, faults, counters
  std::vector<uint8_t> m_memory;
  std::deque<ScriptedFault> m_faults;
  std::deque<ScriptedFault> m_streamFaults;
  std::deque<ScriptedFault> m_flashFaults;
  std::vector<uint8_t> m_flash;  // made on first use
  int m_eraseBusyReads = 0;      // reads that still see the erase running (-1: never ends)
  std::map<uint32_t, uint8_t> m_ram;  // bootloader mode
  bool m_streamHeld = false;
  uint64_t m_blockId = 0;
  uint16_t m_lastRequestId = 0;
  uint16_t m_eventRequestId = 0;
  uint64_t m_commands = 0;
  // Time stamps count nanoseconds (increment 1) of the camera's clock since power-up.
  uint64_t Timestamp() const;
  std::chrono::steady_clock::time_point m_powerUp = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point m_lastBlockMade{};
  uint64_t m_timestamp = 0;  // of the block being made
};

}  // namespace sim::u3v
