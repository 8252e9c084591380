// The serial interface manager: the GenICam serial-interface registers (enable, mode, baud rate,
// a 32-byte transfer buffer, read and write commands, byte counts, receive status) on the UART,
// with a 1024-byte receive ring that the lens protocols share.
#pragma once

#include <cstdint>

#include "camcore/uart.h"

inline constexpr uint32_t SI_ENABLE = 0x107002C;
inline constexpr uint32_t SI_MODE = 0x1070030;
inline constexpr uint32_t SI_BAUD_RATE = 0x1070034;
inline constexpr uint32_t SI_DATA_BITS = 0x1070038;
inline constexpr uint32_t SI_PARITY = 0x107003C;
inline constexpr uint32_t SI_STOP_BITS = 0x1070040;
inline constexpr uint32_t SI_BUFFER = 0x1070044;
inline constexpr uint32_t SI_BUFFER_SIZE = 32;
inline constexpr uint32_t SI_BYTES_TO_WRITE = 0x1070064;
inline constexpr uint32_t SI_BYTES_TO_READ = 0x1070068;
inline constexpr uint32_t SI_READ = 0x10B0044;
inline constexpr uint32_t SI_WRITE = 0x10B0048;
inline constexpr uint32_t SI_BYTES_AVAILABLE = 0x10002D0;
inline constexpr uint32_t SI_RECEIVE_STATUS = 0x10002D4;

inline constexpr uint32_t SI_MODE_PLAIN = 0;
inline constexpr uint32_t SI_MODE_LIQUID_LENS = 1;
inline constexpr uint32_t SI_MODE_STEPPER = 2;

inline constexpr uint32_t SI_STATUS_INVALID_PARAMETER = 0x8002;
inline constexpr uint32_t SI_STATUS_ERROR = 0x8FFF;

// The three register segments the serial port's and the lenses' words live in.
struct SerialSegments {
  uint8_t* commonReadOnly;  // 0x1000000
  uint8_t* commonRw;        // 0x1070000
  uint8_t* zoW;             // 0x10B0000
  uint32_t& Word(uint32_t address) const {
    if (address >= 0x10B0000) return *reinterpret_cast<uint32_t*>(zoW + (address - 0x10B0000));
    if (address >= 0x1070000) return *reinterpret_cast<uint32_t*>(commonRw + (address - 0x1070000));
    return *reinterpret_cast<uint32_t*>(commonReadOnly + (address - 0x1000000));
  }
};

// Whether an access of [address, address + length) touches words words from reg on.
inline bool SerialRangeCovers(uint32_t address, uint64_t length, uint32_t reg, uint32_t words = 1) {
  return reg + 4 * words > address && reg < address + length;
}

// Sets a capability bit (group, bit); the capability store's.
using SiCapsSetBits = void (*)(uint32_t group, uint32_t bit);

// The segments at 0x1000000 (COMMONREADONLY), 0x1070000 (COMMON_RW) and 0x10B0000 (ZO_W). Sets the
// implemented features' bits and the defaults (115200 baud, 8 data bits, 1 stop bit). 0.
int SerialInterfaceManagerInitialize(uint8_t* commonReadOnly, uint8_t* commonRw, uint8_t* zoW, SiCapsSetBits setBits);
// Update callback: reason 1 write, 2 volatile read. 0 or a GenCP status.
int SerialInterfaceSetConfig(int reason, uint32_t address, uint64_t length);
// 0 or 0x8FFF.
uint32_t EnableDisableSerialInterface(int32_t enable);
void SerialInterfaceReceiveCallback(UartContext* context, uint32_t status);
uint32_t SerialInterfaceGetData(uint8_t* buffer, uint32_t maximum);
void SerialInterfaceClearReceiveBuffer();
// 1 when count bytes are buffered within tries sleeps of 1 ms, else 0.
int SerialInterfaceWaitForData(uint32_t count, uint32_t tries);
// Clears the receive-error flag (the liquid lens's receive status read).
void SerialInterfaceClearReceiveError();
// Ends the interface (UART released, thread stopped); for Destroy and tests.
void SerialInterfaceManagerShutdown();

int RegisterSerialInterfaceManager();
