// The capture source filter and its output pin "Capture": media types, connection checks and the
// samples filled from the capture device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "capfilter/capfilter.h"
#include "capture_device.h"
#include "platform/dshow.h"
#include "platform/dshow_controls.h"

namespace zo {
class LogMsgWriter;
}

class CSourceStreamOrvantDuzudav;

// The pin's video proc amp: brightness and gain. Its references are the filter's, so it lives as
// long as the filter that a client holds through it.
class MyAMVideoProcAmp : public platform::CUnknown, public platform::IAMVideoProcAmp {
 public:
  MyAMVideoProcAmp(platform::IUnknown* owner, CSourceStreamOrvantDuzudav* pPin, COrvantDuzudavDevice* pDevice);
  ~MyAMVideoProcAmp() override;
  ZO_DECLARE_IUNKNOWN
  platform::HRESULT NonDelegatingQueryInterface(platform::REFIID iid, void** ppv) override;
  platform::HRESULT GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                             int32_t* pDefault, int32_t* pCapsFlags) override;
  platform::HRESULT Set(int32_t property, int32_t value, int32_t flags) override;
  platform::HRESULT Get(int32_t property, int32_t* pValue, int32_t* pFlags) override;
  void clearPin() { m_pPin = nullptr; }

 private:
  CSourceStreamOrvantDuzudav* m_pPin;
  COrvantDuzudavDevice* m_pDevice;
};

// The property page's class id.
// {75BFBB0F-4D69-405F-B626-1A226ED00C2F}
inline constexpr platform::CLSID CLSID_OrvantDuzudavPropertyPage{
    0x75BFBB0F, 0x4D69, 0x405F, {0xB6, 0x26, 0x1A, 0x22, 0x6E, 0xD0, 0x0C, 0x2F}};

// Interfaces of the pin; their references are the filter's.
class CSourceStreamOrvantDuzudav : public platform::CSourceStream,
                                   public platform::CBaseStreamControl,
                                   public platform::IAMStreamConfig,
                                   public platform::IAMDroppedFrames,
                                   public platform::IAMCameraControl,
                                   public platform::IKsPropertySet,
                                   public platform::ISpecifyPropertyPages,
                                   public IOrvantDuzudav {
 public:
  platform::HRESULT QueryInterface(platform::REFIID iid, void** ppv) override {
    return NonDelegatingQueryInterface(iid, ppv);
  }
  uint32_t AddRef() override;
  uint32_t Release() override;
  platform::HRESULT NonDelegatingQueryInterface(platform::REFIID iid, void** ppv) override;
  // Opens the device with this serial; the result of opening it goes to *phr.
  CSourceStreamOrvantDuzudav(platform::IUnknown* pOuterUnknown, platform::HRESULT* phr, platform::CSource* pFilter,
                             const wchar_t* pinName, const std::string& serial);
  ~CSourceStreamOrvantDuzudav() override;

  platform::HRESULT GetMediaType(int position, platform::CMediaType* pMediaType) override;
  platform::HRESULT CheckMediaType(const platform::CMediaType* pMediaType) override;
  platform::HRESULT SetMediaType(const platform::CMediaType* pMediaType) override;
  platform::HRESULT DecideBufferSize(platform::CMemAllocator* pAllocator,
                                     platform::ALLOCATOR_PROPERTIES* pProperties) override;
  platform::HRESULT FillBuffer(platform::IMediaSample* pSample) override;
  platform::HRESULT OnThreadCreate() override;
  platform::HRESULT OnThreadDestroy() override;
  platform::HRESULT BreakConnect() override;

  // IAMStreamConfig
  platform::HRESULT SetFormat(const platform::AM_MEDIA_TYPE* pMediaType) override;
  platform::HRESULT GetFormat(platform::AM_MEDIA_TYPE** ppMediaType) override;
  platform::HRESULT GetNumberOfCapabilities(int32_t* piCount, int32_t* piSize) override;
  platform::HRESULT GetStreamCaps(int32_t index, platform::AM_MEDIA_TYPE** ppMediaType, uint8_t* pSCC) override;

  // IAMDroppedFrames
  platform::HRESULT GetNumDropped(int32_t* plDropped) override;
  platform::HRESULT GetNumNotDropped(int32_t* plNotDropped) override;
  platform::HRESULT GetDroppedInfo(int32_t size, int32_t* plArray, int32_t* plNumCopied) override;
  platform::HRESULT GetAverageFrameSize(int32_t* plAverageSize) override;

  // IAMCameraControl: exposure only.
  platform::HRESULT GetRange(int32_t property, int32_t* pMin, int32_t* pMax, int32_t* pSteppingDelta,
                             int32_t* pDefault, int32_t* pCapsFlags) override;
  platform::HRESULT Set(int32_t property, int32_t value, int32_t flags) override;
  platform::HRESULT Get(int32_t property, int32_t* pValue, int32_t* pFlags) override;

  // IKsPropertySet: the pin category and the filter's own set.
  platform::HRESULT Set(const platform::GUID& propSet, uint32_t id, void* instanceData, uint32_t instanceSize,
                        void* data, uint32_t dataSize) override;
  platform::HRESULT Get(const platform::GUID& propSet, uint32_t id, void* instanceData, uint32_t instanceSize,
                        void* data, uint32_t dataSize, uint32_t* bytesReturned) override;
  platform::HRESULT QuerySupported(const platform::GUID& propSet, uint32_t id, uint32_t* typeSupport) override;

  // ISpecifyPropertyPages
  platform::HRESULT GetPages(platform::CAUUID* pPages) override;

  // IOrvantDuzudav
  platform::HRESULT NotifySettingsChanged() override;
  platform::HRESULT GetDevice(zoORVANT::duzudav::Device** ppDevice) override;

  COrvantDuzudavDevice* captureDevice() const { return m_pDevice.get(); }
  // Owner of the pin's video-proc-amp object.
  platform::IUnknown* outerUnknown() const { return m_pOuterUnknown; }

 private:
  platform::HRESULT allocMediaType(int position, platform::AM_MEDIA_TYPE** ppMediaType);

  struct PaletteEntry {
    uint8_t blue, green, red, reserved;
  };

  platform::IUnknown* m_pOuterUnknown;
  MyAMVideoProcAmp* m_pVideoProcAmp = nullptr;  // owned
  int32_t m_aoiX = 0, m_aoiY = 0, m_aoiWidth = 0, m_aoiHeight = 0;
  int64_t m_baseTime_ms = 0;
  bool m_bFirstSample = false;
  std::array<PaletteEntry, 256> m_palette{};
  std::recursive_mutex m_lock;  // guards construction, destruction, FillBuffer and the thread hooks
  int64_t m_sampleEnd = 0;
  std::unique_ptr<zoORVANT::duzudav::DeviceManager> m_pDeviceManager;
  std::unique_ptr<zo::LogMsgWriter> m_pLog;
  std::unique_ptr<COrvantDuzudavDevice> m_pDevice;
  std::mutex m_deviceLock;  // guards GetDevice
  bool m_bOwnLog = true;
  bool m_bConnectionBroken = false;
};

class CSourceOrvantDuzudav : public platform::CSource {
 public:
  // Hands out the pin's camera control and video proc amp; the rest as the base.
  platform::HRESULT NonDelegatingQueryInterface(platform::REFIID iid, void** ppv) override;
  // Null with E_OUTOFMEMORY when the filter cannot be made; otherwise *phr tells whether the device opened.
  // The filter of a device slot: the serial comes from the slot's entry of the registry database.
  static CSourceOrvantDuzudav* CreateInstance(platform::IUnknown* pOuterUnknown, platform::HRESULT* phr,
                                              const platform::CLSID& clsid);
  static CSourceOrvantDuzudav* CreateInstance(platform::IUnknown* pOuterUnknown, platform::HRESULT* phr,
                                              const platform::CLSID& clsid, const std::string& serial);
  CSourceStreamOrvantDuzudav* pin() const { return static_cast<CSourceStreamOrvantDuzudav*>(GetPin(0)); }

 private:
  CSourceOrvantDuzudav(platform::IUnknown* pOuterUnknown, const platform::CLSID& clsid)
      : platform::CSource(nullptr, pOuterUnknown, clsid) {}
};
