// The stepper-motor lens controller's ASCII protocol on the serial interface (115200 baud; motors
// 1 zoom, 2 focus, 3 iris) and the lens registers it serves.
#pragma once

#include <cstdint>

#include "camcore/uart.h"

inline constexpr uint32_t OES_AUTOSAVE_ENABLE = 0x107007C;
inline constexpr uint32_t OES_MOTOR_SELECTOR = 0x1070080;
inline constexpr uint32_t OES_DESIRED_POSITION = 0x1070084;  // [4]
inline constexpr uint32_t OES_SPEED = 0x1070094;             // [4]
inline constexpr uint32_t OES_ACCELERATION = 0x10700A4;      // [4]
inline constexpr uint32_t OES_POSITION_SET_SELECTOR = 0x10700B4;
inline constexpr uint32_t OES_POSITION_SET_LOAD = 0x10700B8;
inline constexpr uint32_t OES_POSITION_SET_SAVE = 0x10700BC;
inline constexpr uint32_t OES_HOME_OR_STOP_ALL = 0x10700C0;
inline constexpr uint32_t OES_FIRMWARE_VERSION = 0x1000310;
inline constexpr uint32_t OES_RECEIVE_STATUS = 0x1000314;
inline constexpr uint32_t OES_ERROR_COUNT = 0x1000318;
inline constexpr uint32_t OES_STATUS = 0x100031C;             // [4]
inline constexpr uint32_t OES_CURRENT_POSITION = 0x100032C;   // [4]
inline constexpr uint32_t OES_POSITION_MAX = 0x100033C;       // [4]
inline constexpr uint32_t OES_SPEED_MAX = 0x100034C;          // [4]
inline constexpr uint32_t OES_ACCELERATION_MAX = 0x100035C;   // [4]
inline constexpr uint32_t OES_SPEED_MANUAL = 0x100036C;       // [4]

inline constexpr uint32_t OES_RECEIVE_MISMATCH = 2;
inline constexpr uint32_t OES_RECEIVE_NO_ANSWER = 4;
inline constexpr uint32_t OES_RECEIVE_INVALID = 8;

void OEStepper_InitData(UartContext* context, uint8_t* commonReadOnly, uint8_t* commonRw);
// Each request: 0, or 0x8002 with the receive status 8, 4 or 2.
uint32_t OEStepper_GetStatus(uint32_t motor);
uint32_t OEStepper_GetCurrentPosition(uint32_t motor);
uint32_t OEStepper_GetCurrentParameters();
uint32_t OEStepper_GetFirmwareVersion();
uint32_t OEStepper_GetMaxMotorSpeedOrAcceleration(bool speeds);
uint32_t OEStepper_MoveMotorStepsOrPosition(uint32_t motor, int32_t value, bool absolute);
uint32_t OEStepper_MoveToHome(uint32_t motor);
uint32_t OEStepper_StopMotor(uint32_t motor);
uint32_t OEStepper_PositionSetLoad(uint32_t set);
uint32_t OEStepper_PositionSetSave(uint32_t set);
uint32_t OEStepper_SetAutoSavePosition(bool enable);
// Motor 0 reads the parameters and stores the values in word [0], but sends no "*9".
uint32_t OEStepper_SetMotorSpeedAndAcceleration(uint32_t motor, double speed, double acceleration);
// The register service while the interface is enabled in mode 2.
uint32_t OEStepper_StartUp();
uint32_t OEStepper_OnWrite(uint32_t address, uint64_t length);
uint32_t OEStepper_OnRead(uint32_t address, uint64_t length);
