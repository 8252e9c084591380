// The serial interface manager on the UART, and the dispatch of the lens registers.
#include "camcore/serial_interface_manager.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "camcore/dbg_output.h"
#include "camcore/liquid_lens.h"
#include "camcore/oe_stepper.h"
#include "camcore/osutils.h"

namespace {

constexpr uint32_t kDbg = 0x800000;
// Indices run modulo this size. A full ring and an empty one both have equal read and write
// indices, so g_count is what tells them apart.
constexpr uint32_t kRingSize = 1024;
constexpr uint32_t COMMON_RW = 0x1070000;

SerialSegments g_segments;
osCriticalSection* g_lock;  // the ring, its indices, the count and the receive status
uint8_t g_ring[kRingSize];
uint32_t g_writeIndex, g_readIndex, g_count;
uint32_t g_receiveStatus;  // published in its register word on the register-access path
// Set when bytes were lost or the UART reported a status. It decides whether the next read of the
// receive status still shows the bits or zeroes them.
bool g_receiveError;
UartContext* g_uart;

uint32_t& Word(uint32_t address) { return g_segments.Word(address); }
// The segment pointer stands for address COMMON_RW, so a register's offset is its address minus
// that base.
uint8_t* Buffer() { return g_segments.commonRw + (SI_BUFFER - COMMON_RW); }
bool Covers(uint32_t address, uint64_t length, uint32_t reg) { return SerialRangeCovers(address, length, reg); }

void Log(const char* format, const char* name, uint32_t value = 0) {
  if (g_dbgMask & kDbg) coreLogInformation(format, name, value);
}

// The count and status words as the receive thread left them.
void Publish() {
  // Both words are copied under one hold, so the host gets a count and a status from the same
  // moment.
  osCriticalSectionEnter(g_lock);
  Word(SI_BYTES_AVAILABLE) = g_count;
  Word(SI_RECEIVE_STATUS) = g_receiveStatus;
  osCriticalSectionLeave(g_lock);
}

// Takes its settings from the register words, so a caller must store new values there first. Any
// UartConfig failure is folded into SI_STATUS_ERROR.
uint32_t ConfigureUart() {
  return UartConfig(g_uart, static_cast<int32_t>(Word(SI_BAUD_RATE)), static_cast<int32_t>(Word(SI_DATA_BITS)),
                    static_cast<int32_t>(Word(SI_STOP_BITS))) == 0
             ? 0
             : SI_STATUS_ERROR;
}

// Moves up to the requested number of bytes from the ring to the register buffer and writes back
// how many came. With 100 requested and 40 held, the word becomes 40 and the rest of the buffer is
// zeroed, so no bytes of an earlier read remain. After a loss the bytes are still delivered, but
// with an error result; the flag itself is left for the status read.
uint32_t ReadCommand() {
  const uint32_t n = Word(SI_BYTES_TO_READ);
  if (n == 0) return 0;
  if (n > SI_BUFFER_SIZE) {
    Word(SI_BYTES_TO_READ) = 0;
    return SI_STATUS_INVALID_PARAMETER;
  }
  osCriticalSectionEnter(g_lock);
  const bool lost = g_count > kRingSize || g_receiveError;
  const uint32_t m = n < g_count ? n : g_count;
  for (uint32_t i = 0; i < m; ++i) {
    Buffer()[i] = g_ring[g_readIndex];
    g_readIndex = (g_readIndex + 1) % kRingSize;
  }
  g_count -= m;
  osCriticalSectionLeave(g_lock);
  Word(SI_BYTES_TO_READ) = m;
  memset(Buffer() + m, 0, SI_BUFFER_SIZE - m);
  return lost ? SI_STATUS_ERROR : 0;
}

uint32_t WriteCommand() {
  uint32_t n = Word(SI_BYTES_TO_WRITE);
  if (n > SI_BUFFER_SIZE) return SI_STATUS_INVALID_PARAMETER;
  // A zero count means text: the length runs to the first zero byte, capped at the buffer size.
  // Data containing zero bytes therefore needs an explicit count.
  if (n == 0) {
    n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(Buffer()), SI_BUFFER_SIZE));
    if (n == 0) return SI_STATUS_INVALID_PARAMETER;
  }
  int32_t sent = 0;
  const int result = UartTransmit(g_uart, Buffer(), static_cast<int32_t>(n), &sent);
  // A partial transmission counts as an error even when UartTransmit itself returned 0.
  return result == 0 && sent == static_cast<int32_t>(n) ? 0 : SI_STATUS_ERROR;
}

uint32_t OnEnableWrite() {
  const uint32_t enable = Word(SI_ENABLE);
  const uint32_t mode = Word(SI_MODE);
  uint32_t result = 0;
  // Disabling works in every mode, while a non-zero enable opens the UART here only for modes 0 to
  // 2.
  if (mode < 3 || enable == 0) result = EnableDisableSerialInterface(static_cast<int32_t>(enable));
  if (enable == 0 || mode > SI_MODE_STEPPER) return result;
  Word(LL_ERROR_COUNT) = 0;
  Word(LL_RECEIVE_STATUS) = 0;
  osCriticalSectionEnter(g_lock);
  g_receiveStatus = 0;
  osCriticalSectionLeave(g_lock);
  Word(OES_ERROR_COUNT) = 0;
  switch (mode) {
    case SI_MODE_PLAIN:
      // Enabling does nothing on an open UART, so it is closed first to get a new context, an
      // empty ring and a zeroed buffer.
      EnableDisableSerialInterface(0);
      return EnableDisableSerialInterface(1);
    case SI_MODE_LIQUID_LENS:
      EnableDisableSerialInterface(0);
      // Must be stored before the reopen, which configures the UART from this word.
      Word(SI_BAUD_RATE) = 57600;
      if (EnableDisableSerialInterface(1) != 0) return SI_STATUS_ERROR;
      InveniosLiquidLens_StartUp();
      return 0;
    default:
      OEStepper_StartUp();
      return 0;
  }
}

uint32_t OnWrite(uint32_t address, uint64_t length) {
  uint32_t result = 0;
  // Sampled before the enable register is handled: a read or write command in the same access as
  // the enable does not run on the UART that access opens.
  const bool enabled = g_uart != nullptr;
  if (Covers(address, length, SI_READ)) {
    if (Word(SI_READ) == 0 && enabled) result = ReadCommand();
    // Writing 0 triggers the command; the word then returns to its idle value whether or not the
    // command ran, so the next one needs a fresh 0.
    Word(SI_READ) = 0xFFFFFFFFu;
  }
  if (Covers(address, length, SI_WRITE)) {
    if (Word(SI_WRITE) == 0 && enabled) result = WriteCommand();
    Word(SI_WRITE) = 0xFFFFFFFFu;
  }
  if (Covers(address, length, SI_ENABLE)) result = OnEnableWrite();
  // Tested anew because the enable step above may have opened or closed the UART.
  if (g_uart == nullptr) return result;
  const uint32_t mode = Word(SI_MODE);
  if ((Covers(address, length, SI_BAUD_RATE) || Covers(address, length, SI_DATA_BITS) ||
       Covers(address, length, SI_PARITY) || Covers(address, length, SI_STOP_BITS)) &&
      mode <= SI_MODE_STEPPER) {
    result = ConfigureUart();
    if (result != 0) Log("%s Config Error %x\n", __func__, result);
  }
  if (mode == SI_MODE_LIQUID_LENS && Word(SI_ENABLE) != 0) {
    const uint32_t lens = InveniosLiquidLens_OnWrite(address, length);
    // 0xFFFFFFFF from the device handler leaves the earlier result standing; any other value
    // replaces it.
    if (lens != 0xFFFFFFFFu) result = lens;
  } else if (mode == SI_MODE_STEPPER && Word(SI_ENABLE) != 0) {
    const uint32_t lens = OEStepper_OnWrite(address, length);
    if (lens != 0xFFFFFFFFu) result = lens;
  }
  return result;
}

// Reading the receive status takes two steps. With the error flag set, the first read drops the
// flag but keeps the bits, which Publish then shows; the next read, if no new error came, zeroes
// them.
uint32_t OnRead(uint32_t address, uint64_t length) {
  uint32_t result = 0;
  if (Covers(address, length, SI_RECEIVE_STATUS)) {
    osCriticalSectionEnter(g_lock);
    if (g_count > kRingSize || g_receiveError) {
      g_receiveError = false;  // this read still shows the bits
    } else {
      g_receiveStatus = 0;
    }
    osCriticalSectionLeave(g_lock);
  }
  if (g_uart == nullptr) return result;
  const uint32_t mode = Word(SI_MODE);
  uint32_t lens = 0xFFFFFFFFu;
  if (mode == SI_MODE_LIQUID_LENS) lens = InveniosLiquidLens_OnRead(address, length);
  if (mode == SI_MODE_STEPPER) lens = OEStepper_OnRead(address, length);
  return lens != 0xFFFFFFFFu ? lens : result;
}

}  // namespace

int SerialInterfaceManagerInitialize(uint8_t* commonReadOnly, uint8_t* commonRw, uint8_t* zoW, SiCapsSetBits setBits) {
  Log("+%s\n", __func__);
  g_segments = {commonReadOnly, commonRw, zoW};
  if (g_lock == nullptr) g_lock = osCriticalSectionCreate();
  // A core created again starts disabled: a context held from before Destroy is released.
  if (g_uart != nullptr) UartDeInit(&g_uart);
  if (setBits != nullptr) {
    for (uint32_t v = 0; v <= 13; ++v) setBits(608, v);
    for (uint32_t v : {25u, 26u, 27u, 28u, 29u, 31u}) setBits(608, v);
    for (uint32_t v : {32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u, 41u, 43u, 46u, 47u, 48u, 49u, 50u}) setBits(608, v);
    for (uint32_t v = 0; v <= 4; ++v) setBits(604, v);
    setBits(620, 0);
    setBits(620, 1);
  }
  // Defaults for the next enable, which configures the UART from these words; nothing is sent to a
  // UART here.
  Word(SI_BAUD_RATE) = 115200;
  Word(SI_DATA_BITS) = 8;
  Word(SI_STOP_BITS) = 1;
  Word(SI_READ) = 0xFFFFFFFFu;
  Word(SI_WRITE) = 0xFFFFFFFFu;
  Log("-%s\n", __func__);
  return 0;
}

// Opens or closes the UART. Enabling an open one returns 0 without reconfiguring it. If
// configuring a new one fails, the error is returned but the context stays open.
uint32_t EnableDisableSerialInterface(int32_t enable) {
  uint32_t status = 0;
  if (enable != 0) {
    if (g_uart == nullptr) {
      // Emptied before UartInit, because the callback may add bytes as soon as it is registered.
      SerialInterfaceClearReceiveBuffer();
      if (UartInit(nullptr, &g_uart, SerialInterfaceReceiveCallback) != 0) {
        status = SI_STATUS_ERROR;
      } else {
        status = ConfigureUart();
        // Both device modules receive the context on each open, since the one they held before was
        // released on close.
        OEStepper_InitData(g_uart, g_segments.commonReadOnly, g_segments.commonRw);
        InveniosLiquidLens_InitData(g_uart, g_segments.commonReadOnly, g_segments.commonRw);
      }
    }
  } else if (g_uart != nullptr) {
    UartDeInit(&g_uart);
    osCriticalSectionEnter(g_lock);
    g_receiveError = false;
    g_writeIndex = 0;
    g_readIndex = 0;
    g_count = 0;
    g_receiveStatus = 0;
    osCriticalSectionLeave(g_lock);
    Word(SI_BYTES_TO_READ) = 0;
    Word(SI_BYTES_TO_WRITE) = 0;
    memset(Buffer(), 0, SI_BUFFER_SIZE);
  }
  Log("%s status %x\n", __func__, status);
  return status;
}

// The error flag stays set until the host reads the receive status: a later callback without
// bytes (one follows every transmit) does not take it back.
void SerialInterfaceReceiveCallback(UartContext* context, uint32_t status) {
  uint8_t local[64];
  // Fetched into a local array before taking the lock, so the lock covers only the copy into the
  // ring.
  uint32_t got = 0;
  // The UART's own ring overflowed: it dropped everything it held, lost bytes as well.
  const bool dropped = UartReceive(context, local, sizeof(local), &got) != 0;
  if (dropped) got = 0;
  osCriticalSectionEnter(g_lock);
  for (uint32_t i = 0; i < got; ++i) {
    g_ring[g_writeIndex] = local[i];
    g_writeIndex = (g_writeIndex + 1) % kRingSize;
  }
  g_count += got;
  if (status != 0) {
    g_receiveStatus |= status;
    g_receiveError = true;
  }
  const bool overwritten = g_count > kRingSize;
  if (overwritten) {
    // What is left starts at the write index.
    g_readIndex = g_writeIndex;
    g_count = kRingSize;
  }
  if (dropped || overwritten) {
    g_receiveStatus |= 1;
    g_receiveError = true;
  }
  osCriticalSectionLeave(g_lock);
}

// Does not wait: it returns however many bytes were there, up to the maximum, possibly 0. The
// error flag and status are untouched.
uint32_t SerialInterfaceGetData(uint8_t* buffer, uint32_t maximum) {
  osCriticalSectionEnter(g_lock);
  uint32_t copied = 0;
  for (; copied < maximum && g_count > 0; ++copied) {
    buffer[copied] = g_ring[g_readIndex];
    g_readIndex = (g_readIndex + 1) % kRingSize;
    --g_count;
  }
  osCriticalSectionLeave(g_lock);
  return copied;
}

void SerialInterfaceClearReceiveBuffer() {
  // The enable path comes through here, so the lock is created on demand if it does not exist yet.
  if (g_lock == nullptr) g_lock = osCriticalSectionCreate();
  osCriticalSectionEnter(g_lock);
  g_count = 0;
  g_readIndex = g_writeIndex;
  osCriticalSectionLeave(g_lock);
}

// Sleeps before each check, so zero tries returns 0 even when data is waiting. The count never
// stays above 1024, so a larger request cannot succeed. The bytes stay in the ring for
// SerialInterfaceGetData.
int SerialInterfaceWaitForData(uint32_t count, uint32_t tries) {
  for (uint32_t t = 0; t < tries; ++t) {
    osSleep(1);
    osCriticalSectionEnter(g_lock);
    const bool enough = g_count >= count;
    osCriticalSectionLeave(g_lock);
    if (enough) return 1;
  }
  return 0;
}

// Drops only the flag. The status bits remain until the next read of the receive status, which
// then zeroes them before they are published.
void SerialInterfaceClearReceiveError() {
  osCriticalSectionEnter(g_lock);
  g_receiveError = false;
  osCriticalSectionLeave(g_lock);
}

void SerialInterfaceManagerShutdown() {
  // Disabling writes register words and clears the buffer, so it needs the segment as well as an
  // open UART.
  if (g_uart != nullptr && g_segments.commonRw != nullptr) EnableDisableSerialInterface(0);
}

int SerialInterfaceSetConfig(int reason, uint32_t address, uint64_t length) {
  // Before initialization there are neither segments nor a lock, so the access is ignored.
  if (g_segments.commonRw == nullptr) return 0;
  uint32_t result = 0;
  if (reason == 1) result = OnWrite(address, length);
  else if (reason == 2) result = OnRead(address, length);
  // Runs last, so the words reflect what the access just did, such as bytes taken by a read
  // command. Other reasons do only this.
  Publish();
  return static_cast<int>(result);
}
