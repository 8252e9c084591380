// The exports that store a finished request: as an image file and as a frame of a video stream.
#include <cstdint>
#include <memory>

#include "active_device_data.h"
#include "devhub/devhub.h"
#include "devhub_state.h"
#include "device_driver_function_interface.h"
#include "export_guard.h"
#include "request_access.h"
#include "request_frame.h"
#include "support/exceptions.h"
#include "support/sync.h"

namespace zo::devhub {

namespace {

// A request's description, released (and counted) as DMR_ReleaseImageRequestBufferDesc does.
struct DescriptionHolder {
  ImageBuffer* record = nullptr;
  DescriptionHolder() = default;
  DescriptionHolder(const DescriptionHolder&) = delete;
  DescriptionHolder& operator=(const DescriptionHolder&) = delete;
  ~DescriptionHolder() {
    if (record) DMR_ReleaseImageRequestBufferDesc(&record);
  }
};

// The request's 64-bit time stamp; INT64_MIN when it cannot be read.
int64_t timeStampOf(RequestAccess& access) {
  try {
    return access.info().GetTimeStamp_us();
  } catch (const Ezo&) {
    return INT64_MIN;
  }
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

extern "C" DEVHUB_API int DMR_ImageRequestSave(HDRV hDrv, int requestNr, const char* pFileName, int format) {
  const ExportCall call(__func__);
  DescriptionHolder description;
  if (const int code = DMR_GetImageRequestBuffer(hDrv, requestNr, &description.record)) return code;
  return DMR_SaveImageBuffer(description.record, pFileName, format);
}

extern "C" DEVHUB_API int DMR_ImageRequestSaveToVideoStream(HDRV hDrv, int requestNr, HVIDEOSTREAM hVideoStream) {
  const ExportCall call(__func__);
  const std::shared_ptr<ActiveDeviceData> device = findActiveDevice(hDrv);
  if (!device) return DeviceNotOpen(hDrv);
  DescriptionHolder description;
  if (const int code = DMR_GetImageRequestBuffer(hDrv, requestNr, &description.record)) return code;
  return RunGuarded(__func__, [&] {
    zo::CCriticalSectionLocker lock(device->m_lock);
    auto& records = zo::getRequestRecordHolders(device->m_functions);
    if (requestNr < 0 || size_t(requestNr) >= records.size()) invalidRequestNumber(requestNr, records.size());
    const int64_t timeStamp = timeStampOf(*records[size_t(requestNr)]);
    return DMR_SaveImageBufferToVideoStream(hVideoStream, description.record, timeStamp);
  });
}
