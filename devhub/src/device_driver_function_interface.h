// The driver methods and lists of one open device, bound by name, and the routines that call them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devhub/dmr_types.h"

namespace zo {

namespace devhub {
class RequestAccess;
}

// Bound once when the device opens and never re-bound; a component the driver lacks stays -1.
// Not thread-safe to build; the call routines are reentrant (the driver serialises what it must).
class DeviceDriverFunctionInterface {
 public:
  // Binds the components below hDrv; a failure is logged and leaves the rest unbound.
  explicit DeviceDriverFunctionInterface(HDRV hDrv);
  ~DeviceDriverFunctionInterface();
  DeviceDriverFunctionInterface(const DeviceDriverFunctionInterface&) = delete;
  DeviceDriverFunctionInterface& operator=(const DeviceDriverFunctionInterface&) = delete;

  HOBJ m_hCameraDescriptions = -1;
  HDRV m_hDrv = -1;
  HOBJ m_hDeviceSpecificData = -1;
  HOBJ m_hAcquisitionStart = -1;
  HOBJ m_hAcquisitionStop = -1;
  HOBJ m_hCreateRequestControl = -1;
  HOBJ m_hCreateSetting = -1;
  HOBJ m_hImageRequestConfigure = -1;
  HOBJ m_hImageRequestResultQueueElementCount = -1;
  HOBJ m_hImageRequestReset = -1;
  HOBJ m_hImageRequestSingle = -1;
  HOBJ m_hImageRequestUnlock = -1;
  HOBJ m_hImageRequestWaitFor = -1;
  HOBJ m_hLoadSettings = -1;
  HOBJ m_hLoadSettingsFromDefault = -1;
  HOBJ m_hSaveSettings = -1;
  HOBJ m_hSaveSettingsToDefault = -1;
  HOBJ m_hSaveSystemToDefault = -1;
  HOBJ m_hIOUpdate = -1;
  HOBJ m_hRequests = -1;
  std::vector<HOBJ> m_rtcPrograms;
  // One record cache per request, index = request number; see getRequestRecordHolders.
  std::vector<std::unique_ptr<devhub::RequestAccess>> m_requestRecords;

 private:
  void bind();
};

// The call routines. Those that test the handle first answer DMR_FEATURE_NOT_AVAILABLE with
// "Requested function is not available" for a handle that is no method; a failing method call
// raises the object model's exception. CallDriverMethod also sets the last error for a non-zero
// result ("Calling function '<name>' returned <result>").
int CallDriverMethod(HOBJ hMethod);
int CallDriverMethodInt(HOBJ hMethod, int value);
int CallDriverMethodIntInt(HOBJ hMethod, int value1, int value2);
int CallDriverMethodString(HOBJ hMethod, const std::string& value);
int CallDriverMethodStringIntInt(HOBJ hMethod, const std::string& value, int value1, int value2);
// The number of parameters a method's name gives ("Name@iss": two); 0 for a handle that is no method.
int signatureParameterCount(HOBJ hMethod);
// Calls without the handle test; pCreated (when given) receives the handle the method wrote, -1
// when its signature has no handle parameter.
int callCreateMethod(HOBJ hMethod, const std::string& name, const std::string& parentName, HOBJ* pCreated);

// Calls a method of one of the driver's camera descriptions, with a text parameter when given.
int callCameraDescriptionMethod(const DeviceDriverFunctionInterface& functions, HOBJ hDescription,
                                const std::string& methodName, const std::string* parameter);
// Calls a method of one of the driver's real-time controller programs.
int callRTCtrProgramMethod(const DeviceDriverFunctionInterface& functions, const std::string& methodName,
                           HOBJ hProgram);
// Calls "Update@v" of the I/O subsystem when the driver has one.
void updateDigitalInputs(const DeviceDriverFunctionInterface& functions);
// Brings m_requestRecords in step with the driver's current request count and returns it. Call
// with the open device's lock held.
std::vector<std::unique_ptr<devhub::RequestAccess>>& getRequestRecordHolders(DeviceDriverFunctionInterface& functions);

}  // namespace zo
