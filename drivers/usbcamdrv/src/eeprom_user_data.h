// The user data in a USB2 camera's boot EEPROM, kept in two copies so that a write cut short at any byte
// (power lost, process killed) leaves the old or the new block.
#pragma once

#include <cstdint>

class CUsbDrvDevice;

// Copy 0 is area 1 (7000), where cameras written with one copy keep their block; copy 1 follows it at 7512.
// Each copy has a commit record, written after it: magic, sequence number, CRC-32 of the copy, CRC-32 of
// the record's first 12 bytes (little-endian). A write leaves the newest whole copy alone until the other
// one and its record are written.
inline constexpr uint32_t kUserDataBlockSize = 512;
inline constexpr uint32_t kUserDataCopyOffset[2] = {7000, 7512};
inline constexpr uint32_t kUserDataCommitOffset[2] = {8032, 8048};
inline constexpr uint32_t kUserDataCommitSize = 16;
inline constexpr uint32_t kUserDataCommitMagic = 0x5544555Au;  // "ZUDU"

// Reads the newest whole block into block (kUserDataBlockSize bytes): the copy whose commit record holds and
// has the higher sequence number; area 1 alone when it is whole by its own checksum but not by its record
// (a writer that keeps one copy wrote it later); without either, area 1 as a camera with one copy keeps it
// when it starts with a user-data signature, else zeros. 0, or the failed read's result (Fx2EepromRead).
int Fx2ReadUserData(CUsbDrvDevice* dev, uint8_t* block);
// Writes data (at most kUserDataBlockSize bytes, zero-filled to the block) as the newest block into both
// copies, each written and verified, then its record: first the copy that does not hold the newest whole
// block (copy 1 unless area 1 is torn), so that a write cut short at any byte leaves the old or the new
// block. 0, -2 (too long), -3 (no device) or the first failed read's or write's result (Fx2EepromRead,
// Fx2EepromWrite: -1 or -9).
int Fx2WriteUserData(CUsbDrvDevice* dev, const uint8_t* data, uint32_t length);
