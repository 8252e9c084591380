// The capture source filter and its output pin.
#include "source_filter.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "registry_database.h"
#include "slot_table.h"
#include "support/debug_flags.h"
#include "support/log_writer.h"

using namespace platform;

namespace {

struct OfferedType {
  GUID subtype;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t coloursUsed;
};
constexpr OfferedType kOfferedTypes[] = {
    {MEDIASUBTYPE_RGB32, 32, BI_RGB, 0},
    {MEDIASUBTYPE_RGB24, 24, BI_RGB, 0},
    {MEDIASUBTYPE_RGB8, 8, BI_RGB, 256},
    {MEDIASUBTYPE_YUY2, 16, FOURCC_YUY2, 0},
};
constexpr int kOfferedTypeCount = 4;

GUID SubtypeForDepth(int32_t bits) {
  switch (bits) {
    case 8: return MEDIASUBTYPE_RGB8;
    case 16: return MEDIASUBTYPE_YUY2;
    case 24: return MEDIASUBTYPE_RGB24;
    case 32: return MEDIASUBTYPE_RGB32;
    default: return GUID_NULL;
  }
}

// "family-007" when the debug-flags file configures that name, else "family7"; the library's writer
// "capfilter" when the serial names no present device.
std::string PinLogWriterName(zoORVANT::duzudav::DeviceManager* manager, const std::string& serial) {
  manager->updateInternalDeviceList();
  zoORVANT::duzudav::Device* device = manager->findDeviceBySerial(serial, 0, '*');
  if (!device) return "capfilter";
  const std::string family = device->family.readS();
  const int id = device->deviceID.read();
  char name[128];
  std::snprintf(name, sizeof name, "%s-%03d", family.c_str(), id);
  if (!zo::IsDebugWriterConfigured(name, zo::kDebugFlagsFileName))
    std::snprintf(name, sizeof name, "%s%d", family.c_str(), id);
  return name;
}

}  // namespace

CSourceStreamOrvantDuzudav::CSourceStreamOrvantDuzudav(IUnknown* pOuterUnknown, HRESULT* phr, CSource* pFilter,
                                                       const wchar_t* pinName, const std::string& serial)
    : CSourceStream(nullptr, phr, pFilter, pinName), m_pOuterUnknown(pOuterUnknown) {
  const std::lock_guard lock(m_lock);
  for (int i = 0; i < 256; ++i) m_palette[std::size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  HRESULT hr = E_FAIL;
  try {
    m_pDeviceManager = std::make_unique<zoORVANT::duzudav::DeviceManager>();
    m_pLog = std::make_unique<zo::LogMsgWriter>(PinLogWriterName(m_pDeviceManager.get(), serial).c_str(),
                                                zo::kDebugFlagsFileName);
    m_pDevice = std::make_unique<COrvantDuzudavDevice>(m_pDeviceManager.get(), m_pLog.get());
    hr = m_pDevice->Initialize(serial);
    if (FAILED(hr))
      m_pLog->writeError("%s: Opening device '%s' failed! HRESULT: 0x%x(this: 0x%p)\n",
                         "CSourceStreamOrvantDuzudav::CSourceStreamOrvantDuzudav", serial.c_str(), unsigned(hr),
                         static_cast<void*>(this));
    else {
      m_pDevice->GetAOI(&m_aoiX, &m_aoiY, &m_aoiWidth, &m_aoiHeight);
      m_pVideoProcAmp = new MyAMVideoProcAmp(pFilter->GetOwner(), this, m_pDevice.get());
    }
  } catch (const zoORVANT::duzudav::OrvantDuzudavException&) {
    hr = E_FAIL;  // the device manager library could not be initialised
  }
  if (phr) *phr = hr;
}

CSourceStreamOrvantDuzudav::~CSourceStreamOrvantDuzudav() {
  if (m_pVideoProcAmp) m_pVideoProcAmp->clearPin();
  const std::lock_guard lock(m_lock);
  // The object's references are the filter's, which is going now: it can go with it.
  delete m_pVideoProcAmp;
  m_pVideoProcAmp = nullptr;
  m_pDevice.reset();
  m_pLog.reset();
  m_pDeviceManager.reset();
}

HRESULT CSourceStreamOrvantDuzudav::GetMediaType(int position, CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  if (position < 0) {
    if (m_pLog)
      m_pLog->writeError("%s(error position %d, pMediaType p%p)\n", "CSourceStreamOrvantDuzudav::GetMediaType",
                         position, static_cast<void*>(pMediaType));
    return E_INVALIDARG;
  }
  if (position >= kOfferedTypeCount) return VFW_S_NO_MORE_ITEMS;
  uint8_t* block = pMediaType->AllocFormatBuffer(kVideoInfoSize);
  if (!block) return E_OUTOFMEMORY;
  const OfferedType& offered = kOfferedTypes[position];
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(block);
  if (m_pDevice) m_pDevice->GetAOI(&m_aoiX, &m_aoiY, &m_aoiWidth, &m_aoiHeight);
  vih->AvgTimePerFrame = int64_t((m_pDevice ? m_pDevice->GetFramePeriod() : 5000.0) * 10.0);
  BITMAPINFOHEADER& bmi = vih->bmiHeader;
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = m_aoiWidth;
  bmi.biHeight = m_aoiHeight;
  bmi.biPlanes = 1;
  bmi.biBitCount = offered.bitCount;
  bmi.biCompression = offered.compression;
  bmi.biClrUsed = offered.coloursUsed;
  bmi.biSizeImage = GetBitmapSize(bmi);
  // The grey colour table, red and blue swapped per entry, written as both tables of the block.
  for (std::size_t i = 0; i < 256; ++i) {
    const uint8_t entry[4] = {m_palette[i].red, m_palette[i].green, m_palette[i].blue, 0};
    std::memcpy(block + 100 + 4 * i, entry, 4);
    std::memcpy(block + 88 + 4 * i, entry, 4);
  }
  pMediaType->majortype = MEDIATYPE_Video;
  pMediaType->subtype = GetBitmapSubtype(bmi);
  pMediaType->bFixedSizeSamples = 1;
  pMediaType->bTemporalCompression = 0;
  pMediaType->lSampleSize = bmi.biSizeImage;
  pMediaType->formattype = FORMAT_VideoInfo;
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::CheckMediaType(const CMediaType* pMediaType) {
  static const char* const kWho = "CSourceStreamOrvantDuzudav::CheckMediaType";
  if (!pMediaType) return E_POINTER;
  if (pMediaType->majortype != MEDIATYPE_Video) {
    m_pLog->writeError("%s E_INVALIDARG MediaType 0x%x != MEDIATYPE_Video\n", kWho,
                       unsigned(pMediaType->majortype.Data1));
    return E_INVALIDARG;
  }
  const VIDEOINFOHEADER* vih = pMediaType->videoInfo();
  if (!vih) {
    if (pMediaType->subtype == GUID_NULL) return S_OK;
    m_pLog->writeError("%s E_INVALIDARG pvi == NULL\n", kWho);
    return E_INVALIDARG;
  }
  int32_t bits = 0;
  if (!m_pDevice || !m_pDevice->GetBitsPerPixel(&bits)) return E_INVALIDARG;
  if (pMediaType->subtype != SubtypeForDepth(bits)) return E_INVALIDARG;
  const int32_t width = vih->bmiHeader.biWidth;
  const int64_t height = vih->bmiHeader.biHeight < 0 ? -int64_t(vih->bmiHeader.biHeight) : vih->bmiHeader.biHeight;
  if (width < 20) {
    m_pLog->writeError("%s(%d): The minimum width should at least be 20 but is %d.\n", kWho, 512, width);
    return E_INVALIDARG;
  }
  if (height < 20) return E_INVALIDARG;
  int32_t aoiWidth = 0, aoiHeight = 0;
  m_pDevice->GetAOI(nullptr, nullptr, &aoiWidth, &aoiHeight);
  if (width != aoiWidth || height != aoiHeight) {
    m_pLog->writeError("%s E_INVALIDARG width/height changed: bmiHeader.W %d current w %d bmiHeader.H %d current h %d\n",
                       kWho, width, aoiWidth, int(height), aoiHeight);
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::SetMediaType(const CMediaType* pMediaType) {
  const std::lock_guard lock(*m_pFilter->pStateLock());
  const HRESULT hr = CSourceStream::SetMediaType(pMediaType);
  if (FAILED(hr)) return hr;
  const VIDEOINFOHEADER* vih = pMediaType->videoInfo();
  if (!vih || !m_pDevice) return E_UNEXPECTED;
  const int32_t height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
  const bool aoi = m_pDevice->SetAOI(m_aoiX, m_aoiY, vih->bmiHeader.biWidth, height);
  const bool depth = m_pDevice->SetBitsPerPixel(vih->bmiHeader.biBitCount);
  return aoi && depth ? S_OK : E_UNEXPECTED;
}

HRESULT CSourceStreamOrvantDuzudav::DecideBufferSize(CMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) {
  if (!pAllocator || !pProperties) return E_POINTER;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  const VIDEOINFOHEADER* vih = m_mt.videoInfo();
  if (!vih) return VFW_E_NOT_CONNECTED;
  pProperties->cBuffers = 4;
  pProperties->cbBuffer = int32_t(vih->bmiHeader.biSizeImage);
  ALLOCATOR_PROPERTIES actual;
  const HRESULT hr = pAllocator->SetProperties(pProperties, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < pProperties->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::OnThreadCreate() {
  const std::lock_guard lock(m_lock);
  m_bFirstSample = true;
  m_sampleEnd = 0;
  if (m_pDevice) m_pDevice->StartLive();
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::OnThreadDestroy() {
  const std::lock_guard lock(m_lock);
  if (m_pDevice) m_pDevice->StopLive();
  return S_OK;
}

// Called on the streaming thread. A frame that does not come in time fails the sample, so that no
// stale buffer with old contents goes downstream.
HRESULT CSourceStreamOrvantDuzudav::FillBuffer(IMediaSample* pSample) {
  if (!pSample) {
    m_pLog->writeError("%s() invalid IMediaSample pointer\n", "CSourceStreamOrvantDuzudav::FillBuffer");
    return E_POINTER;
  }
  uint8_t* buffer = nullptr;
  pSample->GetPointer(&buffer);
  const int32_t size = pSample->GetSize();
  const std::lock_guard lock(m_lock);
  int64_t t = 0;
  int32_t d = 0;
  if (!m_pDevice || !m_pDevice->GetImage(buffer, size, &t, &d)) return E_FAIL;
  if (m_bFirstSample) {
    m_bFirstSample = false;
    m_baseTime_ms = t / 1000;
  }
  int64_t start = int64_t(int32_t(uint32_t(t / 1000 - m_baseTime_ms))) * 10000;
  int64_t end = start + int64_t(d / 1000) * 10000;
  m_sampleEnd = end;
  pSample->SetTime(&start, &end);
  pSample->SetSyncPoint(true);
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::BreakConnect() {
  const HRESULT hr = CSourceStream::BreakConnect();
  m_bConnectionBroken = true;
  return hr;
}

// SetFormat reports the outcome of applying the type, so that a refused size or depth is seen.
HRESULT CSourceStreamOrvantDuzudav::SetFormat(const AM_MEDIA_TYPE* pMediaType) {
  if (!pMediaType) return E_POINTER;
  if (pMediaType->formattype != FORMAT_VideoInfo) return E_POINTER;
  CMediaType type;
  static_cast<AM_MEDIA_TYPE&>(type) = *pMediaType;
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  type.pUnk = nullptr;
  if (!pMediaType->pbFormat || pMediaType->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  if (!type.AllocFormatBuffer(pMediaType->cbFormat)) return E_OUTOFMEMORY;
  std::memcpy(type.pbFormat, pMediaType->pbFormat, pMediaType->cbFormat);
  return SetMediaType(&type);
}

HRESULT CSourceStreamOrvantDuzudav::allocMediaType(int position, AM_MEDIA_TYPE** ppMediaType) {
  auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!out) return E_POINTER;
  new (out) AM_MEDIA_TYPE{};
  CMediaType type;
  const HRESULT hr = GetMediaType(position, &type);
  if (hr == S_OK) {
    *out = type;
    out->pUnk = nullptr;
    type.pbFormat = nullptr;  // handed over with the type
    type.cbFormat = 0;
  }
  *ppMediaType = out;
  return hr;
}

HRESULT CSourceStreamOrvantDuzudav::GetFormat(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) {
    m_pLog->writeError("CSourceStreamOrvantDuzudav::-GetFormat() error media type\n");
    return E_POINTER;
  }
  const HRESULT hr = allocMediaType(0, ppMediaType);
  return hr == E_POINTER ? hr : S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::GetNumberOfCapabilities(int32_t* piCount, int32_t* piSize) {
  if (piCount) *piCount = kOfferedTypeCount;
  if (piSize) *piSize = int32_t(sizeof(VIDEO_STREAM_CONFIG_CAPS));
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::GetStreamCaps(int32_t index, AM_MEDIA_TYPE** ppMediaType, uint8_t* pSCC) {
  if (index < 0 || index >= kOfferedTypeCount) {
    m_pLog->writeError("CSourceStreamOrvantDuzudav::GetStreamCaps() iIndex %d not implemented\n", index);
    return E_NOTIMPL;
  }
  if (!ppMediaType) return E_POINTER;
  if (allocMediaType(index, ppMediaType) == E_POINTER) return E_POINTER;
  if (pSCC && m_pDevice) {
    VIDEO_STREAM_CONFIG_CAPS caps;
    m_pDevice->FillStreamCaps(&caps);
    std::memcpy(pSCC, &caps, sizeof caps);
  }
  return (*ppMediaType)->pbFormat ? S_OK : E_POINTER;
}

HRESULT CSourceStreamOrvantDuzudav::GetNumDropped(int32_t* plDropped) {
  if (!plDropped) return E_POINTER;
  *plDropped = m_pDevice ? m_pDevice->framesDropped() : 0;
  return S_OK;
}

HRESULT CSourceStreamOrvantDuzudav::GetNumNotDropped(int32_t* plNotDropped) {
  if (!plNotDropped) return E_POINTER;
  *plNotDropped = m_pDevice ? m_pDevice->framesDelivered() : 0;
  return S_OK;
}

// Before the first frame there is no average: 0.
HRESULT CSourceStreamOrvantDuzudav::GetAverageFrameSize(int32_t* plAverageSize) {
  if (!plAverageSize) return E_POINTER;
  const int64_t frames = m_pDevice ? int64_t(m_pDevice->framesDropped()) + m_pDevice->framesDelivered() : 0;
  *plAverageSize = frames > 0 ? int32_t(m_pDevice->bytesCaptured() / frames) : 0;
  return S_OK;
}

CSourceOrvantDuzudav* CSourceOrvantDuzudav::CreateInstance(IUnknown* pOuterUnknown, HRESULT* phr, const CLSID& clsid,
                                                           const std::string& serial) {
  auto* filter = new (std::nothrow) CSourceOrvantDuzudav(pOuterUnknown, clsid);
  if (!filter) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  const std::lock_guard lock(*filter->pStateLock());
  filter->AddPin(std::make_unique<CSourceStreamOrvantDuzudav>(pOuterUnknown, phr, filter, L"Capture", serial));
  return filter;
}

CSourceOrvantDuzudav* CSourceOrvantDuzudav::CreateInstance(IUnknown* pOuterUnknown, HRESULT* phr, const CLSID& clsid) {
  std::string serial;  // a slot without an entry opens nothing
  const int slot = SlotOfClassId(clsid);
  if (slot < kSlotCount) ReadDeviceEntry(slot, nullptr, &serial, nullptr);
  return CreateInstance(pOuterUnknown, phr, clsid, serial);
}
