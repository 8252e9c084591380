// The I2C interface manager: the host's custom transfers on bus 1 from its registers.
#include "camcore/i2c_interface_manager.h"

#include <cstring>
#include <initializer_list>

#include "camcore/dbg_output.h"
#include "camcore/i2c.h"
#include "camcore/osutils.h"

namespace {

// Turns host writes to a block of registers into I2C transfers and speed changes on the custom
// bus. Initialisation stores the two segment pointers and resets the registers; until then an
// update does nothing. Each update compares the written range with the registers and runs the
// matching actions, taking the address, count and data from the segments. A command register
// starts its transfer when it holds 0 and is set back to idle afterwards.
constexpr uint32_t kGencpInvalidParameter = 0x8002;
constexpr uint32_t kIdle = 0xFFFFFFFF;

uint8_t* g_commonRw = nullptr;
uint8_t* g_zoW = nullptr;
uint32_t g_lastDeviceAddress = 2;

// Takes a full register map address and subtracts the segment base, so the address must lie inside
// the common segment.
uint32_t* CommonRw(uint32_t address) {
  return reinterpret_cast<uint32_t*>(g_commonRw + (address - I2C_IF_COMMON_RW_SEGMENT));
}
uint32_t* WriteCommand() { return reinterpret_cast<uint32_t*>(g_zoW + (I2C_IF_WRITE - I2C_IF_ZO_W_SEGMENT)); }
uint8_t* Buffer() { return g_commonRw + (I2C_IF_BUFFER - I2C_IF_COMMON_RW_SEGMENT); }

// Overlap test of the written range with a 4-byte register: for a register at 0x100, 4 bytes from
// 0xFE touch it and 2 bytes do not. The sums use 64 bits so that a range near the top of the
// address space cannot wrap.
bool Touches(uint32_t address, uint32_t length, uint32_t reg) {
  return static_cast<uint64_t>(address) < uint64_t(reg) + 4 && uint64_t(address) + length > reg;
}

void EnableChanged() {}
bool DeviceAddressAcceptable(uint32_t) { return true; }

uint32_t Receive() {
  const uint32_t count = *CommonRw(I2C_IF_BYTES_TO_READ);
  // Reads are bounded by the buffer as writes are.
  if (count > I2C_CUSTOM_MAX_BYTES) return kGencpInvalidParameter;
  const uint32_t status = I2cCustomReceive(*CommonRw(I2C_IF_DEVICE_ADDRESS),
                                           static_cast<int32_t>(*CommonRw(I2C_IF_SUB_ADDRESS)), Buffer(), count);
  // Clears the rest of the buffer, also after a failed transfer, so no bytes of an earlier one
  // remain behind the count. The check above keeps the size from underflowing.
  memset(Buffer() + count, 0, I2C_CUSTOM_MAX_BYTES - count);
  return status;
}

uint32_t Transmit() {
  // Read once, so the count that was checked is the count that is sent.
  const uint32_t count = *CommonRw(I2C_IF_BYTES_TO_WRITE);
  if (count > I2C_CUSTOM_MAX_BYTES) return kGencpInvalidParameter;
  return I2cCustomTransmit(*CommonRw(I2C_IF_DEVICE_ADDRESS), static_cast<int32_t>(*CommonRw(I2C_IF_SUB_ADDRESS)),
                           Buffer(), count);
}

}  // namespace

int I2cInterfaceManagerInitialize(uint8_t* commonRw, uint8_t* zoW, uint32_t productOptions,
                                  I2cCapsSetBits setBits) {
  if (g_dbgMask & 0x800000) dbgOutput("+%s\n", "I2cInterfaceManagerInitialize");
  g_commonRw = commonRw;
  g_zoW = zoW;
  // Either option bit announces the feature and sets the enable register. With 0x200 it follows
  // the inverted comparator status, with 0x100 alone it is 1, and with neither it is left
  // untouched.
  if (productOptions & 0x300) {
    if (setBits) {
      for (uint32_t bit : {9u, 3u, 4u, 5u, 6u, 1u, 2u, 8u, 7u, 0u}) setBits(0x1E4, bit);
      setBits(0x1E8, 0);
    }
    *CommonRw(I2C_IF_ENABLE) = (productOptions & 0x200) ? !Iopg_ComparatorGetStatus() : 1;
  }
  *CommonRw(I2C_IF_SPEED) = 100;
  *CommonRw(I2C_IF_DEVICE_ADDRESS) = 2;
  g_lastDeviceAddress = 2;
  *CommonRw(I2C_IF_SUB_ADDRESS) = 0;
  memset(Buffer(), 0, I2C_CUSTOM_MAX_BYTES);
  *CommonRw(I2C_IF_BYTES_TO_WRITE) = 0;
  *CommonRw(I2C_IF_BYTES_TO_READ) = 0;
  *CommonRw(I2C_IF_READ) = kIdle;
  *WriteCommand() = kIdle;
  if (g_dbgMask & 0x800000) dbgOutput("-%s\n", "I2cInterfaceManagerInitialize");
  return 0;
}

// The steps run in a fixed order, read, write, then speed, and a later one replaces the status of
// an earlier one when a single write covers several registers.
uint32_t I2cInterfaceManagerUpdate(uint32_t address, uint32_t length, uint32_t accessKind) {
  if (accessKind != I2C_IF_ACCESS_WRITE || g_commonRw == nullptr || g_zoW == nullptr) return 0;
  uint32_t status = 0;
  if (Touches(address, length, I2C_IF_ENABLE)) {
    EnableChanged();
    status = 0;
  }
  if (Touches(address, length, I2C_IF_READ)) {
    // Only 0 starts a transfer; another value is just put back to idle with status 0.
    status = *CommonRw(I2C_IF_READ) == 0 ? Receive() : 0;
    *CommonRw(I2C_IF_READ) = kIdle;
  }
  if (Touches(address, length, I2C_IF_WRITE)) {
    status = *WriteCommand() == 0 ? Transmit() : 0;
    *WriteCommand() = kIdle;
  }
  // The register holds kHz and the core is set up again on each write to it, even if the value is
  // unchanged.
  if (Touches(address, length, I2C_IF_SPEED)) status = I2cCustomConfig(*CommonRw(I2C_IF_SPEED));
  if (Touches(address, length, I2C_IF_DEVICE_ADDRESS)) {
    uint32_t* reg = CommonRw(I2C_IF_DEVICE_ADDRESS);
    if (DeviceAddressAcceptable(*reg)) g_lastDeviceAddress = *reg;
    else *reg = g_lastDeviceAddress;
  }
  return status;
}
