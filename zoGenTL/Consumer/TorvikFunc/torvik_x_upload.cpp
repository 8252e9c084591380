// zo::TorvikXFirmwareUpload: device file, flash write, reset and the wait for the camera's return.
#include "torvik_x_upload.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <fstream>

#include "genicam/genicam_adapter.h"
#include "gentl_errors.h"
#include "gentl_func_helpers.h"
#include "objmodel/objmodel.h"
#include "platform/genapi/dev_file_stream.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

namespace gapi = platform::genapi;

namespace {
constexpr const char kFileUploadFunction[] = "zo::CTorvikXFunc::OnDoFileUpload";
constexpr const char kFirmwareFunction[] = "zo::CTorvikXFunc::OnDoFirmwareUpdate";
constexpr const char kUpdateFunction[] = "zo::CTorvikXFunc::UpdateFirmwareDeviceSpecific";
constexpr int kDMR_INTERNAL_ERROR = -2122;
constexpr int kDMR_FEATURE_NOT_AVAILABLE = -2127;
constexpr int kDMR_FILE_NOT_FOUND = -2129;
constexpr int kDMR_EXECUTION_FAILED = -2136;
constexpr int kDMR_FILE_ACCESS_ERROR = -2143;
constexpr const char kFlashWriteFailed[] = "ERROR: Failed to write firmware to non-volatile memory";
constexpr const char kSuccess[] = "File successfully uploaded to device";


// Feature polling is off while the upload runs; every way out turns it on again at its old interval.
class PollingPause {
 public:
  explicit PollingPause(const TorvikXUploadDevice& device) : m_device(device) {
    if (m_device.pollingInterval) m_interval = m_device.pollingInterval();
    if (m_device.enablePolling) m_device.enablePolling(false);
    if (m_device.setPollingInterval) m_device.setPollingInterval(TorvikXFirmwareUpload::kUploadPollingInterval_ms);
  }
  ~PollingPause() {
    try {
      if (m_device.enablePolling) m_device.enablePolling(true);
      if (m_device.setPollingInterval && m_interval) m_device.setPollingInterval(m_interval);
    } catch (...) {
    }
  }
  PollingPause(const PollingPause&) = delete;
  PollingPause& operator=(const PollingPause&) = delete;

 private:
  const TorvikXUploadDevice& m_device;
  uint32_t m_interval = 0;
};
}  // namespace

TorvikXFirmwareUpload::TorvikXFirmwareUpload(TorvikXUploadDevice device) : m_device(std::move(device)) {}

int TorvikXFirmwareUpload::Fail(const char* function, std::string& result, int code, const std::string& text, bool log) {
  result = text;
  if (log && m_device.log) m_device.log->writeError("%s: %s.\n", function, text.c_str());
  return code;
}

template <typename Body>
int TorvikXFirmwareUpload::Guarded(const char* function, std::string& lastResult, Body&& body) {
  try {
    return body();
  } catch (const Ezo& e) {
    lastResult = FormatString("ERROR: Failed to upload file (%s(%d))", e.message().c_str(), e.code());
    if (m_device.log) m_device.log->writeError("%s(%d): %s.\n", function, __LINE__, lastResult.c_str());
    objmodelSetLastError(kDMR_EXECUTION_FAILED, lastResult.c_str());
    return GCErrorToDriverError(e.code());
  } catch (const gapi::GenericException& e) {
    lastResult = e.GetDescription();
    if (m_device.log) m_device.log->writeError("%s(%d): %s.\n", function, __LINE__, lastResult.c_str());
    objmodelSetLastError(kDMR_INTERNAL_ERROR, lastResult.c_str());
    return kDMR_INTERNAL_ERROR;
  } catch (const std::exception& e) {
    lastResult = FormatString("ERROR: Failed to upload file (STL exception: %s)", e.what());
    if (m_device.log) m_device.log->writeError("%s: ERROR: Failed to upload file (STL exception: %s).\n", function, e.what());
    return kDMR_INTERNAL_ERROR;
  }
}

int TorvikXFirmwareUpload::UploadFile(const std::string& path, std::string& lastResult) {
  lastResult = "No error";
  return Guarded(kFileUploadFunction, lastResult, [&]() -> int {
    if (path.empty()) return Fail(kFileUploadFunction, lastResult, kDMR_FILE_NOT_FOUND, "ERROR: No file selected for uploading");
    std::ifstream file(path, std::ios::binary);
    if (!file)
      return Fail(kFileUploadFunction, lastResult, kDMR_FILE_NOT_FOUND, FormatString("ERROR: Can not open file %s.", path.c_str()));
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end <= 0)
      return Fail(kFileUploadFunction, lastResult, kDMR_FILE_ACCESS_ERROR,
                  FormatString("ERROR: File %s does not contain any data.", path.c_str()));
    std::vector<uint8_t> data(static_cast<size_t>(end));
    file.read(reinterpret_cast<char*>(data.data()), end);
    if (file.gcount() != end)
      return Fail(kFileUploadFunction, lastResult, kDMR_FILE_ACCESS_ERROR,
                  FormatString("Failed to read %d bytes from file %s", static_cast<int>(end), path.c_str()), false);
    return UpdateFirmwareDeviceSpecific(data.data(), data.size(), false, lastResult);
  });
}

int TorvikXFirmwareUpload::UpdateFirmware(const std::vector<uint8_t>& data, std::string& lastResult) {
  lastResult = "No error";
  return Guarded(kFirmwareFunction, lastResult, [&]() -> int {
    if (data.empty()) return Fail(kFirmwareFunction, lastResult, kDMR_FILE_ACCESS_ERROR, "ERROR: Transfer buffer is empty");
    return UpdateFirmwareDeviceSpecific(data.data(), data.size(), true, lastResult);
  });
}

int TorvikXFirmwareUpload::UpdateFirmwareDeviceSpecific(const uint8_t* data, size_t length, bool reset,
                                                        std::string& lastResult) {
  const PollingPause pause(m_device);
  if (const int code = WriteDeviceFile(data, length, lastResult)) return code;
  if (const int code = StoreInFlash(lastResult)) return code;
  if (reset)
    if (const int code = ResetDevice(lastResult)) return code;
  lastResult = kSuccess;
  return 0;
}

// The stream is closed on every path; a refusal of the device while it opens, writes or flushes its
// last bytes counts as a failed upload.
int TorvikXFirmwareUpload::WriteDeviceFile(const uint8_t* data, size_t length, std::string& result) {
  gapi::ODevFileStream stream;
  try {
    stream.open(m_device.nodeMap, "DeviceFirmware", std::ios_base::out | std::ios_base::trunc);
  } catch (...) {
    stream.setstate(std::ios_base::failbit);
  }
  if (!stream.is_open() || stream.fail())
    return Fail(kUpdateFunction, result, kDMR_FILE_ACCESS_ERROR, "ERROR: Cannot open file on device");
  stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  stream.flush();
  bool ok = !stream.fail();
  try {
    stream.close();
    ok = ok && !stream.fail();
  } catch (...) {
    ok = false;
  }
  return ok ? 0 : Fail(kUpdateFunction, result, kDMR_FILE_ACCESS_ERROR, "ERROR: Failed to upload file to device");
}

int TorvikXFirmwareUpload::StoreInFlash(std::string& result) {
  try {
    gapi::CEnumerationPtr selector = m_device.nodeMap->GetNode("FileOperationSelector");
    gapi::CCommandPtr execute = m_device.nodeMap->GetNode("FileOperationExecute");
    if (!selector || !execute) return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED, kFlashWriteFailed);
    selector->FromString("ZoFlashWrite");
    if (!GenICamAdapter::ExecuteCommandAndWait(execute, kFlashWritePolls, kFlashWritePollSleep_ms))
      return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED, kFlashWriteFailed);
    // A flash write the camera reports as failed is not a stored firmware.
    gapi::CEnumerationPtr status = m_device.nodeMap->GetNode("FileOperationStatus");
    if (status && gapi::IsReadable(status) && std::string(status->ToString().c_str()) != "Success")
      return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED, kFlashWriteFailed);
    return 0;
  } catch (const Ezo& e) {
    result = kFlashWriteFailed;
    if (m_device.log)
      m_device.log->writeError("%s: %s(%s(%d)).\n", kUpdateFunction, kFlashWriteFailed, e.message().c_str(), e.code());
    return kDMR_EXECUTION_FAILED;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(m_device.log, kUpdateFunction, __LINE__, e);
    return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED, kFlashWriteFailed);
  }
}

int TorvikXFirmwareUpload::ResetDevice(std::string& result) {
  gapi::CCommandPtr reset = m_device.nodeMap->GetNode("DeviceReset");
  if (!reset || !gapi::IsImplemented(reset)) {
    result = "ERROR: DeviceReset node is invalid. Please disconnect the device from the power supply now and close the "
             "driver";
    if (m_device.log) m_device.log->writeError("%s: %s\n", kUpdateFunction, result.c_str());
    return kDMR_FEATURE_NOT_AVAILABLE;
  }
  constexpr const char kResetFailed[] = "ERROR: Failed to reset device";
  try {
    if (m_device.stopErrorListener) m_device.stopErrorListener();
    if (!GenICamAdapter::ExecuteCommandAndWait(reset, kResetPolls, kResetPollSleep_ms))
      return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED,
                  "ERROR: Failed to reset the device. Please disconnect the device from the power supply now and close "
                  "the driver");
  } catch (const Ezo& e) {
    result = kResetFailed;
    if (m_device.log) m_device.log->writeError("%s: %s(%s(%d)).\n", kUpdateFunction, kResetFailed, e.message().c_str(), e.code());
    return kDMR_EXECUTION_FAILED;
  } catch (const gapi::GenericException& e) {
    LogGenApiException(m_device.log, kUpdateFunction, __LINE__, e);
    return Fail(kUpdateFunction, result, kDMR_EXECUTION_FAILED, kResetFailed);
  }
  const int back = m_device.waitForDeviceReappearance ? m_device.waitForDeviceReappearance() : 0;
  if (back != 0) {
    result = FormatString("ERROR: Failed to apply firmware update(%d).\n", back);
    return back;
  }
  return 0;
}

}  // namespace zo
