// The liquid-lens controller's binary register protocol on the serial interface (57600 baud) and
// the lens registers it serves.
#pragma once

#include <cstdint>

#include "camcore/uart.h"

inline constexpr uint32_t LL_POWER_MODE = 0x1070070;
inline constexpr uint32_t LL_SET_FOCUS_VALUE = 0x1070074;
inline constexpr uint32_t LL_SAVE_FOCUS_VALUE = 0x1070078;
inline constexpr uint32_t LL_FIRMWARE_VERSION = 0x1000300;
inline constexpr uint32_t LL_STATUS = 0x1000304;
inline constexpr uint32_t LL_ERROR_COUNT = 0x1000308;
inline constexpr uint32_t LL_RECEIVE_STATUS = 0x100030C;

inline constexpr uint32_t LL_STATUS_NO_ANSWER = 0xFC;
inline constexpr uint32_t LL_STATUS_CRC = 0xFD;
inline constexpr uint32_t LL_STATUS_NAK = 0xFE;
inline constexpr uint32_t LL_STATUS_INVALID = 0xFF;

void InveniosLiquidLens_InitData(UartContext* context, uint8_t* commonReadOnly, uint8_t* commonRw);
uint32_t InveniosLiquidLens_ReadRegister(uint8_t reg, uint8_t length, uint32_t* value);
uint32_t InveniosLiquidLens_WriteRegister(uint8_t reg, uint8_t length, uint32_t value);
uint32_t InveniosLiquidLens_GetFirmwareVersion();
uint32_t InveniosLiquidLens_GetFocusValue();
uint32_t InveniosLiquidLens_GetPowerMode();
uint32_t InveniosLiquidLens_GetStatus();
uint32_t InveniosLiquidLens_SetFocusValue(uint32_t value);
uint32_t InveniosLiquidLens_SetPowerMode(bool standby);
uint32_t InveniosLiquidLens_SaveFocusValue();
// The register service while the interface is enabled in mode 1.
uint32_t InveniosLiquidLens_StartUp();
uint32_t InveniosLiquidLens_OnWrite(uint32_t address, uint64_t length);
uint32_t InveniosLiquidLens_OnRead(uint32_t address, uint64_t length);
