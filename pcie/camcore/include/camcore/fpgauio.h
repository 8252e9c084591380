// The camera core's host port to pcikmd: the device handle of this camera, 32-bit register access
// at byte offsets of the FPGA, and the driver's link and identity queries. One camera per process.
// Register accesses are independent synchronous requests; they may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camcore/dbg_output.h"
#include "pcikmd/pcikmd_ioctl.h"

typedef void* FPGA_HANDLE;
#define FPGA_INVALID_HANDLE (reinterpret_cast<FPGA_HANDLE>(static_cast<intptr_t>(-1)))

// Characters of a device interface path, terminator included.
inline constexpr size_t FPGAUIO_PATH_CHARACTERS = 256;

extern "C" {
// The open device (a platform::devio::Handle), FPGA_INVALID_HANDLE when closed.
ZO_CAMCORE_EXPORT extern FPGA_HANDLE g_hFPGADevice;
ZO_CAMCORE_EXPORT extern uint32_t g_devIndex;
}

// 0 when the device is open afterwards (also when it was open already, whatever the index), -1 otherwise.
int fpgauio_init(uint32_t deviceIndex, const char* deviceInstanceId);
// 1 found (the first interface path of the class for the instance id), 0 not; failures go to stderr.
int GetDevicePath(const PCIKMD_GUID* interfaceClass, const char* deviceInstanceId, char* path, size_t capacity);
int fpgauio_cleanup();
int device_is_open();

// Bytes transferred, or -1 with the system error in errno. Offsets are FPGA register byte addresses.
int fpgauio_pread(FPGA_HANDLE handle, void* buffer, size_t size, uint64_t offset);
int fpgauio_pwrite(FPGA_HANDLE handle, const void* buffer, size_t size, uint64_t offset);

uint32_t IoRead32(uint32_t base, uint32_t offset);
void IoWrite32(uint32_t base, uint32_t offset, uint32_t value);
// Bytes read, 0 on a short read.
uint32_t IoBurstRead32(uint32_t base, uint32_t offset, uint32_t* destination, uint32_t count);
// In pieces of 64 bytes; stops at the first piece that fails.
void IoBurstWrite32(uint32_t base, uint32_t offset, const uint32_t* source, uint32_t count);
// In pieces of pieceBytes with a pause of pauseUs between pieces (not after the last).
void IoBurstWriteWithThrottle32(uint32_t base, uint32_t offset, const uint32_t* source, uint32_t count,
                                uint32_t pieceBytes, uint32_t pauseUs);

// Driver queries; on failure the fallback of each.
uint32_t read_family();           // 255
uint32_t read_version();          // -1
uint64_t read_bandwidth();        // bytes per second; all ones
uint32_t read_link_width();       // -1
uint32_t read_bus_speed();        // -1
uint32_t read_maxpayloadsize();   // 128
uint32_t read_pci_devid();        // -1
uint32_t read_device_kind();      // PCIKMD_DEVICE_KIND_PCI_BUS
int read_user_info(void* info8);  // 0 or -1
int write_user_info(const void* info8);

namespace camcore::detail {
// One piece of a burst write: bytes written or -1.
using PieceWriter = int (*)(void* context, const void* piece, size_t bytes, uint64_t offset);
// Splits a burst into pieces written at address + k * pieceBytes, pausing pauseUs between them;
// stops at a failing piece.
void BurstWrite(uint64_t address, const uint32_t* source, uint32_t count, uint32_t pieceBytes, uint32_t pauseUs,
                PieceWriter writer, void* context);
}  // namespace camcore::detail
