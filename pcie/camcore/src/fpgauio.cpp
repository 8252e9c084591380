// The host port's device: opening pcikmd for one camera, register access through positional reads
// and writes of the device handle, and the driver's queries.
#include "camcore/fpgauio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "camcore/dbg_output.h"
#include "camcore/pcikmd_client.h"
#include "platform/devio.h"

// Keeps the one open pcikmd device and turns register accesses and driver queries into calls on
// it. fpgauio_init finds the interface path, opens it and publishes the handle here; without a
// handle, register reads give 0, transfers give -1 and the 32-bit queries give their fallback.
// Accesses hold g_deviceLock shared, while init and cleanup take it exclusively to change the
// handle, so cleanup cannot delete the device during an access. A thread must not lock a
// std::shared_mutex it already holds, so code holding it must not call another function here that
// takes it.
FPGA_HANDLE g_hFPGADevice = FPGA_INVALID_HANDLE;
uint32_t g_devIndex = 0xFFFF;  // unbound

namespace devio = platform::devio;

namespace {
constexpr uint32_t kBurstPieceBytes = 64;

// Register access from the host, interrupt, timer and statistics threads shares the device;
// closing it waits until none is inside an access.
std::shared_mutex g_deviceLock;

// Folds both "no device" values, null and FPGA_INVALID_HANDLE, into nullptr. For the global handle
// the caller must hold g_deviceLock for as long as it uses the result, or cleanup may delete the
// device meanwhile.
devio::Handle* Device(FPGA_HANDLE handle) {
  if (handle == FPGA_INVALID_HANDLE || handle == nullptr) return nullptr;
  return static_cast<devio::Handle*>(handle);
}

// A query of 4 (or 8) bytes out; false on any failure or a short answer.
bool Query(uint32_t code, void* out, size_t size) {
  std::shared_lock<std::shared_mutex> guard(g_deviceLock);
  devio::Handle* device = Device(g_hFPGADevice);
  if (device == nullptr) return false;
  size_t returned = 0;
  const uint32_t error = device->DeviceIoControl(code, nullptr, 0, out, size, &returned, nullptr);
  // A short answer counts as a failure, so callers never see a partly filled value.
  return error == devio::ERROR_SUCCESS && returned == size;
}

// The fallback stands for every kind of failure: no device, a driver error or an answer of the
// wrong size.
uint32_t Query32(uint32_t code, uint32_t fallback) {
  uint32_t value = 0;
  return Query(code, &value, sizeof(value)) ? value : fallback;
}

// Bytes transferred, or -1 with the error number in errno.
template <typename Call>
int TransferLocked(FPGA_HANDLE handle, Call call) {
  devio::Handle* device = Device(handle);
  size_t transferred = 0;
  const uint32_t error = device ? call(*device, &transferred) : devio::ERROR_INVALID_HANDLE;
  if (error != devio::ERROR_SUCCESS) {
    // errno carries the device layer's own error code, and is set only on failure.
    errno = static_cast<int>(error);
    return -1;
  }
  return static_cast<int>(transferred);
}

template <typename Call>
int Transfer(FPGA_HANDLE handle, Call call) {
  std::shared_lock<std::shared_mutex> guard(g_deviceLock);
  return TransferLocked(handle, call);
}

// The same on the camera's own device, read under the lock.
template <typename Call>
int TransferCurrent(Call call) {
  // The lock is taken before g_hFPGADevice is read, so the handle passed on cannot be closed
  // before the call ends.
  std::shared_lock<std::shared_mutex> guard(g_deviceLock);
  return TransferLocked(g_hFPGADevice, call);
}

int ReadCurrent(void* buffer, size_t size, uint64_t offset) {
  return TransferCurrent([&](devio::Handle& device, size_t* transferred) {
    return zo::pcikmd::ReadAt(device, buffer, size, offset, transferred);
  });
}

int WriteCurrent(const void* buffer, size_t size, uint64_t offset) {
  return TransferCurrent([&](devio::Handle& device, size_t* transferred) {
    return zo::pcikmd::WriteAt(device, buffer, size, offset, transferred);
  });
}

// Adapts WriteCurrent to the PieceWriter signature; the context is not needed because the device
// is global.
int WritePiece(void*, const void* piece, size_t bytes, uint64_t offset) { return WriteCurrent(piece, bytes, offset); }

// Every access fails once the camera is gone, from every thread of the core: the first failure is
// said in the core's log, the rest only once an access works again.
std::atomic<bool> g_readsFailing{false};
// Failures since the last recovery message; ReadWorked resets it to 0 when it reports.
std::atomic<uint64_t> g_failedReads{0};

void ReadFailed(const char* name, uint32_t base, uint32_t offset, int n) {
  g_failedReads.fetch_add(1, std::memory_order_relaxed);
  // exchange lets exactly one thread see the change from false to true, so a run of 500 failures
  // gives one error line and a count of 500.
  if (g_readsFailing.exchange(true)) return;
  coreLogError("Fail: %s(0x%08x, 0x%08x), pread returns %d (error %d); the camera may be gone: further failed "
               "register reads are counted, not reported\n",
               name, base, offset, n, errno);
}

void ReadWorked() {
  // The plain load keeps the normal case, a read that works with no failure before it, free of an
  // atomic write. The exchange then picks a single thread to report the recovery.
  if (!g_readsFailing.load(std::memory_order_relaxed) || !g_readsFailing.exchange(false)) return;
  coreLogInformation("Register reads work again after %llu failed ones\n",
                     static_cast<unsigned long long>(g_failedReads.exchange(0)));
}

void Burst(const char* name, uint32_t base, uint32_t offset, const uint32_t* source, uint32_t count,
           uint32_t pieceBytes, uint32_t pauseUs) {
  // This check only serves the message. Its lock is released again before the first piece, so the
  // device may still close in between; WriteCurrent then returns -1 and the burst stops.
  if (!device_is_open()) {
    fprintf(stderr, "Fail: %s(0x%08x, 0x%08x, 0x%08x) - device not open.\n", name, base, offset, count);
    return;
  }
  camcore::detail::BurstWrite(static_cast<uint64_t>(base) + offset, source, count, pieceBytes, pauseUs, WritePiece,
                              nullptr);
}
}  // namespace

namespace camcore::detail {
// Splits count registers into pieces of at most pieceBytes at rising addresses. With count 40 and
// pieceBytes 64, the 160 bytes go out as 64, 64 and 32 at address +0, +64 and +128. A zero
// pieceBytes is refused because the loop would never advance.
void BurstWrite(uint64_t address, const uint32_t* source, uint32_t count, uint32_t pieceBytes, uint32_t pauseUs,
                PieceWriter writer, void* context) {
  if (source == nullptr || count == 0 || pieceBytes == 0) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(source);
  const size_t total = static_cast<size_t>(count) * 4;
  for (size_t done = 0; done < total;) {
    const size_t piece = total - done < pieceBytes ? total - done : pieceBytes;
    // A failed or short piece ends the burst, leaving the earlier pieces written; the caller gets
    // no result.
    if (writer(context, bytes + done, piece, address + done) != static_cast<int>(piece)) return;
    done += piece;
    // The pause falls only between pieces, never after the last one.
    if (done < total && pauseUs != 0) usleep(pauseUs);
  }
}
}  // namespace camcore::detail

// Returns 1 on success and 0 on failure, unlike the open and transfer functions here, which return
// -1 on failure. A null class means the pcikmd interface, and the first of several matching paths
// is taken.
int GetDevicePath(const PCIKMD_GUID* interfaceClass, const char* deviceInstanceId, char* path, size_t capacity) {
  std::vector<std::string> paths;
  const uint32_t cr = zo::pcikmd::GetInterfaceList(interfaceClass ? *interfaceClass : GUID_DEVINTERFACE_PCIKMD,
                                                   deviceInstanceId ? deviceInstanceId : "", &paths);
  if (cr != zo::pcikmd::CR_SUCCESS) {
    fprintf(stderr, "Error 0x%x retrieving device interface list size.\n", cr);
    return 0;
  }
  if (paths.empty()) {
    fprintf(stderr, "Error: No active device interfaces found.\n Is the driver loaded?");
    return 0;
  }
  // A path as long as the capacity is refused too, since the terminating zero needs one more
  // character.
  if (path == nullptr || capacity == 0 || paths.front().size() >= capacity) {
    if (path != nullptr && capacity > 0) path[0] = '\0';
    fprintf(stderr, "Error: StringCchCopy failed with HRESULT 0x%x", 0x8007007Au);
    return 0;
  }
  memcpy(path, paths.front().c_str(), paths.front().size() + 1);
  return 1;
}

int fpgauio_init(uint32_t deviceIndex, const char* deviceInstanceId) {
  // A second init succeeds and keeps the device already open, whatever index or instance it names.
  // The index is otherwise used only in the message.
  if (device_is_open()) return 0;
  char path[FPGAUIO_PATH_CHARACTERS];
  if (!GetDevicePath(&GUID_DEVINTERFACE_PCIKMD, deviceInstanceId, path, sizeof(path))) {
    dbgOutput("GetDevicePath returns an error for the device with index %d\n", static_cast<int>(deviceIndex));
    return -1;
  }
  uint32_t error = devio::ERROR_SUCCESS;
  std::unique_ptr<devio::Handle> handle =
      devio::Handle::Open(path, devio::GENERIC_READ | devio::GENERIC_WRITE,
                          devio::FILE_SHARE_READ | devio::FILE_SHARE_WRITE, devio::OPEN_EXISTING,
                          devio::FILE_ATTRIBUTE_NORMAL, error);
  if (!handle) {
    dbgOutput("Failed to open device. Error %d\n", static_cast<int>(error));
    return -1;
  }
  // Opening may take time, so it happens outside the lock; only publishing the handle is
  // exclusive. Ownership passes to the global here, and fpgauio_cleanup deletes it.
  std::unique_lock<std::shared_mutex> guard(g_deviceLock);
  g_hFPGADevice = handle.release();
  return 0;
}

int fpgauio_cleanup() {
  {
    // The exclusive lock waits until every running access has left. Resetting the handle under the
    // same lock makes later accesses fail cleanly and a repeated cleanup harmless.
    std::unique_lock<std::shared_mutex> guard(g_deviceLock);
    if (devio::Handle* device = Device(g_hFPGADevice)) delete device;
    g_hFPGADevice = FPGA_INVALID_HANDLE;
  }
  dbgOutput("Closed device successfully\n");
  return 0;
}

int device_is_open() {
  std::shared_lock<std::shared_mutex> guard(g_deviceLock);
  return Device(g_hFPGADevice) != nullptr ? 1 : 0;
}

int fpgauio_pread(FPGA_HANDLE handle, void* buffer, size_t size, uint64_t offset) {
  return Transfer(handle, [&](devio::Handle& device, size_t* transferred) {
    return zo::pcikmd::ReadAt(device, buffer, size, offset, transferred);
  });
}

int fpgauio_pwrite(FPGA_HANDLE handle, const void* buffer, size_t size, uint64_t offset) {
  return Transfer(handle, [&](devio::Handle& device, size_t* transferred) {
    return zo::pcikmd::WriteAt(device, buffer, size, offset, transferred);
  });
}

// Returns 0 on failure, which a caller cannot tell from a register that holds 0. The address is
// summed in 64 bits, so base plus offset does not wrap at 4 GiB.
uint32_t IoRead32(uint32_t base, uint32_t offset) {
  uint32_t value = 0;
  const int n = ReadCurrent(&value, sizeof(value), static_cast<uint64_t>(base) + offset);
  if (n < static_cast<int>(sizeof(value))) {
    ReadFailed("IoRead32", base, offset, n);
    return 0;
  }
  ReadWorked();
  return value;
}

// The result is dropped, so a failed write is neither reported nor counted.
void IoWrite32(uint32_t base, uint32_t offset, uint32_t value) {
  WriteCurrent(&value, sizeof(value), static_cast<uint64_t>(base) + offset);
}

// Returns bytes, not registers: a count of 8 gives 32. Anything short of the full count is a
// failure and returns 0, though the destination may already be partly overwritten.
uint32_t IoBurstRead32(uint32_t base, uint32_t offset, uint32_t* destination, uint32_t count) {
  const size_t bytes = static_cast<size_t>(count) * 4;
  const int n = destination ? ReadCurrent(destination, bytes, static_cast<uint64_t>(base) + offset) : -1;
  if (n < 0 || static_cast<size_t>(n) < bytes) {
    ReadFailed("IoBurstRead32", base, offset, n);
    return 0;
  }
  ReadWorked();
  return static_cast<uint32_t>(n);
}

void IoBurstWrite32(uint32_t base, uint32_t offset, const uint32_t* source, uint32_t count) {
  Burst("IoBurstWrite32", base, offset, source, count, kBurstPieceBytes, 0);
}

void IoBurstWriteWithThrottle32(uint32_t base, uint32_t offset, const uint32_t* source, uint32_t count,
                                uint32_t pieceBytes, uint32_t pauseUs) {
  Burst("IoBurstWriteWithThrottle32", base, offset, source, count, pieceBytes, pauseUs);
}

uint32_t read_family() { return Query32(IOCTL_READ_FAMILY, 255); }
uint32_t read_version() { return Query32(IOCTL_READ_VERSION, 0xFFFFFFFFu); }
uint32_t read_link_width() { return Query32(IOCTL_READ_LINK_WIDTH, 0xFFFFFFFFu); }
uint32_t read_bus_speed() { return Query32(IOCTL_READ_BUS_SPEED, 0xFFFFFFFFu); }
// 128 bytes is the smallest maximum payload PCI Express defines, so a failed query yields a size
// that any link supports.
uint32_t read_maxpayloadsize() { return Query32(IOCTL_READ_MAX_PAYLOAD_SIZE, 128); }
uint32_t read_pci_devid() { return Query32(IOCTL_READ_PCI_DEVID, 0xFFFFFFFFu); }
uint32_t read_device_kind() { return Query32(IOCTL_READ_DEVICE_KIND, PCIKMD_DEVICE_KIND_PCI_BUS); }

uint64_t read_bandwidth() {
  uint32_t mbits = 0;
  if (!Query(IOCTL_READ_BANDWIDTH, &mbits, sizeof(mbits))) return ~uint64_t{0};
  // Turns megabits into bytes per second: 16000 gives 2,000,000,000. The product is formed in 64
  // bits, where no 32-bit reading can overflow it.
  return static_cast<uint64_t>(mbits) * 1000000u / 8u;
}

int read_user_info(void* info8) {
  if (info8 == nullptr) return -1;
  // info8 must have room for PCIKMD_USER_INFO_BYTES.
  return Query(IOCTL_READ_USER_INFO, info8, PCIKMD_USER_INFO_BYTES) ? 0 : -1;
}

int write_user_info(const void* info8) {
  std::shared_lock<std::shared_mutex> guard(g_deviceLock);
  devio::Handle* device = Device(g_hFPGADevice);
  if (device == nullptr || info8 == nullptr) return -1;
  // Direct I/O: the record travels in the output-buffer position; the driver only reads it.
  uint8_t record[PCIKMD_USER_INFO_BYTES];
  // The output position takes a writable pointer, so the caller's const record is copied to a
  // local buffer first.
  memcpy(record, info8, sizeof(record));
  size_t returned = 0;
  const uint32_t error = device->DeviceIoControl(IOCTL_WRITE_USER_INFO, nullptr, 0, record, sizeof(record),
                                                 &returned, nullptr);
  return error == devio::ERROR_SUCCESS ? 0 : -1;
}
