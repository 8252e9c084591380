// The driver methods and lists of one open device, bound by name.
#include "device_driver_function_interface.h"

#include <cstdio>

#include "component_search.h"
#include "devhub/dmr_errors.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "objmodel/objmodel.h"
#include "request_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"

namespace zo {

using devhub::findComponent;
using devhub::isValidHandle;

namespace {

// Looks up a driver's methods and lists by name when a device is opened, keeps their handles, and
// calls them later through those handles. The call routines pack C++ values into UParam arrays and
// funnel into call or callTested, which tell a failure of the call itself (an exception) from the
// method's own result (the return value). Binding must come first, since the routines that take a
// DeviceDriverFunctionInterface work from the handles it stored. The request records are the one
// part that changes later, following the driver's request count.
struct BoundMethod {
  const char* name;
  HOBJ DeviceDriverFunctionInterface::*member;
};

using DDFI = DeviceDriverFunctionInterface;
// The text after '@' is part of the component's name, so a name here must match the driver's
// signature exactly or the member ends up without a method.
constexpr BoundMethod kMethods[] = {
    {"AcquisitionStart@i", &DDFI::m_hAcquisitionStart},
    {"AcquisitionStop@i", &DDFI::m_hAcquisitionStop},
    {"CreateRequestControl@iss", &DDFI::m_hCreateRequestControl},
    {"CreateSetting@iss", &DDFI::m_hCreateSetting},
    {"ImageRequestConfigure@ii", &DDFI::m_hImageRequestConfigure},
    {"ImageRequestResultQueueElementCount@ii", &DDFI::m_hImageRequestResultQueueElementCount},
    {"ImageRequestReset@iii", &DDFI::m_hImageRequestReset},
    {"ImageRequestSingle@ii", &DDFI::m_hImageRequestSingle},
    {"ImageRequestUnlock@ii", &DDFI::m_hImageRequestUnlock},
    {"ImageRequestWaitFor@iii", &DDFI::m_hImageRequestWaitFor},
    {"LoadSettings@isii", &DDFI::m_hLoadSettings},
    {"LoadSettingsFromDefault@i", &DDFI::m_hLoadSettingsFromDefault},
    {"SaveSettings@isii", &DDFI::m_hSaveSettings},
    {"SaveSettingsToDefault@i", &DDFI::m_hSaveSettingsToDefault},
    {"SaveSystemToDefault@i", &DDFI::m_hSaveSystemToDefault},
};

constexpr int kAnyDepth = -1;

bool isList(HOBJ component) {
  return isValidHandle(component) && (devhub::componentType(component) & ctList) == ctList;
}

UParam intParam(int value) {
  UParam p{};
  p.type = ptInt;
  p.value.intVal = value;
  return p;
}

// The parameter borrows the string's buffer instead of copying it, so the string must outlive the
// call that uses the parameter. The const_cast is there only because the field is a non-const
// pointer.
UParam textParam(const std::string& text) {
  UParam p{};
  p.type = ptString;
  p.value.pStr = const_cast<char*>(text.c_str());
  return p;
}

int featureNotAvailable(const char* text) {
  devhub::SetLastError(DMR_FEATURE_NOT_AVAILABLE, text);
  return DMR_FEATURE_NOT_AVAILABLE;
}

// False (with the last error set) when hMethod is no method.
bool testHandle(HOBJ hMethod) {
  if (hMethod == -1 || !isValidHandle(hMethod)) return false;
  return (devhub::componentType(hMethod) & ctMeth) == ctMeth;
}

// Returns what the method itself returned; a call that could not be carried out raises an
// exception instead. It does not check the handle, so callers either test it first or accept the
// exception.
int call(HOBJ hMethod, UParam* params, int count) {
  int64_t result = 0;
  const int code = zoMethCall(hMethod, params, count, &result, 0);
  if (code != 0) RaiseObjectModelException(code, std::string(), GetLastErrorText());
  return int(result);
}

// The object model refuses a call of anything that is no method without running it, so the handle is
// looked at only when the call failed: a bound method costs no extra lookups per call.
int callTested(HOBJ hMethod, UParam* params, int count) {
  if (hMethod == -1) return featureNotAvailable("Requested function is not available");
  int64_t result = 0;
  const int code = zoMethCall(hMethod, params, count, &result, 0);
  if (code == 0) return int(result);
  // Fetched before testHandle, whose own object model calls could replace the text of the failure
  // being reported.
  const std::string text = GetLastErrorText();
  if (!testHandle(hMethod)) return featureNotAvailable("Requested function is not available");
  RaiseObjectModelException(code, std::string(), text);
}

}  // namespace

DeviceDriverFunctionInterface::DeviceDriverFunctionInterface(HDRV hDrv) : m_hDrv(hDrv) {
  try {
    bind();
  } catch (const Ezo& e) {
    // The exception stops here, so construction succeeds even for a driver without the expected
    // lists. Handles not yet reached by bind keep -1, and calls through them answer that the
    // function is not available.
    devhub::Log().writeError("%s: exception: %s(%d)\n",
                             "zo::DeviceDriverFunctionInterface::DeviceDriverFunctionInterface",
                             e.message().c_str(), e.code());
  }
}

DeviceDriverFunctionInterface::~DeviceDriverFunctionInterface() = default;

void DeviceDriverFunctionInterface::bind() {
  const HOBJ methods = devhub::driverHandleByPath(m_hDrv, "Methods");
  // Without the method list nothing else is bound, not even the requests, because the exception
  // leaves bind at once.
  if (methods == -1) ComponentRef(m_hDrv).raiseException(PROPHANDLING_COMPONENT_NOT_FOUND);
  for (const BoundMethod& method : kMethods)
    this->*method.member = findComponent(methods, method.name, kAnyDepth);
  m_hRequests = devhub::driverHandleByPath(m_hDrv, "ImagingSubsystem/Requests");
  // The I/O part is optional: when the list is absent, the update handle stays -1 and the program
  // vector stays empty, and binding carries on with the next component.
  const HOBJ ioList = findComponent(m_hDrv, "IOSubSystem", 2);
  if (isList(ioList)) {
    m_hIOUpdate = findComponent(ioList, "Update@v", kAnyDepth);
    const HOBJ programs = findComponent(ioList, "HardwareRealTimeController", kAnyDepth);
    if (isList(programs)) {
      // Collects the programs in list order. callRTCtrProgramMethod accepts only handles stored
      // here, so this loop decides which programs can be called.
      for (HOBJ p = ComponentRef(programs).firstChild(); p != -1 && isValidHandle(p);
           p = devhub::nextSibling(p)) {
        m_rtcPrograms.push_back(p);
      }
    }
  }
  m_hDeviceSpecificData = findComponent(m_hDrv, "DeviceSpecificData", 2);
  m_hCameraDescriptions = findComponent(m_hDrv, "CameraDescriptions", 2);
}

int CallDriverMethod(HOBJ hMethod) {
  const int result = callTested(hMethod, nullptr, 0);
  // The handle is tested again because callTested also returns a non-zero code for something that
  // is no method. In that case its last error must stay, and there is no method name to put in the
  // text.
  if (result != 0 && testHandle(hMethod)) {
    char text[512];
    std::snprintf(text, sizeof text, "Calling function '%s' returned %d",
                  ComponentRef(hMethod).name().c_str(), result);
    devhub::SetLastError(result, text);
  }
  return result;
}

int CallDriverMethodInt(HOBJ hMethod, int value) {
  UParam params[] = {intParam(value)};
  return callTested(hMethod, params, 1);
}

int CallDriverMethodIntInt(HOBJ hMethod, int value1, int value2) {
  UParam params[] = {intParam(value1), intParam(value2)};
  return callTested(hMethod, params, 2);
}

int CallDriverMethodString(HOBJ hMethod, const std::string& value) {
  UParam params[] = {textParam(value)};
  return callTested(hMethod, params, 1);
}

int CallDriverMethodStringIntInt(HOBJ hMethod, const std::string& value, int value1, int value2) {
  UParam params[] = {textParam(value), intParam(value1), intParam(value2)};
  return callTested(hMethod, params, 3);
}

// The number of parameters in a method's name ("Name@iss": two); 0 for a handle that is no method.
int signatureParameterCount(HOBJ hMethod) {
  if (!devhub::isMethod(hMethod)) return 0;
  const std::string name = ComponentRef(hMethod).name();
  const size_t at = name.rfind('@');
  // Skips the '@' and the first letter after it. For "CreateSetting@iss" the '@' is at 13 and the
  // size is 17, giving 17 - 13 - 2 = 2; "Update@v" gives 0. The size test keeps a name that ends
  // in '@' from wrapping below zero.
  return at == std::string::npos || name.size() < at + 2 ? 0 : int(name.size() - at - 2);
}

int callCreateMethod(HOBJ hMethod, const std::string& name, const std::string& parentName, HOBJ* pCreated) {
  UParam params[] = {textParam(name), textParam(parentName), {}};
  params[2].type = ptHandle;
  // Preset to -1 so that a method called with only two parameters, which cannot write a handle,
  // yields -1 to the caller.
  params[2].value.hObj = -1;
  // The object model holds a call to the signature's parameter count: "@iss" takes no handle.
  const int count = signatureParameterCount(hMethod) >= 3 ? 3 : 2;
  const int result = call(hMethod, params, count);
  // On a non-zero result the caller's variable is left as it was.
  if (result == 0 && pCreated) *pCreated = params[2].value.hObj;
  return result;
}

int callCameraDescriptionMethod(const DeviceDriverFunctionInterface& functions, HOBJ hDescription,
                                const std::string& methodName, const std::string* parameter) {
  if (!isValidHandle(functions.m_hCameraDescriptions)) {
    return featureNotAvailable("Camera descriptions are not supported by this device");
  }
  const HOBJ first = ComponentRef(functions.m_hCameraDescriptions).firstChild();
  // Uses the caller's handle as a position to get the handle this list has there. Only if the two
  // are equal does the description belong to this device's list; a valid handle from another list
  // fails the comparison below.
  const HOBJ expected = devhub::handleInList(first, unsigned(hDescription));
  if (hDescription == -1 || first == -1 || !isValidHandle(hDescription) || !isValidHandle(expected) ||
      hDescription != expected) {
    char text[128];
    std::snprintf(text, sizeof text, "The provided handle(0x%08x) does NOT reference a camera description",
                  unsigned(hDescription));
    devhub::SetLastError(DMR_CAMERA_DESCRIPTION_INVALID, text);
    return DMR_CAMERA_DESCRIPTION_INVALID;
  }
  // Searched anew in the given description on each call, as the method belongs to one description
  // and is not among the bound handles.
  const HOBJ method = findComponent(hDescription, methodName, 0);
  return parameter ? CallDriverMethodString(method, *parameter) : CallDriverMethod(method);
}

int callRTCtrProgramMethod(const DeviceDriverFunctionInterface& functions, const std::string& methodName,
                           HOBJ hProgram) {
  // Compares against the programs stored at binding, so a handle from elsewhere is refused before
  // any method is looked up.
  for (HOBJ program : functions.m_rtcPrograms) {
    if (program != hProgram) continue;
    return CallDriverMethod(findComponent(program, methodName, 0));
  }
  char text[64];
  std::snprintf(text, sizeof text, "Invalid RTC handle(0x%08x)", unsigned(hProgram));
  devhub::SetLastError(DEV_INVALID_RTC_NUMBER, text);
  return DEV_INVALID_RTC_NUMBER;
}

void updateDigitalInputs(const DeviceDriverFunctionInterface& functions) {
  if (devhub::isMethod(functions.m_hIOUpdate)) call(functions.m_hIOUpdate, nullptr, 0);
}

std::vector<std::unique_ptr<devhub::RequestAccess>>& getRequestRecordHolders(DeviceDriverFunctionInterface& functions) {
  auto& records = functions.m_requestRecords;
  size_t count = 0;
  HOBJ first = -1;
  if (functions.m_hRequests != -1) {
    UParam out{};
    const int code = zoCompGetParam(functions.m_hRequests, cpElementCount, nullptr, 0, &out, 1, 0);
    if (code != 0) ComponentRef(functions.m_hRequests).raiseException(code);
    count = out.value.uintVal;
    // The list is walked only when records must be added; with an unchanged or smaller count the
    // first child is not needed.
    if (count > records.size()) first = ComponentRef(functions.m_hRequests).firstChild();
  }
  // Existing records are kept and only the missing tail is added: with 4 records and a count of 6,
  // records 4 and 5 are created. A request without a valid handle still gets a record, holding -1,
  // so that index and request number stay equal.
  while (records.size() < count) {
    const HOBJ request = devhub::handleInList(first, unsigned(records.size()));
    records.push_back(std::make_unique<devhub::RequestAccess>(isValidHandle(request) ? request : -1));
  }
  // Drops the records past a reduced count: going from 6 to 3 destroys records 3 to 5, so
  // references to them must not be kept across calls. Without a request list the count is 0 and
  // the vector is emptied.
  records.resize(count);
  return records;
}

}  // namespace zo
