// zo::TorvikSFlashUpload: manufacturer mode, erase, write, verify and save of the S camera's flash.
#include "torvik_s_flash.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

#include "gentl_func_helpers.h"
#include "producer_adapter.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace {
constexpr const char kUploadFunction[] = "zo::CTorvikSFunc::OnDoFileUpload";
constexpr int kDMR_INVALID_PARAMETER = -2108;
constexpr int kDMR_INTERNAL_ERROR = -2122;
constexpr int kDMR_FEATURE_NOT_AVAILABLE = -2127;
constexpr int kDMR_FILE_NOT_FOUND = -2129;
constexpr int kDMR_FILE_ACCESS_ERROR = -2143;
constexpr int64_t kMinFirmwareVersion = 10002;
constexpr int64_t kDeprecatedFirmwareVersion = 9200;


std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

uint32_t BigEndian(uint32_t value) { return __builtin_bswap32(value); }

// "0x..." hexadecimal, else decimal; false when the text is not a whole number.
bool ParseVersion(const std::string& text, int64_t& value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex ? 2 : 0);
  if (!*begin) return false;
  char* end = nullptr;
  errno = 0;
  const long long parsed = std::strtoll(begin, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

// Reads the device's message timeout and raises it; the destructor puts the value read back. When the
// read fails there is nothing to restore, so the timeout is left alone.
class MessageTimeoutScope {
 public:
  MessageTimeoutScope(GenTLProducerAdapter* producer, DEV_HANDLE device, uint32_t timeout_ms)
      : m_producer(producer), m_device(device) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    size_t size = sizeof m_saved;
    if (const int32_t r = m_producer->pDevGetInfo_(m_device, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &type, &m_saved, &size))
      m_producer->ReportFailure(kUploadFunction, "DevGetInfo",
                                "( hDev, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &dataType, &timeout, &size )", r);
    else
      m_read = true;
    if (const int32_t r = m_producer->pTLIZO_DevSetParam_(m_device, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &timeout_ms,
                                                           sizeof timeout_ms))
      m_producer->ReportFailure(kUploadFunction, "TLIZO_DevSetParam",
                                "( hDev, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &timeout, sizeof( timeout ) )", r);
  }
  ~MessageTimeoutScope() { Restore(); }
  MessageTimeoutScope(const MessageTimeoutScope&) = delete;
  MessageTimeoutScope& operator=(const MessageTimeoutScope&) = delete;
  void Restore() {
    if (!m_read) return;
    m_read = false;
    if (const int32_t r = m_producer->pTLIZO_DevSetParam_(m_device, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &m_saved,
                                                           sizeof m_saved))
      m_producer->ReportFailure(kUploadFunction, "TLIZO_DevSetParam",
                                "( hDev, DEVICE_INFO_GVCP_MESSAGE_TIMEOUT, &savedTimeout, sizeof( savedTimeout ) )", r);
  }

 private:
  GenTLProducerAdapter* m_producer;
  DEV_HANDLE m_device;
  uint32_t m_saved = 0;
  bool m_read = false;
};
}  // namespace

std::string BaseNameOfPath(const std::string& path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

TorvikSFlashUpload::TorvikSFlashUpload(TorvikSFlashDevice device) : m_device(std::move(device)) {}

std::string TorvikSFlashUpload::LocalUrl(const std::string& path, size_t fileLength) {
  return FormatString("Local:%s;41280000;%zx", BaseNameOfPath(path).c_str(), fileLength);
}

std::string TorvikSFlashUpload::DownloadUrl(const std::string& path) const {
  return "http://" + m_downloadHost + "/" + FormatString("Frame_Grabber/CameraDescriptions/%s", BaseNameOfPath(path).c_str());
}

TorvikSFlashUpload::Kind TorvikSFlashUpload::KindOf(const std::string& path) {
  const std::string name = Lower(BaseNameOfPath(path));
  auto endsWith = [&](const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
  };
  if (endsWith(".zip") || endsWith(".xml")) return Kind::kDescription;
  if (endsWith(".fpg")) return Kind::kFpga;
  return Kind::kNone;
}

TorvikSFlashUpload::Region TorvikSFlashUpload::RegionOf(Kind kind) {
  if (kind == Kind::kDescription) return {kDescriptionFlash, kDescriptionPages, kDescriptionSaveRegister, 1};
  return {kFpgaFlash, kFpgaPages, kFpgaSaveRegister, kFpgaSaveWord};
}

int TorvikSFlashUpload::Fail(std::string& result, int code, const std::string& text, bool log) {
  result = text;
  if (log && m_device.log) m_device.log->writeError("%s: %s.\n", kUploadFunction, text.c_str());
  return code;
}

int32_t TorvikSFlashUpload::WritePort(uint64_t address, const void* data, size_t size) {
  size_t n = size;
  return m_device.producer->pGCWritePort_(m_device.port, address, data, &n);
}

int32_t TorvikSFlashUpload::ReadPort(uint64_t address, void* data, size_t size) {
  size_t n = size;
  return m_device.producer->pGCReadPort_(m_device.port, address, data, &n);
}

int32_t TorvikSFlashUpload::WriteRegister(uint64_t address, uint32_t value) {
  const uint32_t word = BigEndian(value);
  return WritePort(address, &word, sizeof word);
}

int TorvikSFlashUpload::CheckFirmwareVersion(std::string& result) {
  platform::genapi::CStringPtr version =
      m_device.nodeMap ? m_device.nodeMap->GetNode("DeviceFirmwareVersion") : nullptr;
  if (!version) return Fail(result, kDMR_INTERNAL_ERROR, "ERROR: Failed to establish access to 'DeviceFirmwareVersion' feature");
  if (!platform::genapi::IsReadable(version))
    return Fail(result, kDMR_INTERNAL_ERROR, "ERROR: No read access for 'DeviceFirmwareVersion' feature");
  const std::string text = version->GetValue().c_str();
  int64_t value = 0;
  if (!text.empty() && !ParseVersion(text, value))
    return Fail(result, kDMR_INTERNAL_ERROR,
                FormatString("ERROR: Failed to convert 'DeviceFirmwareVersion' feature to 64 bit integer(string value: %s)",
                       text.c_str()));
  if (!text.empty() && value >= kMinFirmwareVersion) return 0;
  if (!text.empty() && value >= kDeprecatedFirmwareVersion)
    return Fail(result, kDMR_FEATURE_NOT_AVAILABLE,
                FormatString("ERROR: This device supports a deprecated firmware update procedure that this driver does not "
                       "support. Min version required: 010002, version detected: %s",
                       text.c_str()));
  return Fail(result, kDMR_FEATURE_NOT_AVAILABLE,
              FormatString("ERROR: This device does not support firmware updates. Min version required: 010002, version "
                     "detected: %s",
                     text.c_str()));
}

int TorvikSFlashUpload::Upload(const std::string& path, std::string& lastResult) {
  lastResult = "No error";
  std::string result = lastResult;
  int code = 0;
  try {
    GenTLProducerAdapter* producer = m_device.producer;
    if (!producer || !producer->isOwnProducer() || !producer->pTLIZO_DevSetParam_) {
      code = Fail(result, kDMR_FEATURE_NOT_AVAILABLE,
                  FormatString("ERROR: GenTL producer '%s' does not support this feature(custom symbol could not be located)",
                         producer ? producer->libraryPath().c_str() : ""));
    } else if (path.empty()) {
      code = Fail(result, kDMR_FILE_NOT_FOUND, "ERROR: No file selected for uploading");
    } else if (KindOf(path) == Kind::kNone) {
      code = Fail(result, kDMR_INVALID_PARAMETER, "ERROR: Invalid file type selected for uploading");
    } else {
      code = UploadFile(path, result);
    }
  } catch (const Ezo& e) {
    if (m_device.log)
      m_device.log->writeError("%s: ERROR: Failed to upload file (%s(%d)).\n", kUploadFunction, e.message().c_str(),
                               e.code());
    result = FormatString("ERROR: Failed to upload file (%s(%d))", e.message().c_str(), e.code());
    code = kDMR_INTERNAL_ERROR;
  } catch (const platform::genapi::GenericException& e) {
    LogGenApiException(m_device.log, kUploadFunction, __LINE__, e);
    result = FormatString("ERROR: Failed to upload file (GenApi exception: %s)", e.GetDescription());
    code = kDMR_INTERNAL_ERROR;
  }
  lastResult = result;
  return code;
}

int TorvikSFlashUpload::UploadFile(const std::string& path, std::string& result) {
  const Kind kind = KindOf(path);
  std::ifstream file(path, std::ios::binary);
  if (!file) return Fail(result, kDMR_FILE_NOT_FOUND, FormatString("ERROR: Cannot open file %s.", path.c_str()));
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  file.seekg(0, std::ios::beg);
  if (end <= 0)
    return Fail(result, kDMR_FILE_ACCESS_ERROR, FormatString("ERROR: File %s does not contain any data.", path.c_str()));
  const auto length = static_cast<size_t>(end);
  // Checked before anything reaches the camera: a longer file would run past the erased pages, and
  // a URL longer than its register would be cut off without its terminating zero.
  const Region region = RegionOf(kind);
  const size_t capacity = size_t{region.pages} * kFlashPageSize;
  if (length > capacity)
    return Fail(result, kDMR_INVALID_PARAMETER,
                FormatString("ERROR: File %s is too large for its flash region(%zu bytes, at most %zu)", path.c_str(), length,
                       capacity));
  if (kind == Kind::kDescription) {
    for (const std::string& url : {LocalUrl(path, length), DownloadUrl(path)})
      if (url.size() >= kUrlRegisterLength)
        return Fail(result, kDMR_INVALID_PARAMETER,
                    FormatString("ERROR: The URL '%s' does not fit into its register(%zu bytes, at most %u)", url.c_str(),
                           url.size(), kUrlRegisterLength - 1));
  }
  std::vector<uint8_t> data((length + 3) & ~size_t{3}, 0);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length));
  if (static_cast<size_t>(file.gcount()) != length)
    return Fail(result, kDMR_FILE_ACCESS_ERROR,
                FormatString("Failed to read %d bytes from file %s", static_cast<int>(length), path.c_str()), false);
  if (kind == Kind::kFpga)
    if (const int code = CheckFirmwareVersion(result)) return code;
  return FlashAndSave(kind, path, data, length, result);
}

int TorvikSFlashUpload::FlashAndSave(Kind kind, const std::string& path, const std::vector<uint8_t>& data,
                                     size_t fileLength, std::string& result) {
  if (const int32_t r = WriteRegister(kManufacturerModeRegister, kManufacturerAccessCode))
    return Fail(result, kDMR_INTERNAL_ERROR, FormatString("ERROR: Failed to switch to manufacturer mode(%d)", r));
  // Every way out leaves manufacturer mode and puts the message timeout back, so that a failed
  // upload leaves the camera usable.
  bool inManufacturerMode = true;
  int32_t leaveResult = 0;
  auto leaveManufacturerMode = [&]() -> bool {
    if (!inManufacturerMode) return true;
    inManufacturerMode = false;
    if ((leaveResult = WriteRegister(kManufacturerModeRegister, 0)) != 0) {
      if (m_device.log)
        m_device.log->writeError("%s: ERROR: Failed to switch off manufacturer mode(%d).\n", kUploadFunction,
                                 leaveResult);
      return false;
    }
    return true;
  };
  struct Leave {
    std::function<bool()> leave;
    ~Leave() {
      try {
        leave();
      } catch (...) {
      }
    }
  } leaveGuard{leaveManufacturerMode};
  MessageTimeoutScope timeout(m_device.producer, m_device.device, kUploadMessageTimeout_ms);

  const Region region = RegionOf(kind);
  for (uint32_t page = 0; page < region.pages; ++page)
    if (const int32_t r = WriteRegister(kFlashEraseRegister, region.firstPage + page * kFlashPageSize))
      return Fail(result, kDMR_INTERNAL_ERROR, FormatString("ERROR: Failed to erase flash page %u(zero-based)(%d)", page, r));
  if (const int32_t r = WritePort(region.firstPage, data.data(), data.size()))
    return Fail(result, kDMR_INTERNAL_ERROR, FormatString("ERROR: Failed to upload the file to flash(%d)", r));
  std::vector<uint8_t> readBack(data.size(), 0);
  if (const int32_t r = ReadPort(region.firstPage, readBack.data(), readBack.size()))
    return Fail(result, kDMR_INTERNAL_ERROR, FormatString("ERROR: Failed to download the uploaded file for verification(%d)", r));
  if (readBack != data)
    return Fail(result, kDMR_INTERNAL_ERROR,
                "ERROR: The file uploaded file and the file downloaded for verification don't match. Try again");

  if (kind == Kind::kDescription) {
    int code = DoDescriptionFileUpdate(region.saveRegister, BigEndian(region.saveWord), 4, path, fileLength, result);
    if (!leaveManufacturerMode() && code == 0) {
      // Not a success: the text says why.
      code = kDMR_INTERNAL_ERROR;
      result = FormatString("ERROR: Failed to switch off manufacturer mode(%d)", leaveResult);
    }
    timeout.Restore();
    return code;
  }
  timeout.Restore();
  if (m_device.stopErrorListener) m_device.stopErrorListener();
  // The camera restarts with the new image and leaves manufacturer mode by itself; it may not answer.
  inManufacturerMode = false;
  WriteRegister(region.saveRegister, region.saveWord);
  return m_device.waitForDeviceReappearance ? m_device.waitForDeviceReappearance() : 0;
}

int TorvikSFlashUpload::DoDescriptionFileUpdate(uint64_t commandRegister, uint32_t commandValueBigEndian,
                                                size_t commandSize, const std::string& path, size_t fileLength,
                                                std::string& result) {
  if (WriteURLRegister(kFirstUrlRegister, LocalUrl(path, fileLength), result)) return kDMR_INTERNAL_ERROR;
  if (WriteURLRegister(kSecondUrlRegister, DownloadUrl(path), result)) return kDMR_INTERNAL_ERROR;
  if (const int32_t r = WritePort(commandRegister, &commandValueBigEndian, commandSize)) {
    result = FormatString("ERROR: Failed to save the changes applied to flash(%d)", r);
    if (m_device.log) m_device.log->writeError("%s: %s.\n", "zo::CTorvikSFunc::DoDescriptionFileUpdate", result.c_str());
    return kDMR_INTERNAL_ERROR;
  }
  return 0;
}

int TorvikSFlashUpload::WriteURLRegister(uint32_t bootstrapAddress, const std::string& url, std::string& result) {
  // The register keeps a terminating zero; a longer URL is refused rather than cut.
  if (url.size() >= kUrlRegisterLength) {
    result = FormatString("ERROR: The URL '%s' does not fit into its register(%zu bytes, at most %u)", url.c_str(),
                    url.size(), kUrlRegisterLength - 1);
    if (m_device.log) m_device.log->writeError("%s: %s.\n", "zo::CTorvikSFunc::WriteURLRegister", result.c_str());
    return kDMR_INVALID_PARAMETER;
  }
  std::vector<uint8_t> bytes(kUrlRegisterLength, 0);
  std::memcpy(bytes.data(), url.data(), url.size());
  if (const int32_t r = WritePort(kUrlRegisterBase + bootstrapAddress, bytes.data(), bytes.size())) {
    result = FormatString("ERROR: Failed to write URL to device(%d) at address 0x%x.\n", r, bootstrapAddress);
    if (m_device.log) m_device.log->writeError("%s: %s", "zo::CTorvikSFunc::WriteURLRegister", result.c_str());
    return r;
  }
  return 0;
}

}  // namespace zo
