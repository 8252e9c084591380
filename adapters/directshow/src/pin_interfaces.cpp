// The output pin's interfaces: camera control, video proc amp, property sets, property pages and
// the custom interface.
#include <cstring>

#include "capfilter/capfilter.h"
#include "source_filter.h"
#include "support/log_writer.h"

using namespace platform;

// ---- MyAMVideoProcAmp ----
MyAMVideoProcAmp::MyAMVideoProcAmp(IUnknown* owner, CSourceStreamOrvantDuzudav* pPin, COrvantDuzudavDevice* pDevice)
    : CUnknown("MyAMVideoProcAmp", owner), m_pPin(pPin), m_pDevice(pDevice) {}

MyAMVideoProcAmp::~MyAMVideoProcAmp() = default;

// Only the control interface is answered here; every other id, IUnknown included, goes to the
// CUnknown base.
HRESULT MyAMVideoProcAmp::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IAMVideoProcAmp) return GetInterface(static_cast<IAMVideoProcAmp*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

// Range queries are split by property: brightness and gain have their own device calls, and any
// other property ends in E_PROP_ID_UNSUPPORTED. A library exception is turned into E_INVALIDARG
// because C++ exceptions must not cross a COM interface. Set and Get below follow the same
// pattern.
HRESULT MyAMVideoProcAmp::GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                                   int32_t* pDefault, int32_t* pCapsFlags) {
  if (!m_pDevice || !m_pPin) return E_UNEXPECTED;
  try {
    if (property == VideoProcAmp_Brightness)
      return m_pDevice->GetBrightnessRange(pMin, pMax, pSteppingDelta, pDefault, pCapsFlags);
    if (property == VideoProcAmp_Gain) return m_pDevice->GetGainRange(pMin, pMax, pSteppingDelta, pDefault, pCapsFlags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
  return E_PROP_ID_UNSUPPORTED;
}

// The value and the flags go to the device unchanged, so range checks and auto/manual handling are
// left to SetBrightness and SetGain.
HRESULT MyAMVideoProcAmp::Set(int32_t property, int32_t value, int32_t flags) {
  if (!m_pDevice || !m_pPin) return E_UNEXPECTED;
  try {
    if (property == VideoProcAmp_Brightness) return m_pDevice->SetBrightness(value, flags);
    if (property == VideoProcAmp_Gain) return m_pDevice->SetGain(value, flags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
  return E_PROP_ID_UNSUPPORTED;
}

HRESULT MyAMVideoProcAmp::Get(int32_t property, int32_t* pValue, int32_t* pFlags) {
  if (!m_pDevice || !m_pPin) return E_UNEXPECTED;
  try {
    if (property == VideoProcAmp_Brightness) return m_pDevice->GetBrightness(pValue, pFlags);
    if (property == VideoProcAmp_Gain) return m_pDevice->GetGain(pValue, pFlags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
  return E_PROP_ID_UNSUPPORTED;
}

// ---- the pin ----
uint32_t CSourceStreamOrvantDuzudav::AddRef() { return m_pFilter->GetOwner()->AddRef(); }
// Both counts are forwarded to the filter's owner, so the pin has no lifetime of its own: a client
// holding only a pin interface keeps the whole filter alive.
uint32_t CSourceStreamOrvantDuzudav::Release() { return m_pFilter->GetOwner()->Release(); }

HRESULT CSourceStreamOrvantDuzudav::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  if (iid == IID_IAMVideoProcAmp) {
    // Created on the first request and kept, so later queries reach the same object. It shares the
    // filter's owner as its outer unknown and gets a plain pointer to the device, which therefore
    // has to outlive it. Without a device nothing is created, and a later query can still succeed.
    if (!m_pVideoProcAmp) {
      if (!m_pDevice) return E_NOINTERFACE;
      m_pVideoProcAmp = new MyAMVideoProcAmp(m_pFilter->GetOwner(), this, m_pDevice.get());
    }
    return m_pVideoProcAmp->NonDelegatingQueryInterface(iid, ppv);
  }
  if (iid == IID_IAMCameraControl) return GetInterface(static_cast<IAMCameraControl*>(this), ppv);
  if (iid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  if (iid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (iid == IID_IOrvantDuzudav) return GetInterface(static_cast<IOrvantDuzudav*>(this), ppv);
  if (iid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
  if (iid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  // The pin inherits several COM interfaces, so a direct cast to IUnknown would be ambiguous. Keep
  // this one path: COM identity requires the same pointer for every IUnknown query.
  if (iid == IID_IUnknown) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The device class keeps a running count of dropped frames but no list of which ones they were.
HRESULT CSourceStreamOrvantDuzudav::GetDroppedInfo(int32_t, int32_t*, int32_t*) { return E_NOTIMPL; }

// Exposure is the one camera control offered. The property is tested before the device, so other
// properties give E_NOTIMPL even when no device is present.
HRESULT CSourceStreamOrvantDuzudav::GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                                             int32_t* pDefault, int32_t* pCapsFlags) {
  if (property != CameraControl_Exposure) return E_NOTIMPL;
  if (!m_pDevice) return E_UNEXPECTED;
  try {
    return m_pDevice->GetExposureRange(pMin, pMax, pSteppingDelta, pDefault, pCapsFlags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT CSourceStreamOrvantDuzudav::Set(int32_t property, int32_t value, int32_t flags) {
  if (property != CameraControl_Exposure) return E_NOTIMPL;
  if (!m_pDevice) return E_UNEXPECTED;
  try {
    return m_pDevice->SetExposure(value, flags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT CSourceStreamOrvantDuzudav::Get(int32_t property, int32_t* pValue, int32_t* pFlags) {
  if (property != CameraControl_Exposure) return E_NOTIMPL;
  if (!m_pDevice) return E_UNEXPECTED;
  try {
    return m_pDevice->GetExposure(pValue, pFlags);
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    return E_INVALIDARG;
  }
}

HRESULT CSourceStreamOrvantDuzudav::Get(const GUID& propSet, uint32_t id, void*, uint32_t, void* data,
                                        uint32_t dataSize, uint32_t* bytesReturned) {
  if (propSet == AMPROPSETID_Pin) {
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    // One of the two pointers may be null. With only bytesReturned the caller learns the size
    // needed, and with only data it gets the category without a count.
    if (!data && !bytesReturned) return E_POINTER;
    // Written before the size test, so a caller whose buffer is too small still learns the
    // required size along with the error.
    if (bytesReturned) *bytesReturned = sizeof(GUID);
    if (!data) return S_OK;
    if (dataSize < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
  }
  if (propSet == PROPSETID_OrvantDuzudav) {
    // The handlers write through both pointers.
    if (!data || !bytesReturned) return E_POINTER;
    if (!m_pDevice) return E_UNEXPECTED;
    bool ok = false;
    switch (id) {
      // No minimum size is applied to enumeration, so EnumerateProperties has to judge dataSize
      // itself.
      case psiEnumerate: ok = m_pDevice->EnumerateProperties(data, dataSize, bytesReturned); break;
      case psiValueNames:
        // The size test comes first and short-circuits: a buffer smaller than one
        // PropertyDescriptor never reaches the handler and ends as E_UNEXPECTED.
        ok = dataSize >= sizeof(PropertyDescriptor) && m_pDevice->GetPropertyValueNames(data, dataSize, bytesReturned);
        break;
      case psiReadValue:
        ok = dataSize >= sizeof(PropertyDescriptor) &&
             m_pDevice->AccessPropertyValue(data, dataSize, bytesReturned, true);
        break;
      // psiWriteValue also lands here, since writing is accepted only through Set.
      default: return E_PROP_ID_UNSUPPORTED;
    }
    return ok ? S_OK : E_UNEXPECTED;
  }
  // Just the first 32 bits of the GUID are logged, in hexadecimal.
  if (m_pLog) m_pLog->writeError("CSourceStreamOrvantDuzudav::Get() rguidPropSet %x\n", unsigned(propSet.Data1));
  return E_PROP_SET_UNSUPPORTED;
}

HRESULT CSourceStreamOrvantDuzudav::Set(const GUID& propSet, uint32_t id, void*, uint32_t, void* data,
                                        uint32_t dataSize) {
  if (propSet != PROPSETID_OrvantDuzudav) return E_PROP_SET_UNSUPPORTED;
  if (!data) return E_POINTER;
  if (id != psiWriteValue) return E_PROP_ID_UNSUPPORTED;
  if (!m_pDevice || dataSize < sizeof(PropertyDescriptor)) return E_UNEXPECTED;
  // The same handler serves reads and writes; false selects writing. Set has no byte count to
  // return, so the handler must accept a null pointer in this direction.
  return m_pDevice->AccessPropertyValue(data, dataSize, nullptr, false) ? S_OK : E_UNEXPECTED;
}

HRESULT CSourceStreamOrvantDuzudav::QuerySupported(const GUID& propSet, uint32_t id, uint32_t* typeSupport) {
  if (!typeSupport) return E_POINTER;
  // The pin category is read-only, which matches Set refusing this property set.
  if (propSet == AMPROPSETID_Pin) {
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    *typeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }
  if (propSet == PROPSETID_OrvantDuzudav) {
    *typeSupport = KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET;
    return S_OK;
  }
  return E_PROP_SET_UNSUPPORTED;
}

// The array comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree. If the
// allocation fails, pPages is left untouched.
HRESULT CSourceStreamOrvantDuzudav::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  auto* ids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!ids) return E_OUTOFMEMORY;
  ids[0] = CLSID_OrvantDuzudavPropertyPage;
  pPages->cElems = 1;
  pPages->pElems = ids;
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::NotifySettingsChanged() {
  if (m_pDevice) {
    // Marking must precede GetAOI, so that the area is read afresh from the device before the
    // pin's copies are updated. Without a device those copies keep their values.
    m_pDevice->MarkSettingsChanged();
    m_pDevice->GetAOI(&m_aoiX, &m_aoiY, &m_aoiWidth, &m_aoiHeight);
  }
  return S_OK;
}

// The result is S_OK even without a device, so callers must test the returned pointer. The lock
// covers only the lookup and is released before the caller uses the device.
HRESULT CSourceStreamOrvantDuzudav::GetDevice(zoORVANT::duzudav::Device** ppDevice) {
  const std::lock_guard lock(m_deviceLock);
  if (ppDevice) *ppDevice = m_pDevice ? m_pDevice->device() : nullptr;
  return S_OK;
}

HRESULT CSourceOrvantDuzudav::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Applications often ask the filter rather than its pin for these controls, so both are passed
  // on. The reference obtained still counts on the filter's owner.
  if (iid == IID_IAMCameraControl || iid == IID_IAMVideoProcAmp) {
    if (!pin()) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return pin()->NonDelegatingQueryInterface(iid, ppv);
  }
  return CSource::NonDelegatingQueryInterface(iid, ppv);
}
