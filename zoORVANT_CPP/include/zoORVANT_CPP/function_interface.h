// The request-handling face of an open device: the request cache, the capture-buffer layout query
// and the device manager's request, acquisition and setting functions.
#pragma once

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devhub/devhub.h"
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/detail/shared_record.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/request.h"

namespace zoORVANT::duzudav {

// Made by the application to let the function interface build its own Request subclasses.
class RequestFactory {
 public:
  virtual ~RequestFactory() = default;
  // A new request for the number (-1: the current buffer layout). The caller takes ownership.
  virtual Request* createRequest(Device* pDev, int requestNr) = 0;
};

// What every copy of one FunctionInterface shares.
struct FunctionInterfaceSharedData {
  FunctionInterfaceSharedData(Device* pDev, RequestFactory* factory)
      : pDevice(pDev), pRequestFactory(factory) {}
  FunctionInterfaceSharedData(const FunctionInterfaceSharedData&) = delete;
  FunctionInterfaceSharedData& operator=(const FunctionInterfaceSharedData&) = delete;
  // Requests go first, then the settings created in process memory, last one first.
  ~FunctionInterfaceSharedData() {
    requests.clear();
    currentRequestLayout.reset();
    for (auto it = createdSettings.rbegin(); it != createdSettings.rend(); ++it) {
      DMR_DeleteSetting(it->c_str(), 0x4000, 1);
    }
  }

  ComponentList requestList;
  ComponentList requestControlList;
  std::vector<std::string> settingNames;           // names in the setting list at its last change
  std::vector<std::unique_ptr<Request>> requests;  // index = request number
  std::unique_ptr<Request> currentRequestLayout;   // null without "CurrentRequestLayout"
  std::vector<std::string> requestControlNames;
  unsigned int settingListChangedCounter = 0;
  unsigned int requestControlListChangedCounter = 0;
  std::deque<std::string> createdSettings;
  Device* pDevice;
  RequestFactory* pRequestFactory;  // not owned, may be null
  PropertyI requestCount;
  PropertyI captureBufferAlignment;
  ComponentList settingList;
  int refCount = 1;
};

// Copies share one record; the last one frees the cached requests. Never closes the device. Bound
// to one thread at a time.
class FunctionInterface {
 public:
  explicit FunctionInterface(Device* pDev, RequestFactory* pRequestFactory = nullptr)
      : m_pData(new FunctionInterfaceSharedData(
            &detail::requireDevice(pDev, "zoORVANT::duzudav::FunctionInterface::FunctionInterface", __LINE__),
            pRequestFactory)) {
    pDev->open();
    m_pData->settingList = ComponentList(DeviceComponentLocator(pDev, dmltSetting).searchbase());
    m_pData->requestList = ComponentList(DeviceComponentLocator(pDev, dmltRequests).searchbase());
    m_pData->requestControlList =
        ComponentList(DeviceComponentLocator(pDev, dmltImageRequestCtrl).searchbase());
    DeviceComponentLocator(pDev, dmltSystem).bindComponent(m_pData->requestCount, "RequestCount");
    const DeviceComponentLocator info(pDev, dmltInfo);
    info.bindComponent(m_pData->captureBufferAlignment, "CaptureBufferAlignment");
    updateRequests();
    if (info.findComponent("CurrentRequestLayout") != INVALID_ID)
      m_pData->currentRequestLayout = createRequest(-1);
  }
  virtual ~FunctionInterface() = default;

  // Brings the request cache to the size of the driver's request list; requests are numbered by position.
  void updateRequests() const {
    auto& requests = m_pData->requests;
    const unsigned int count = m_pData->requestList.size();
    if (count < requests.size()) {
      requests.resize(count);
      return;
    }
    if (count == requests.size()) return;
    Component entry = m_pData->requestList.firstChild();
    for (std::size_t i = 0; i < requests.size() && entry.isValid(); ++i) ++entry;
    for (; entry.isValid(); ++entry) requests.push_back(createRequest(static_cast<int>(requests.size())));
  }
  // The up-to-date request for the number; rebuilt when the driver has replaced its list.
  Request* getRequest(int requestNr) const {
    updateRequests();
    auto& requests = m_pData->requests;
    if (requestNr < 0 || static_cast<std::size_t>(requestNr) >= requests.size()) {
      throw std::out_of_range("invalid vector subscript");
    }
    std::unique_ptr<Request>& cached = requests[static_cast<std::size_t>(requestNr)];
    if (!isBoundToItsList(*cached)) cached = createRequest(requestNr);
    return cached.get();
  }
  bool isRequestNrValid(int requestNr) const {
    if (requestNr < 0) return false;
    if (static_cast<std::size_t>(requestNr) < m_pData->requests.size()) return true;
    updateRequests();
    return static_cast<std::size_t>(requestNr) < m_pData->requests.size();
  }
  // The number of cached requests.
  unsigned int getRequestCount() const { return static_cast<unsigned int>(m_pData->requests.size()); }

  // Lets the driver describe the next capture's buffer in the current-layout request. Returns the
  // request call's result, or -2133 (DMR_NEWER_LIBRARY_REQUIRED) for a driver without that request.
  int queryCaptureBufferLayout(const ImageRequestControl& control, Request** ppRequest,
                               int* pAlignment) const {
    int result = DMR_NO_ERROR;
    if (ppRequest) {
      if (!m_pData->currentRequestLayout) return DMR_NEWER_LIBRARY_REQUIRED;
      const TImageRequestControlMode previous = control.mode.read();
      const bool changeMode = previous != ircmUpdateBufferLayout;
      if (changeMode) control.mode.write(ircmUpdateBufferLayout);
      result = DMR_ImageRequestSingle(driverHandle(), controlNumber(control), nullptr);
      if (changeMode) control.mode.write(previous);
      *ppRequest = m_pData->currentRequestLayout.get();
    }
    if (pAlignment) *pAlignment = m_pData->captureBufferAlignment.read();
    return result;
  }

  // Re-reads the setting names when the setting list changed; the names in list order.
  const std::vector<std::string>& updateSettingsList() const {
    const ComponentList& list = m_pData->settingList;
    const unsigned int counter = list.changedCounter();
    if (counter == m_pData->settingListChangedCounter && m_pData->settingNames.size() == list.size()) {
      return m_pData->settingNames;
    }
    std::vector<std::string> names;
    for (Component entry = list.firstChild(); entry.isValid(); ++entry) names.push_back(entry.name());
    m_pData->settingNames = std::move(names);
    m_pData->settingListChangedCounter = counter;
    return m_pData->settingNames;
  }

  // Pass-throughs: each returns the device manager's result unchanged.
  int acquisitionStart() const { return DMR_AcquisitionStart(driverHandle()); }
  int acquisitionStop() const { return DMR_AcquisitionStop(driverHandle()); }
  // Queues one request through the control (request control 0 when none is given).
  int imageRequestSingle(ImageRequestControl* pControl = nullptr, int* pRequestUsed = nullptr) const {
    return DMR_ImageRequestSingle(driverHandle(), pControl ? controlNumber(*pControl) : 0, pRequestUsed);
  }
  // The number of the finished request, or the device manager's negative code.
  int imageRequestWaitFor(int timeout_ms) const {
    int requestNr = INVALID_ID;
    const int result = DMR_ImageRequestWaitFor(driverHandle(), timeout_ms, 0, &requestNr);
    return result != DMR_NO_ERROR ? result : requestNr;
  }
  int imageRequestUnlock(int requestNr) const { return DMR_ImageRequestUnlock(driverHandle(), requestNr); }
  int imageRequestReset() const { return DMR_ImageRequestReset(driverHandle(), 0, 0); }
  int loadSetting(const std::string& name) const {
    return DMR_LoadSetting(driverHandle(), name.c_str(), 1, 1);
  }
  int saveSetting(const std::string& name) const {
    return DMR_SaveSetting(driverHandle(), name.c_str(), 1, 1);
  }

  const PropertyI& requestCount() const { return m_pData->requestCount; }
  const PropertyI& captureBufferAlignment() const { return m_pData->captureBufferAlignment; }

 private:
  detail::SharedRecord<FunctionInterfaceSharedData> m_pData;

  HOBJ driverHandle() const { return m_pData->pDevice->driverHandle(); }
  // A control's number is its position in the request-control list: the low 16 bits of its handle.
  static int controlNumber(const ImageRequestControl& control) { return control.hObj() & 0xFFFF; }

  std::unique_ptr<Request> createRequest(int requestNr) const {
    if (!m_pData->pRequestFactory) return std::make_unique<Request>(m_pData->pDevice, requestNr);
    std::unique_ptr<Request> request(m_pData->pRequestFactory->createRequest(m_pData->pDevice, requestNr));
    if (!request) {
      ExceptionFactory::raiseWithMessage(
          "zoORVANT::duzudav::FunctionInterface::createRequest", __LINE__, DMR_INVALID_PARAMETER,
          "The request factory returned no request for number " + std::to_string(requestNr));
    }
    return request;
  }
  // Whether the request's "Image/Width" still lies in the list the request was built for.
  static bool isBoundToItsList(const Request& request) {
    if (!request.width.isValid()) return false;
    const Component image = Component(request.width.hObj()).parent();
    if (!image.isValid()) return false;
    const Component requestList = image.parent();
    return requestList.isValid() && requestList.name() == request.getListName();
  }
};

}  // namespace zoORVANT::duzudav
