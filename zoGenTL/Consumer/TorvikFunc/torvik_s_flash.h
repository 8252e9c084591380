// zo::TorvikSFlashUpload: a description file or an FPGA image into the flash of a Torvik S camera
// through its remote device port, and the description-file URL registers of that flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gentl/gentl.h"
#include "platform/genapi/interfaces.h"

namespace zo {

class GenTLProducerAdapter;
class LogMsgWriter;

// What the upload needs of its open device. The callbacks come from the function object.
struct TorvikSFlashDevice {
  GenTLProducerAdapter* producer = nullptr;
  DEV_HANDLE device = nullptr;
  PORT_HANDLE port = nullptr;  // the remote device port
  platform::genapi::INodeMap* nodeMap = nullptr;
  LogMsgWriter* log = nullptr;
  std::function<void()> stopErrorListener;
  std::function<int()> waitForDeviceReappearance;  // 0, or -2134 when the camera does not come back
};

// Runs on the thread that calls the "DoFileUpload@i" method; not thread-safe.
class TorvikSFlashUpload {
 public:
  // Words the camera firmware expects.
  static constexpr uint32_t kManufacturerModeRegister = 0xB6054010;
  static constexpr uint32_t kManufacturerAccessCode = 0x7A6F4D46;
  static constexpr uint32_t kFlashEraseRegister = 0xB000006C;
  static constexpr uint32_t kDescriptionSaveRegister = 0xB0000070;
  static constexpr uint32_t kFpgaSaveRegister = 0xB0000080;
  static constexpr uint32_t kFpgaSaveWord = 0x0000F9A5;
  static constexpr uint32_t kUrlRegisterBase = 0xB0000000;
  static constexpr uint32_t kFirstUrlRegister = 0x0200;
  static constexpr uint32_t kSecondUrlRegister = 0x0400;
  static constexpr uint32_t kUrlRegisterLength = 512;
  static constexpr uint32_t kFlashPageSize = 0x20000;
  static constexpr uint32_t kDescriptionFlash = 0x41280000;
  static constexpr uint32_t kDescriptionPages = 3;
  static constexpr uint32_t kFpgaFlash = 0x41300000;
  static constexpr uint32_t kFpgaPages = 24;
  static constexpr uint32_t kUploadMessageTimeout_ms = 5000;
  // The description-file download server written into the second URL register.
  static const char* DefaultDownloadHost() { return "www.ostrand.example"; }

  explicit TorvikSFlashUpload(TorvikSFlashDevice device);
  void SetDownloadHost(std::string host) { m_downloadHost = std::move(host); }

  // The whole upload of the file at path; lastResult gets "No error" or the failure's text.
  int Upload(const std::string& path, std::string& lastResult);
  int DoDescriptionFileUpdate(uint64_t commandRegister, uint32_t commandValueBigEndian, size_t commandSize,
                              const std::string& path, size_t fileLength, std::string& result);
  int WriteURLRegister(uint32_t bootstrapAddress, const std::string& url, std::string& result);

  // The two URLs of a description file.
  static std::string LocalUrl(const std::string& path, size_t fileLength);
  std::string DownloadUrl(const std::string& path) const;

 private:
  enum class Kind { kNone, kDescription, kFpga };
  struct Region {
    uint32_t firstPage;
    uint32_t pages;
    uint32_t saveRegister;
    uint32_t saveWord;
  };
  static Kind KindOf(const std::string& path);
  static Region RegionOf(Kind kind);
  int CheckFirmwareVersion(std::string& result);
  int UploadFile(const std::string& path, std::string& result);
  int32_t WriteRegister(uint64_t address, uint32_t value);
  int32_t WritePort(uint64_t address, const void* data, size_t size);
  int32_t ReadPort(uint64_t address, void* data, size_t size);
  int Fail(std::string& result, int code, const std::string& text, bool log = true);
  int FlashAndSave(Kind kind, const std::string& path, const std::vector<uint8_t>& data, size_t fileLength,
                   std::string& result);

  TorvikSFlashDevice m_device;
  std::string m_downloadHost = DefaultDownloadHost();
};

// The base name of a path: after the last '/' or '\'; the whole text without one.
std::string BaseNameOfPath(const std::string& path);

}  // namespace zo
