// The capture source filter and its output pin "Capture": media types, connection checks and the
// samples filled from the capture device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "capture_device.h"
#include "platform/dshow.h"

namespace zo {
class LogMsgWriter;
}

class CSourceStreamOrvantDuzudav : public platform::CSourceStream {
 public:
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
  platform::HRESULT SetFormat(const platform::AM_MEDIA_TYPE* pMediaType);
  platform::HRESULT GetFormat(platform::AM_MEDIA_TYPE** ppMediaType);
  platform::HRESULT GetNumberOfCapabilities(int32_t* piCount, int32_t* piSize);
  platform::HRESULT GetStreamCaps(int32_t index, platform::AM_MEDIA_TYPE** ppMediaType, uint8_t* pSCC);

  // IAMDroppedFrames
  platform::HRESULT GetNumDropped(int32_t* plDropped);
  platform::HRESULT GetNumNotDropped(int32_t* plNotDropped);
  platform::HRESULT GetAverageFrameSize(int32_t* plAverageSize);

  COrvantDuzudavDevice* captureDevice() const { return m_pDevice.get(); }
  // Owner of the pin's video-proc-amp object.
  platform::IUnknown* outerUnknown() const { return m_pOuterUnknown; }

 private:
  platform::HRESULT allocMediaType(int position, platform::AM_MEDIA_TYPE** ppMediaType);

  struct PaletteEntry {
    uint8_t blue, green, red, reserved;
  };

  platform::IUnknown* m_pOuterUnknown;
  int32_t m_aoiX = 0, m_aoiY = 0, m_aoiWidth = 0, m_aoiHeight = 0;
  int64_t m_baseTime_ms = 0;
  bool m_bFirstSample = false;
  std::array<PaletteEntry, 256> m_palette{};
  std::recursive_mutex m_lock;  // guards construction, destruction, FillBuffer and the thread hooks
  int64_t m_sampleEnd = 0;
  std::unique_ptr<zoORVANT::duzudav::DeviceManager> m_pDeviceManager;
  std::unique_ptr<zo::LogMsgWriter> m_pLog;
  std::unique_ptr<COrvantDuzudavDevice> m_pDevice;
  bool m_bConnectionBroken = false;
};

class CSourceOrvantDuzudav : public platform::CSource {
 public:
  // Null with E_OUTOFMEMORY when the filter cannot be made; otherwise *phr tells whether the device opened.
  static CSourceOrvantDuzudav* CreateInstance(platform::IUnknown* pOuterUnknown, platform::HRESULT* phr,
                                              const platform::CLSID& clsid, const std::string& serial);
  CSourceStreamOrvantDuzudav* pin() const { return static_cast<CSourceStreamOrvantDuzudav*>(GetPin(0)); }

 private:
  CSourceOrvantDuzudav(platform::IUnknown* pOuterUnknown, const platform::CLSID& clsid)
      : platform::CSource(nullptr, pOuterUnknown, clsid) {}
};
