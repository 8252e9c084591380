// DirectShow subset: media types, samples, allocator, source base classes and the small graph.
#include "platform/dshow.h"

#include <chrono>
#include <cstring>

namespace platform {

CMediaType::CMediaType() : AM_MEDIA_TYPE{} { bFixedSizeSamples = 1; }

CMediaType::CMediaType(const CMediaType& other) : AM_MEDIA_TYPE{} { *this = other; }

CMediaType& CMediaType::operator=(const CMediaType& other) {
  if (this == &other) return *this;
  ResetFormatBuffer();
  static_cast<AM_MEDIA_TYPE&>(*this) = other;
  pbFormat = nullptr;
  cbFormat = 0;
  if (other.pbFormat && other.cbFormat && AllocFormatBuffer(other.cbFormat))
    std::memcpy(pbFormat, other.pbFormat, other.cbFormat);
  return *this;
}

CMediaType::~CMediaType() { ResetFormatBuffer(); }

uint8_t* CMediaType::AllocFormatBuffer(uint32_t size) {
  ResetFormatBuffer();
  pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(size));
  if (!pbFormat) return nullptr;
  std::memset(pbFormat, 0, size);
  cbFormat = size;
  return pbFormat;
}

void CMediaType::ResetFormatBuffer() { FreeMediaType(*this); }

const VIDEOINFOHEADER* CMediaType::videoInfo() const {
  if (formattype != FORMAT_VideoInfo || !pbFormat || cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat);
}

void FreeMediaType(AM_MEDIA_TYPE& type) {
  CoTaskMemFree(type.pbFormat);
  type.pbFormat = nullptr;
  type.cbFormat = 0;
  if (type.pUnk) type.pUnk->Release();
  type.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(*type);
  CoTaskMemFree(type);
}

GUID GetBitmapSubtype(const BITMAPINFOHEADER& header) {
  if (header.biCompression == FOURCC_YUY2) return MEDIASUBTYPE_YUY2;
  if (header.biCompression != BI_RGB) return GUID_NULL;
  switch (header.biBitCount) {
    case 8: return MEDIASUBTYPE_RGB8;
    case 24: return MEDIASUBTYPE_RGB24;
    case 32: return MEDIASUBTYPE_RGB32;
    default: return GUID_NULL;
  }
}

uint32_t GetBitmapSize(const BITMAPINFOHEADER& header) {
  const int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
  return uint32_t(((int64_t(header.biWidth) * header.biBitCount + 31) / 32) * 4 * height);
}

HRESULT CMediaSample::GetPointer(uint8_t** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_buffer.data();
  return S_OK;
}

HRESULT CMediaSample::SetTime(const int64_t* pStart, const int64_t* pEnd) {
  if (!pStart || !pEnd) {
    m_timeValid = false;
    return S_OK;
  }
  m_start = *pStart;
  m_end = *pEnd;
  m_timeValid = true;
  return S_OK;
}

HRESULT CMediaSample::GetTime(int64_t* pStart, int64_t* pEnd) {
  if (!pStart || !pEnd) return E_POINTER;
  if (!m_timeValid) return VFW_E_NOT_CONNECTED;
  *pStart = m_start;
  *pEnd = m_end;
  return S_OK;
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  if (pRequest->cBuffers <= 0 || pRequest->cbBuffer <= 0) return E_INVALIDARG;
  const std::lock_guard lock(m_lock);
  m_properties = *pRequest;
  m_free.clear();
  for (int i = 0; i < pRequest->cBuffers; ++i) m_free.push_back(std::make_unique<CMediaSample>(pRequest->cbBuffer));
  *pActual = m_properties;
  return S_OK;
}

std::unique_ptr<CMediaSample> CMemAllocator::GetBuffer() {
  const std::lock_guard lock(m_lock);
  if (m_free.empty()) return nullptr;
  auto sample = std::move(m_free.back());
  m_free.pop_back();
  return sample;
}

void CMemAllocator::ReleaseBuffer(std::unique_ptr<CMediaSample> sample) {
  const std::lock_guard lock(m_lock);
  m_free.push_back(std::move(sample));
}

CSourceStream::CSourceStream(const char* objectName, HRESULT* phr, CSource* pFilter, const wchar_t* pinName)
    : CBaseOutputPin(objectName, nullptr), m_pFilter(pFilter), m_pinName(pinName ? pinName : L"") {
  if (phr) *phr = S_OK;
}

CSourceStream::~CSourceStream() = default;

HRESULT CSourceStream::SetMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  m_mt = *pMediaType;
  return S_OK;
}

HRESULT CSourceStream::BreakConnect() {
  m_mt = CMediaType();
  return S_OK;
}

CSource::CSource(const char* name, IUnknown* outer, const CLSID& clsid) : CUnknown(name, outer), m_clsid(clsid) {}

CSource::~CSource() = default;

HRESULT CSource::GetClassID(CLSID* pClsid) const {
  if (!pClsid) return E_POINTER;
  *pClsid = m_clsid;
  return S_OK;
}

FilterGraph::~FilterGraph() {
  Stop();
  Disconnect();
}

HRESULT FilterGraph::Connect(CSourceStream* pin, const std::function<bool(const CMediaType&)>& accept,
                             SampleSink sink) {
  if (!pin || !sink) return E_POINTER;
  for (int position = 0;; ++position) {
    CMediaType type;
    const HRESULT hr = pin->GetMediaType(position, &type);
    if (hr != S_OK) break;
    if (accept && !accept(type)) continue;
    if (pin->CheckMediaType(&type) != S_OK) continue;
    if (FAILED(pin->SetMediaType(&type))) continue;
    return finishConnect(pin, std::move(sink));
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FilterGraph::ConnectWithType(CSourceStream* pin, const CMediaType& type, SampleSink sink) {
  if (!pin || !sink) return E_POINTER;
  if (pin->CheckMediaType(&type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  const HRESULT hr = pin->SetMediaType(&type);
  if (FAILED(hr)) return hr;
  return finishConnect(pin, std::move(sink));
}

HRESULT FilterGraph::finishConnect(CSourceStream* pin, SampleSink sink) {
  ALLOCATOR_PROPERTIES request;
  const HRESULT hr = pin->DecideBufferSize(&m_allocator, &request);
  if (FAILED(hr)) {
    pin->BreakConnect();
    return hr;
  }
  m_pin = pin;
  m_sink = std::move(sink);
  return S_OK;
}

HRESULT FilterGraph::Run() {
  if (!m_pin) return VFW_E_NOT_CONNECTED;
  if (m_running) return S_FALSE;
  {
    const std::lock_guard lock(m_doneLock);
    m_done = false;
  }
  m_running = true;
  m_thread = std::thread([this] { streamingThread(); });
  return S_OK;
}

HRESULT CSourceStream::DoBufferProcessingLoop(CMemAllocator& allocator,
                                              const std::function<bool(IMediaSample&)>& deliver,
                                              const std::atomic<bool>& running) {
  while (running) {
    auto sample = allocator.GetBuffer();
    if (!sample) break;
    const HRESULT hr = FillBuffer(sample.get());
    bool more = hr == S_OK;  // S_FALSE ends the stream, a failure skips the sample
    if (hr == S_OK) more = deliver(*sample);
    else if (FAILED(hr)) more = true;
    allocator.ReleaseBuffer(std::move(sample));
    if (!more) break;
  }
  return S_OK;
}

void FilterGraph::streamingThread() {
  if (SUCCEEDED(m_pin->OnThreadCreate()) && SUCCEEDED(m_pin->OnThreadStartPlay())) {
    m_pin->DoBufferProcessingLoop(
        m_allocator, [this](IMediaSample& sample) { return m_sink(sample, m_pin->connectionMediaType()); }, m_running);
  }
  m_pin->OnThreadDestroy();
  const std::lock_guard lock(m_doneLock);
  m_done = true;
  m_doneSignal.notify_all();
}

bool FilterGraph::WaitForCompletion(uint32_t timeoutMs) {
  std::unique_lock lock(m_doneLock);
  return m_doneSignal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

HRESULT FilterGraph::Stop() {
  m_running = false;
  if (m_thread.joinable()) m_thread.join();
  return S_OK;
}

void FilterGraph::Disconnect() {
  if (!m_pin) return;
  m_pin->BreakConnect();
  m_pin = nullptr;
}

}  // namespace platform
