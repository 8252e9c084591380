// The I2C interface manager: the host drives bus 1 through GenICam registers (device address,
// sub-address, a 32-byte buffer, byte counts, read and write commands, speed). It works on the
// memory of two register segments, which the register map hands it.
#pragma once

#include <cstdint>

inline constexpr uint32_t I2C_IF_COMMON_RW_SEGMENT = 0x1070000;  // COMMON_RW_SEGMENT_OFFSET
inline constexpr uint32_t I2C_IF_ZO_W_SEGMENT = 0x10B0000;       // ZO_W_SEGMENT_OFFSET
inline constexpr uint32_t I2C_IF_ENABLE = 0x10700C4;
inline constexpr uint32_t I2C_IF_DEVICE_ADDRESS = 0x10700C8;
inline constexpr uint32_t I2C_IF_SUB_ADDRESS = 0x10700CC;
inline constexpr uint32_t I2C_IF_BUFFER = 0x10700D0;
inline constexpr uint32_t I2C_IF_BYTES_TO_WRITE = 0x10700F0;
inline constexpr uint32_t I2C_IF_BYTES_TO_READ = 0x10700F4;
inline constexpr uint32_t I2C_IF_READ = 0x10700F8;
inline constexpr uint32_t I2C_IF_SPEED = 0x10700FC;
inline constexpr uint32_t I2C_IF_WRITE = 0x10B004C;
inline constexpr uint32_t I2C_IF_ACCESS_WRITE = 1;

// Sets a capability bit (group, bit); the capability store's.
using I2cCapsSetBits = void (*)(uint32_t group, uint32_t bit);

// commonRw: the segment at 0x1070000, zoW: the one at 0x10B0000. Sets the ten interface
// features' bits when the product options have bit 0x100 or 0x200. Returns 0.
int I2cInterfaceManagerInitialize(uint8_t* commonRw, uint8_t* zoW, uint32_t productOptions,
                                  I2cCapsSetBits setBits);
// A host access of [address, address + length) of kind accessKind; GenCP status.
uint32_t I2cInterfaceManagerUpdate(uint32_t address, uint32_t length, uint32_t accessKind);
