// The GPixel sensor driver: register access, initialisation, configuration and update.
#include "camcore/gpixel_sensor.h"

#include "camcore/dbg_output.h"
#include "camcore/imx_common.h"
#include "camcore/osutils.h"
#include "camcore/sensor_ctrl_control.h"
#include "camcore/sensor_framework.h"
#include "camcore/spi_simple.h"
#include "sensor_access.h"

namespace {

// Talks to the sensor over a simple SPI device and runs its start-up, pin control and debug
// register window. A 32-bit descriptor names a register field; the read and write functions turn
// it into a bit frame, and Send passes that to the device under the lock. GPixelInitRegisterAccess
// must come first, as it sets the frame format and opens the device. GMAX3265Init does so, loads
// the register tables and installs GMAX3265Update as the update function.
constexpr int32_t kTypeGMAX3265 = 100;
using namespace sensorslot;
constexpr uint32_t kCtrlPinState = 0x008;

int32_t g_registerWidthSetting = 1;
// Width of the address in the frame header; 7, 8 and 15 are the accepted values.
int32_t g_addressBits = 8;
spi_simple_dev* g_device = nullptr;
osCriticalSection* g_lock = nullptr;  // kept for the process lifetime

// Scoped hold on g_lock, doing nothing before the lock is created. GPixelRegisterReadModifyWrite
// holds one while Send takes another on the same thread, so the critical section must allow
// re-entry.
class Lock {
 public:
  Lock() {
    if (g_lock) osCriticalSectionEnter(g_lock);
  }
  ~Lock() {
    if (g_lock) osCriticalSectionLeave(g_lock);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

void Enter(const char* name) {
  if (g_dbgMask & 0x100) dbgOutput("+%s\n", name);
}
void Leave(const char* name) {
  if (g_dbgMask & 0x100) dbgOutput("-%s\n", name);
}

// A descriptor holds the width in bits 0 to 7, the position in bits 8 to 15 and the address from
// bit 16. So 0x00D00404 is a 4-bit field at bit 4 of register 0xD0.
uint32_t Position(uint32_t descriptor) { return (descriptor >> 8) & 0xFF; }
uint32_t Width(uint32_t descriptor) { return descriptor & 0xFF; }
uint32_t Address(uint32_t descriptor) {
  const uint32_t low = (descriptor >> 16) & 0xFF;
  // With 15-bit addresses the top byte supplies the high 7 bits: 0x12340008 gives address 0x1234.
  if (g_addressBits == 15) return ((descriptor >> 24) & 0x7F) << 8 | low;
  return g_addressBits == 7 ? low & 0x7F : low;
}

// The data bytes of a field, 0 when the descriptor does not fit the register width.
uint32_t DataBytes(uint32_t descriptor) {
  const uint32_t s = Position(descriptor) + Width(descriptor);
  if (g_registerWidthSetting == 1 ? s > 24 : g_registerWidthSetting == 2 ? s > 16 : true) return 0;
  // With setting 1 this rounds the field's end up to whole bytes: position 4 and width 8 end at
  // bit 12 and need 2 bytes.
  const uint32_t n = (s + 8 * static_cast<uint32_t>(g_registerWidthSetting) - 1) / 8;
  return n > 3 ? 0 : n;
}

// A frame built bit by bit, most significant bit of each byte first.
struct Frame {
  // The longest frame, a read with a 15-bit address and 3 data bytes, takes 41 of these 56 bits.
  // Put only sets bits, so the bytes must start at zero.
  uint8_t bytes[7] = {};
  uint32_t bits = 0;
  void Put(uint64_t value, uint32_t count) {
    for (uint32_t k = count; k-- > 0;) {
      // A write header for address 0xD0 with 8 address bits is a 1 followed by 11010000, stored as
      // 0xE8 0x00.
      if ((value >> k) & 1) bytes[bits / 8] = static_cast<uint8_t>(bytes[bits / 8] | 0x80 >> (bits % 8));
      ++bits;
    }
  }
  // The header: the write flag and the address bits.
  void Header(bool write, uint32_t address) {
    Put(write ? 1 : 0, 1);
    Put(address, static_cast<uint32_t>(g_addressBits));
  }
};

// Swaps nibbles, then bit pairs, then neighbouring bits: 0xE8 becomes 0x17.
uint8_t Reverse(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

bool KnownAddressWidth() { return g_addressBits == 7 || g_addressBits == 8 || g_addressBits == 15; }

int Send(Frame& frame, uint32_t readBits, uint8_t* received) {
  // The frame is built with the highest bit first, and each byte is mirrored for the device. This
  // happens in place, so a Frame can be sent only once.
  for (uint8_t& b : frame.bytes) b = Reverse(b);
  Lock lock;
  return spi_simple_command(g_device, frame.bits, frame.bytes, readBits, received);
}

}  // namespace

int32_t GPixelInitRegisterAccess(int32_t registerWidthSetting, int32_t addressBits) {
  g_registerWidthSetting = registerWidthSetting;
  g_addressBits = addressBits;
  if (g_lock == nullptr) g_lock = osCriticalSectionCreate();
  g_device = spi_simple_open("/dev/spi_simple_0");
  if (g_device == nullptr) return -1;
  spi_simple_configure(g_device, 0, 5, 10, 10, 1, 1, 1, 0);
  return 0;
}

// Gives the register's bytes as they are, neither shifted nor masked: a field at position 4 still
// sits at bit 4 of the result.
int32_t GPixelRegisterRead(uint32_t descriptor, uint32_t* out) {
  const uint32_t n = DataBytes(descriptor);
  if (out == nullptr || n == 0) return -1;
  Frame frame;
  if (KnownAddressWidth()) frame.Header(false, Address(descriptor));
  frame.Put(0, 1);
  // The answer's bits count towards the frame length though nothing is put there: 8 address bits
  // and one data byte make 1 + 8 + 1 + 8 = 18 bits.
  frame.bits += 8 * n;  // the sensor answers here
  uint8_t received[4] = {};
  if (Send(frame, 8 * n, received) != 0) return -1;
  uint32_t value = 0;
  for (uint32_t k = 0; k < n; ++k) value |= uint32_t{Reverse(received[k])} << (8 * k);
  *out = value;
  return 0;
}

// Writes whole bytes, lowest first, so bits below the field go out as 0.
// GPixelRegisterReadModifyWrite is the way to keep neighbouring fields.
int32_t GPixelRegisterWrite(uint32_t descriptor, uint32_t value) {
  const uint32_t n = DataBytes(descriptor);
  if (n == 0 || !KnownAddressWidth()) return -1;
  const uint64_t shifted = uint64_t{value} << Position(descriptor);
  Frame frame;
  frame.Header(true, Address(descriptor));
  for (uint32_t k = 0; k < n; ++k) frame.Put((shifted >> (8 * k)) & 0xFF, 8);
  return Send(frame, 0, nullptr) == 0 ? 0 : -1;
}

int32_t GPixelRegisterReadModifyWrite(uint32_t descriptor, uint32_t value) {
  // Held from the read to the write, so no other thread can change the register in between and
  // have its change undone.
  Lock lock;
  uint32_t old = 0;
  const int32_t read = GPixelRegisterRead(descriptor, &old);
  if (read != 0) return read;
  const uint32_t position = Position(descriptor), width = Width(descriptor);
  const uint64_t mask = ((uint64_t{1} << width) - 1) << position;
  // With descriptor 0x00D00404, value 4 and old content 0x03, the mask is 0xF0 and the result
  // 0x43.
  const uint32_t merged = static_cast<uint32_t>((old & ~mask) | ((uint64_t{value} << position) & mask));
  if (merged == old) return 0;
  const uint32_t wholeBytes = (position + width + 7) & ~7u;
  // The merged value is already in place, so the descriptor is rewritten to position 0 and a width
  // of whole bytes; 0x00D00404 becomes 0x00D00008.
  return GPixelRegisterWrite((descriptor & 0xFFFF0000u) | wholeBytes, merged);
}

int32_t GPixelRegisterInitializationLoop(const GPixelRegisterInitValue* common, const GPixelRegisterInitValue* table8,
                                         const GPixelRegisterInitValue* table10,
                                         const GPixelRegisterInitValue* table12, int32_t bitDepth) {
  const GPixelRegisterInitValue* depthTable =
      bitDepth == 8 ? table8 : bitDepth == 10 ? table10 : bitDepth == 12 ? table12 : nullptr;
  int32_t result = 0;
  const GPixelRegisterInitValue* entry = common;
  // Descriptor 0 ends a table, and 1 jumps to the bit-depth table without coming back, so common
  // entries after the marker are not reached. For a depth other than 8, 10 or 12 the walk ends at
  // the marker.
  while (entry != nullptr && entry->descriptor != 0) {
    if (entry->descriptor == 1) {
      entry = depthTable;
      depthTable = nullptr;  // a marker inside the bit-depth table ends the walk
      continue;
    }
    result = GPixelRegisterReadModifyWrite(entry->descriptor, entry->value);
    ++entry;
  }
  return result;
}

int32_t GPixelCommonInit() {
  if (g_pSensorParameter) g_pSensorParameter->registerAccessForDebugging = 1;
  return 0;
}

int GPixelCommonConfig(int32_t) {
  Enter("GPixelCommonConfig");
  void* controller = g_pSensorParameter ? g_pSensorParameter->sensorController : nullptr;
  // The two values differ only in bit 0x10, so that bit is held low for the sleep and then raised.
  dualctrlmachine_write(controller, kCtrlPinState, 0x47);
  osSleep(1);
  dualctrlmachine_write(controller, kCtrlPinState, 0x57);
  Leave("GPixelCommonConfig");
  return 0;
}

int32_t GPixelCommonUpdate() {
  using imxregs::kCommonSensorRegister;
  using imxregs::kCommonSensorRegisterValue;
  Enter("GPixelCommonUpdate");
  uint8_t* common = g_pSensorCtrlStruct ? g_pSensorCtrlStruct->commonSegment : nullptr;
  int32_t* applied = sensorGetActCommonRWReg();
  if (common != nullptr && applied != nullptr) {
    int32_t& appliedRegister = applied[kCommonSensorRegister / 4];
    int32_t& appliedValue = applied[kCommonSensorRegisterValue / 4];
    const int32_t descriptor = SegmentWord(common, kCommonSensorRegister);
    // A new descriptor in the common segment triggers one read, whose result is put beside it;
    // 0xFFFFFFFF marks a failed read.
    if (descriptor != appliedRegister) {
      uint32_t value = 0xFFFFFFFFu;
      if (GPixelRegisterRead(static_cast<uint32_t>(descriptor), &value) != 0) value = 0xFFFFFFFFu;
      SetSegmentWord(common, kCommonSensorRegisterValue, static_cast<int32_t>(value));
      appliedRegister = descriptor;
      // Recording the value just read as applied keeps the comparison below from writing it
      // straight back to the sensor.
      appliedValue = static_cast<int32_t>(value);
    }
    const int32_t value = SegmentWord(common, kCommonSensorRegisterValue);
    if (value != appliedValue) {
      GPixelRegisterReadModifyWrite(static_cast<uint32_t>(descriptor), static_cast<uint32_t>(value));
      appliedValue = value;
    }
  }
  Leave("GPixelCommonUpdate");
  return -1;
}

// Fits the update to the function table's signature; the arguments are not used.
int32_t GMAX3265Update(intptr_t, intptr_t, intptr_t, intptr_t) { return GPixelCommonUpdate(); }

int GMAX3265Init() {
  GPixelCommonInit();
  g_pSensorFunction[sensorUpdateSensor] = GMAX3265Update;
  osSleep(1);
  GPixelInitRegisterAccess(1, 8);
  GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 4, 4), 4);
  auto table = [](int32_t index) {
    return static_cast<const GPixelRegisterInitValue*>(SensorLoadInitValue(kTypeGMAX3265, index));
  };
  const GPixelRegisterInitValue* t3 = table(3);
  const GPixelRegisterInitValue* t2 = table(2);
  const GPixelRegisterInitValue* t1 = table(1);
  const GPixelRegisterInitValue* t0 = table(0);
  // Table 0 is the common one, and 1 to 3 serve 8, 10 and 12 bits; the fixed depth of 10 selects
  // table 2. The 0xD0 field is set to 4 before the tables and cleared after them.
  GPixelRegisterInitializationLoop(t0, t1, t2, t3, 10);
  osSleep(1);
  GPixelRegisterReadModifyWrite(GPixelRegDesc(0xD0, 4, 4), 0);
  osSleep(6);
  return GPixelRegisterReadModifyWrite(GPixelRegDesc(0x00, 1, 1), 1);
}
