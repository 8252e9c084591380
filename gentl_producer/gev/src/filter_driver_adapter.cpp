// The capture-driver adapter: one thin call per control code, the open and bind, the read
// requests, statistics, and the RSS parameters the driver reports.
#include "filter_driver_adapter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/wdm.h"
#include "platform/module.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo::GigEVision {

using platform::devio::Handle;
using platform::devio::OVERLAPPED;
namespace devio = platform::devio;

namespace {
constexpr size_t kMaxDeviceNameCharacters = 260;  // terminator included

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Control(Handle& handle, uint32_t code, const void* in, size_t inLength, void* out, size_t outLength,
             size_t* returned = nullptr) {
  size_t bytes = 0;
  const uint32_t error = handle.DeviceIoControl(code, in, inLength, out, outLength, &bytes, nullptr);
  if (returned) *returned = bytes;
  return error == devio::ERROR_SUCCESS;
}

template <typename T>
bool SetValue(Handle& handle, uint32_t code, T value) {
  const T copy = value;
  return Control(handle, code, &copy, sizeof(copy), nullptr, 0);
}

bool GevUGetCapabilities(Handle& handle, uint32_t* capabilities) {
  if (!capabilities) return false;
  if (Control(handle, IOCTL_GVCAP_GET_CAPABILITIES, nullptr, 0, capabilities, sizeof(*capabilities))) return true;
  *capabilities = 0;
  return false;
}

bool GevUGetResendParameters(Handle& handle, ResendParameterBlock* block) {
  if (!block) return false;
  return Control(handle, IOCTL_GVCAP_GET_RESEND_PARAMS, nullptr, 0, block, sizeof(*block));
}

bool GevUGetInfoBlock(Handle& handle, uint8_t* buffer, size_t size, size_t* returned) {
  if (!buffer || size == 0) return false;
  return Control(handle, IOCTL_GVCAP_GET_INFO_BLOCK, nullptr, 0, buffer, size, returned);
}

bool GevUGetBlock(Handle& handle, uint32_t code, uint8_t* block, size_t size) {
  return Control(handle, code, nullptr, 0, block, block ? size : 0);
}

bool GevUSend(Handle& handle, uint32_t code) { return Control(handle, code, nullptr, 0, nullptr, 0); }

// The device name as UTF-16 without terminator; false when it needs more than 260 characters.
bool ToUtf16(const std::string& name, std::vector<uint16_t>* out) {
  out->clear();
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) { cp = c & 0x07; n = 4; }
    else if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
    else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
    else if (c >= 0x80) return false;
    if (i + n > name.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(name[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<uint16_t>(cp));
    }
    if (out->size() + 1 > kMaxDeviceNameCharacters) return false;
  }
  return true;
}

// The directory of the kernel modules, with a separator at its end: where LoadDriver finds them
// ($ZO_KERNEL_MODULE_DIR, else beside the kernel layer). It stands where a driver's file lies below the
// system directory.
std::string GetSystemDirectoryPath() {
  std::string directory;
  if (const char* dir = std::getenv("ZO_KERNEL_MODULE_DIR"); dir && *dir) {
    directory = dir;
  } else {
    directory = platform::ModulePathOfAddress(reinterpret_cast<const void*>(&platform::kernel::LoadDriver));
    const size_t slash = directory.rfind('/');
    directory = slash == std::string::npos ? std::string() : directory.substr(0, slash);
  }
  if (!directory.empty() && directory.back() != '/') directory += '/';
  return directory;
}

// The four-part version of a file's version note; all parts -1 when it has none.
void GetFileVersion(const std::string& path, platform::FileVersion& version) { version = platform::ReadFileVersion(path); }

std::string DriverModulePath(const char* service) { return GetSystemDirectoryPath() + "lib" + service + ".so"; }
}  // namespace

uint32_t DriverStatisticsRecord::Field(size_t at) const {
  if (at + 4 > sizeof(bytes)) return 0;
  return uint32_t(bytes[at]) | (uint32_t(bytes[at + 1]) << 8) | (uint32_t(bytes[at + 2]) << 16) |
         (uint32_t(bytes[at + 3]) << 24);
}

// ---------------------------------------------------------------------------------------------
// RSS parameters
// ---------------------------------------------------------------------------------------------
bool RSSParameterBlock::Assign(const uint8_t* bytes, size_t length) {
  m_bytes.clear();
  if (!bytes || length < kMinimumSize || length > kMaximumSize) return false;
  m_bytes.assign(bytes, bytes + length);
  return true;
}

uint32_t RSSParameterBlock::U32(size_t at) const {
  return uint32_t(m_bytes[at]) | (uint32_t(m_bytes[at + 1]) << 8) | (uint32_t(m_bytes[at + 2]) << 16) |
         (uint32_t(m_bytes[at + 3]) << 24);
}
uint16_t RSSParameterBlock::U16(size_t at) const {
  return static_cast<uint16_t>(m_bytes[at] | (m_bytes[at + 1] << 8));
}

bool RSSParameterBlock::Table(size_t* offset, size_t* size, size_t* entries) const {
  if (m_bytes.size() < kMinimumSize) return false;
  *size = U16(12);
  *offset = U32(16);
  if (*size == 0 || *offset > m_bytes.size() || *size > m_bytes.size() - *offset) return false;
  *entries = Revision() == 1 ? *size : *size / 4;
  return *entries != 0 && (*entries & (*entries - 1)) == 0;
}

std::set<uint8_t> RSSParameterBlock::Processors() const {
  std::set<uint8_t> processors;
  size_t offset = 0, size = 0, entries = 0;
  if (!Table(&offset, &size, &entries)) return processors;
  for (size_t i = 0; i < entries; ++i) processors.insert(m_bytes[offset + (Revision() == 1 ? i : 4 * i + 2)]);
  return processors;
}

uint8_t RSSParameterBlock::ProcessorForHash(uint32_t hash) const {
  size_t offset = 0, size = 0, entries = 0;
  if (!Table(&offset, &size, &entries)) return 0;
  const size_t entry = hash & (entries - 1);
  return m_bytes[offset + (Revision() == 1 ? entry : 4 * entry + 2)];
}

const uint8_t* RSSParameterBlock::HashKey() const {
  if (m_bytes.size() < kMinimumSize) return nullptr;
  const size_t size = U16(20), offset = U32(24);
  if (size == 0 || offset > m_bytes.size() || size > m_bytes.size() - offset) return nullptr;
  return m_bytes.data() + offset;
}

size_t RSSParameterBlock::HashKeySize() const { return HashKey() ? U16(20) : 0; }

// ---------------------------------------------------------------------------------------------
// Open, bind and read
// ---------------------------------------------------------------------------------------------
std::unique_ptr<Handle> GevUOpenDriver(const std::string& deviceName, bool bindNew) {
  std::vector<uint16_t> wide;
  if (!ToUtf16(deviceName, &wide)) return nullptr;
  std::unique_ptr<Handle> handle;
  for (const char* path : kCaptureDriverDevices) {
    uint32_t error = 0;
    handle = Handle::Open(path, devio::MAXIMUM_ALLOWED, 0, devio::OPEN_EXISTING,
                          devio::FILE_FLAG_OVERLAPPED | devio::FILE_ATTRIBUTE_NORMAL, error);
    if (handle) break;
  }
  if (!handle) return nullptr;
  uint32_t status = 0;
  const uint32_t code = bindNew ? IOCTL_GVCAP_BIND_NEW_STREAM : IOCTL_GVCAP_BIND_FIRST_STREAM;
  if (!Control(*handle, code, wide.data(), 2 * wide.size(), &status, sizeof(status))) return nullptr;
  if (status != 0) {
    errno = static_cast<int>(status);
    return nullptr;
  }
  return handle;
}

bool GevUReadPacket(Handle& handle, uint8_t* request, uint64_t requestSize, uint64_t imageAddress, uint64_t imageSize,
                    OVERLAPPED* ov, uint32_t area1Size, uint32_t area2Size, uint32_t blockTimeoutMs, bool useIoctl,
                    std::string* errorText) {
  const uint64_t fixed = uint64_t{kCaptureRequestHeaderSize} + area1Size + area2Size;
  if (!request || requestSize <= fixed || requestSize > 0xFFFFFFFFu) {
    if (errorText) *errorText = FormatString("GevUReadPacket: request of %llu bytes leaves no packet state area",
                                             static_cast<unsigned long long>(requestSize));
    return false;
  }
  std::memset(request, 0, requestSize);
  namespace H = CaptureRequestHeader;
  Put32(request + H::signature, kCaptureRequestSignature);
  Put32(request + H::headerSize, kCaptureRequestHeaderSize);
  Put64(request + H::imageAddress, imageAddress);
  Put64(request + H::imageSize, imageSize);
  Put32(request + H::blockTimeout, blockTimeoutMs);
  Put32(request + H::area1Size, area1Size);
  Put32(request + H::area1Offset, kCaptureRequestHeaderSize);
  Put32(request + H::area2Size, area2Size);
  Put32(request + H::area2Offset, kCaptureRequestHeaderSize + area1Size);
  Put32(request + H::area3Size, static_cast<uint32_t>(requestSize - fixed));
  Put32(request + H::area3Offset, static_cast<uint32_t>(fixed));
  size_t bytes = 0;
  const uint32_t error = useIoctl ? handle.DeviceIoControl(IOCTL_GVCAP_READ_BLOCK, request, requestSize, request,
                                                           requestSize, &bytes, ov)
                                  : handle.ReadFile(request, requestSize, &bytes, ov);
  if (error == devio::ERROR_SUCCESS || error == devio::ERROR_IO_PENDING) return true;
  if (errorText)
    *errorText = std::string("GevUReadPacket: ") + (useIoctl ? "DeviceIoControl" : "ReadFile") +
                 " failed. Error code: " + std::to_string(error);
  return false;
}

// ---------------------------------------------------------------------------------------------
// The adapter
// ---------------------------------------------------------------------------------------------
GigEVisionFilterDriverAdapter::GigEVisionFilterDriverAdapter(const std::string& adapterName, LogMsgWriter* logWriter)
    : m_adapterName(adapterName), m_logWriter(logWriter) {
  m_handle = GevUOpenDriver("\\DEVICE\\" + adapterName, true);
  if (!m_handle) throw EGigEVisionFiltDrvOpen();
  ReadDriverState();
}

GigEVisionFilterDriverAdapter::GigEVisionFilterDriverAdapter(std::unique_ptr<Handle> handle,
                                                             const std::string& adapterName, LogMsgWriter* logWriter)
    : m_adapterName(adapterName), m_handle(std::move(handle)), m_logWriter(logWriter) {
  if (!m_handle) throw EGigEVisionFiltDrvOpen();
  ReadDriverState();
}

GigEVisionFilterDriverAdapter::~GigEVisionFilterDriverAdapter() = default;

void GigEVisionFilterDriverAdapter::ReadDriverState() {
  GevUGetCapabilities(*m_handle, &m_capabilities);
  if (!GevUGetResendParameters(*m_handle, &m_resendParameters)) {
    m_resendParameters = ResendParameterBlock{};
    m_resendParameters.size = 0;  // all zero: resend off
  }
  LogDriverVersions();
  // The NDIS 6 driver is the one that knows the adapter's RSS parameters.
  if (m_handle->path().find("streamtap6") != std::string::npos && (m_capabilities & dcRSSInformation))
    ReadRSSParameters();
}

void GigEVisionFilterDriverAdapter::LogDriverVersions() {
  const char* name = "zo::GigEVision::GigEVisionFilterDriverAdapter::GigEVisionFilterDriverAdapter";
  const struct {
    const char* service;
    const char* format;
  } drivers[] = {{"streamtap5", "%s: Detected version %s of the NDIS 5.x based filter driver.\n"},
                 {"streamtap6", "%s: Detected version %s of the NDIS 6.x based filter driver.\n"}};
  for (const auto& driver : drivers) {
    platform::FileVersion v = platform::kNoFileVersion;
    GetFileVersion(DriverModulePath(driver.service), v);
    if (v == platform::kNoFileVersion || !m_logWriter) continue;
    const std::string text = FormatString("%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    m_logWriter->writeImportantInformation(driver.format, name, text.c_str());
  }
}

void GigEVisionFilterDriverAdapter::ReadRSSParameters() {
  std::vector<uint8_t> buffer(RSSParameterBlock::kMaximumSize, 0);
  size_t returned = 0;
  if (!GevUGetInfoBlock(*m_handle, buffer.data(), buffer.size(), &returned)) return;
  if (!m_rss.Assign(buffer.data(), returned)) return;
  m_processors = m_rss.Processors();
}

bool GigEVisionFilterDriverAdapter::SetHostPort(uint16_t port) {
  return SetValue<uint16_t>(*m_handle, IOCTL_GVCAP_SET_HOST_PORT, port);
}
bool GigEVisionFilterDriverAdapter::SetHostIPAddress(uint32_t address) {
  return SetValue<uint32_t>(*m_handle, IOCTL_GVCAP_SET_HOST_IP, address);
}
bool GigEVisionFilterDriverAdapter::SetStreamChannel(uint16_t channel) {
  return SetValue<uint16_t>(*m_handle, IOCTL_GVCAP_SET_STREAM_CHANNEL, channel);
}
bool GigEVisionFilterDriverAdapter::SetDeviceMACAddress(uint64_t mac) {
  return SetValue<uint64_t>(*m_handle, IOCTL_GVCAP_SET_DEVICE_MAC, mac);
}
bool GigEVisionFilterDriverAdapter::SetStreamPort(uint16_t port) {
  m_streamPort = port;
  return SetValue<uint16_t>(*m_handle, IOCTL_GVCAP_SET_STREAM_PORT, port);
}
bool GigEVisionFilterDriverAdapter::SetStreamMode(uint16_t mode) {
  m_streamMode = mode;
  return SetValue<uint16_t>(*m_handle, IOCTL_GVCAP_SET_STREAM_MODE, mode);
}
bool GigEVisionFilterDriverAdapter::SetPacketSize(uint32_t bytes) {
  m_packetSize = bytes;
  return SetValue<uint32_t>(*m_handle, IOCTL_GVCAP_SET_PACKET_SIZE, bytes);
}
bool GigEVisionFilterDriverAdapter::SetDeviceIPAddress(uint32_t address) {
  return SetValue<uint32_t>(*m_handle, IOCTL_GVCAP_SET_DEVICE_IP, address);
}

bool GigEVisionFilterDriverAdapter::SetResendParameters(const ResendParameterBlock* block) {
  if (!block) return false;
  if (std::memcmp(block, &m_resendParameters, sizeof(ResendParameterBlock)) == 0) return true;
  const ResendParameterBlock copy = *block;
  if (!Control(*m_handle, IOCTL_GVCAP_SET_RESEND_PARAMS, &copy, sizeof(copy), nullptr, 0)) return false;
  m_resendParameters = copy;
  return true;
}

bool GigEVisionFilterDriverAdapter::ResetBlockStatistics() {
  return GevUSend(*m_handle, IOCTL_GVCAP_RESET_BLOCK_STATISTICS);
}

bool GigEVisionFilterDriverAdapter::ResetStatistics() {
  const char* name = "zo::GigEVision::GigEVisionFilterDriverAdapter::ResetStatistics";
  const struct {
    uint32_t code;
    const char* message;
  } resets[] = {
      {IOCTL_GVCAP_RESET_IPV4_STATISTICS, "%s(%d): ERROR! Failed to reset IPv4 statistics.\n"},
      {IOCTL_GVCAP_RESET_RESEND_STATISTICS, "%s(%d): ERROR! Failed to reset resend statistics!\n"},
      {IOCTL_GVCAP_RESET_FILTER_STATISTICS, "%s(%d): ERROR! Failed to reset filter statistics!\n"},
      {IOCTL_GVCAP_RESET_STATISTICS2, "%s(%d): ERROR! Failed to reset filter statistics 2.0!\n"},
  };
  bool ok = true;
  for (const auto& reset : resets) {
    if (GevUSend(*m_handle, reset.code)) continue;
    ok = false;
    if (m_logWriter) m_logWriter->writeError(reset.message, name, __LINE__);
  }
  return ok;
}

bool GigEVisionFilterDriverAdapter::ReadStatistics(DriverStatisticsRecord* record) {
  if (!record) return false;
  const struct {
    size_t at, size;
    uint32_t code;
  } blocks[] = {{DriverStatisticsRecord::kResend, kResendStatisticsSize, IOCTL_GVCAP_GET_RESEND_STATISTICS},
                {DriverStatisticsRecord::kFilter, kFilterStatisticsSize, IOCTL_GVCAP_GET_FILTER_STATISTICS},
                {DriverStatisticsRecord::kFilter2, kFilterStatistics2Size, IOCTL_GVCAP_GET_STATISTICS2}};
  for (const auto& block : blocks) {
    uint8_t* p = record->bytes + block.at;
    std::memset(p, 0, block.size);
    Put32(p, static_cast<uint32_t>(block.size));
    if (!GevUGetBlock(*m_handle, block.code, p, block.size)) return false;
  }
  return true;
}

bool GigEVisionFilterDriverAdapter::QueueReadRequest(uint8_t* request, uint64_t requestSize, uint64_t imageAddress,
                                                     uint64_t imageSize, OVERLAPPED* ov, uint32_t area1Size,
                                                     uint32_t area2Size, uint32_t blockTimeoutMs,
                                                     std::string* errorText) {
  return GevUReadPacket(*m_handle, request, requestSize, imageAddress, imageSize, ov, area1Size, area2Size,
                        blockTimeoutMs, (m_capabilities & dcReadBlockIoctl) != 0, errorText);
}

bool GigEVisionFilterDriverAdapter::AdapterListed() const {
  std::vector<uint8_t> list(64 * 1024);
  size_t bytes = 0;
  if (!Control(*m_handle, IOCTL_GVCAP_LIST_ADAPTERS, nullptr, 0, list.data(), list.size(), &bytes)) return true;
  // Entries: a 16-bit byte length, then the name in UTF-16 (the adapter names are ASCII).
  for (size_t at = 0; at + 2 <= bytes;) {
    const size_t length = list[at] | size_t{list[at + 1]} << 8;
    at += 2;
    if (length > bytes - at) break;
    std::string name;
    for (size_t i = 0; i + 1 < length; i += 2) name += static_cast<char>(list[at + i]);
    if (name.find(m_adapterName) != std::string::npos) return true;
    at += length;
  }
  return false;
}

uint32_t GigEVisionFilterDriverAdapter::GetRequestResult(OVERLAPPED* ov, size_t* bytes) {
  *bytes = 0;
  return m_handle->GetOverlappedResult(*ov, bytes, false);
}

void GigEVisionFilterDriverAdapter::CancelPendingReads() {
  // Both ways reach every request of the handle here: CancelIoEx is not bound to the issuing thread.
  if (m_capabilities & dcCancelReadsIoctl) {
    GevUSend(*m_handle, IOCTL_GVCAP_CANCEL_READS);
  } else {
    m_handle->CancelIoEx(nullptr);
  }
}

}  // namespace zo::GigEVision
