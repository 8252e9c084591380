// The liquid-lens controller's register protocol: 0x02, 0x38 (read) or 0x37 (write), register,
// length, data least significant first, a checksum byte.
#include "camcore/liquid_lens.h"

#include "camcore/serial_interface_manager.h"

namespace {

constexpr uint8_t kStart = 0x02, kRead = 0x38, kWrite = 0x37, kAck = 0x06, kNak = 0x15;
constexpr uint32_t kTries = 50;

UartContext* g_uart;
SerialSegments g_segments;

uint32_t& Word(uint32_t address) { return g_segments.Word(address); }
bool Covers(uint32_t address, uint64_t length, uint32_t reg) { return SerialRangeCovers(address, length, reg); }

uint32_t Finish(uint32_t status) {
  Word(LL_STATUS) = status;
  if (status == 0) return 0;
  ++Word(LL_ERROR_COUNT);
  return SI_STATUS_ERROR;
}

bool Send(const uint8_t* bytes, int32_t count) {
  int32_t sent = 0;
  return UartTransmit(g_uart, bytes, count, &sent) == 0 && sent == count;
}

}  // namespace

void InveniosLiquidLens_InitData(UartContext* context, uint8_t* commonReadOnly, uint8_t* commonRw) {
  g_uart = context;
  g_segments = {commonReadOnly, commonRw, nullptr};
}

uint32_t InveniosLiquidLens_ReadRegister(uint8_t reg, uint8_t length, uint32_t* value) {
  SerialInterfaceClearReceiveBuffer();
  if (length < 1 || length > 4) return Finish(LL_STATUS_NO_ANSWER);
  const uint8_t request[5] = {kStart, kRead, reg, length, static_cast<uint8_t>(kStart + kRead + reg + length)};
  Send(request, 5);
  SerialInterfaceWaitForData(length + 3u, kTries);
  uint8_t answer[7] = {};
  const uint32_t n = SerialInterfaceGetData(answer, length + 3u);
  if (n == 0) return Finish(LL_STATUS_NO_ANSWER);
  if (n <= 3 || answer[0] != kStart || answer[1] != kRead) return Finish(LL_STATUS_INVALID);
  uint32_t data = 0, sum = 0;
  if (n == 4 && answer[2] == kNak) return Finish(answer[3] == kAck ? LL_STATUS_NAK : LL_STATUS_INVALID);
  for (uint32_t i = 2; i + 1 < n; ++i) {
    data |= uint32_t(answer[i]) << (8 * (i - 2));
    sum += answer[i];
  }
  if (answer[n - 1] != ((0x3A + sum) & 0xFF)) return Finish(LL_STATUS_CRC);
  if (value != nullptr) *value = data;
  return Finish(0);
}

uint32_t InveniosLiquidLens_WriteRegister(uint8_t reg, uint8_t length, uint32_t value) {
  SerialInterfaceClearReceiveBuffer();
  if (length < 1 || length > 4) return SI_STATUS_INVALID_PARAMETER;
  uint8_t request[9] = {kStart, kWrite, reg, length};
  uint32_t sum = kStart + kWrite + reg + length;
  for (uint8_t i = 0; i < length; ++i) {
    request[4 + i] = static_cast<uint8_t>(value >> (8 * i));
    sum += request[4 + i];
  }
  request[4 + length] = static_cast<uint8_t>(sum);
  Send(request, length + 5);
  SerialInterfaceWaitForData(4, kTries);
  uint8_t answer[4] = {};
  const uint32_t n = SerialInterfaceGetData(answer, 4);
  if (n == 0) return Finish(LL_STATUS_NO_ANSWER);
  if (n != 4 || answer[0] != kStart || answer[1] != kWrite) return Finish(LL_STATUS_INVALID);
  if (answer[2] == kAck) return Finish(answer[3] == 0x3F ? 0 : LL_STATUS_CRC);
  if (answer[2] == kNak) return Finish(answer[3] == kAck ? LL_STATUS_NAK : LL_STATUS_INVALID);
  return Finish(LL_STATUS_INVALID);
}

uint32_t InveniosLiquidLens_GetFirmwareVersion() {
  uint32_t v = 0;
  const uint32_t r = InveniosLiquidLens_ReadRegister(5, 1, &v);
  Word(LL_FIRMWARE_VERSION) = r == 0 ? v : 0;
  return r;
}

uint32_t InveniosLiquidLens_GetFocusValue() {
  uint32_t v = 0;
  const uint32_t r = InveniosLiquidLens_ReadRegister(0, 2, &v);
  Word(LL_SET_FOCUS_VALUE) = r == 0 ? v : 0;
  return r;
}

uint32_t InveniosLiquidLens_GetPowerMode() {
  uint32_t v = 0;
  const uint32_t r = InveniosLiquidLens_ReadRegister(3, 1, &v);
  Word(LL_POWER_MODE) = r == 0 ? (v & 1) : 0;
  return r;
}

uint32_t InveniosLiquidLens_GetStatus() {
  uint32_t v = 0;
  return InveniosLiquidLens_ReadRegister(10, 1, &v);
}

uint32_t InveniosLiquidLens_SetFocusValue(uint32_t value) { return InveniosLiquidLens_WriteRegister(0, 2, value); }

uint32_t InveniosLiquidLens_SetPowerMode(bool standby) {
  uint32_t control = 0;
  uint32_t r = InveniosLiquidLens_ReadRegister(3, 1, &control);
  if (r != 0) return r;
  r = InveniosLiquidLens_WriteRegister(3, 1, standby ? (control | 1) : (control & ~1u));
  if (r != 0) return r;
  return InveniosLiquidLens_SetFocusValue(Word(LL_SET_FOCUS_VALUE));
}

uint32_t InveniosLiquidLens_SaveFocusValue() {
  uint32_t storage = 0;
  const uint32_t r = InveniosLiquidLens_ReadRegister(2, 1, &storage);
  if (r != 0) return r;
  return InveniosLiquidLens_WriteRegister(2, 1, storage | 1);
}

uint32_t InveniosLiquidLens_StartUp() {
  InveniosLiquidLens_GetFocusValue();
  return InveniosLiquidLens_SetPowerMode(Word(LL_POWER_MODE) == 1);
}

// 0xFFFFFFFF when no lens register was written.
uint32_t InveniosLiquidLens_OnWrite(uint32_t address, uint64_t length) {
  uint32_t result = 0xFFFFFFFFu;
  if (Covers(address, length, LL_SET_FOCUS_VALUE)) result = InveniosLiquidLens_SetFocusValue(Word(LL_SET_FOCUS_VALUE));
  if (Covers(address, length, LL_POWER_MODE)) result = InveniosLiquidLens_SetPowerMode(Word(LL_POWER_MODE) == 1);
  if (Covers(address, length, LL_SAVE_FOCUS_VALUE)) {
    result = Word(LL_SAVE_FOCUS_VALUE) == 0 ? InveniosLiquidLens_SaveFocusValue() : 0;
    Word(LL_SAVE_FOCUS_VALUE) = 0xFFFFFFFFu;
  }
  return result;
}

uint32_t InveniosLiquidLens_OnRead(uint32_t address, uint64_t length) {
  uint32_t result = 0xFFFFFFFFu;
  if (Covers(address, length, LL_FIRMWARE_VERSION)) result = InveniosLiquidLens_GetFirmwareVersion();
  if (Covers(address, length, LL_RECEIVE_STATUS)) {
    SerialInterfaceClearReceiveError();
    result = 0;
  }
  if (Covers(address, length, LL_STATUS)) result = InveniosLiquidLens_GetStatus();
  return result;
}
