// zo::TorvikXFirmwareUpload: a file or a firmware image into a Torvik X camera through its device
// file "DeviceFirmware", stored by the file operation "ZoFlashWrite", with a reset for firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/genapi/interfaces.h"

namespace zo {

class LogMsgWriter;

// What the upload needs of its open device; the callbacks come from the function object.
struct TorvikXUploadDevice {
  platform::genapi::INodeMap* nodeMap = nullptr;
  LogMsgWriter* log = nullptr;
  // The GenICam adapter's feature polling.
  std::function<uint32_t()> pollingInterval;
  std::function<void(bool)> enablePolling;
  std::function<void(uint32_t)> setPollingInterval;
  std::function<void()> stopErrorListener;
  std::function<int()> waitForDeviceReappearance;  // 0, or -2134 when the camera does not come back
};

// Runs on the thread that calls the "DoFileUpload@i" or "DoFirmwareUpdate@i" method; not thread-safe.
class TorvikXFirmwareUpload {
 public:
  static constexpr uint32_t kFlashWritePolls = 30;
  static constexpr uint32_t kFlashWritePollSleep_ms = 3000;
  static constexpr uint32_t kResetPolls = 5;
  static constexpr uint32_t kResetPollSleep_ms = 100;
  static constexpr uint32_t kUploadPollingInterval_ms = 200;

  explicit TorvikXFirmwareUpload(TorvikXUploadDevice device);

  // "DoFileUpload@i": the file at path, stored without a reset.
  int UploadFile(const std::string& path, std::string& lastResult);
  // "DoFirmwareUpdate@i": the transfer buffer's bytes, stored and started with a reset.
  int UpdateFirmware(const std::vector<uint8_t>& data, std::string& lastResult);
  int UpdateFirmwareDeviceSpecific(const uint8_t* data, size_t length, bool reset, std::string& lastResult);

 private:
  template <typename Body>
  int Guarded(const char* function, std::string& lastResult, Body&& body);
  int WriteDeviceFile(const uint8_t* data, size_t length, std::string& result);
  int StoreInFlash(std::string& result);
  int ResetDevice(std::string& result);
  int Fail(const char* function, std::string& result, int code, const std::string& text, bool log = true);

  TorvikXUploadDevice m_device;
};

}  // namespace zo
