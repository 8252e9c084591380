// DirectShow subset: media types, samples, allocator, source base classes and the small graph.
#include "platform/dshow.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>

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

HRESULT CMediaSample::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IMediaSample || iid == IID_IUnknown) {
    AddRef();
    *ppv = static_cast<IMediaSample*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CMediaSample::SetActualDataLength(int32_t length) {
  if (length < 0 || length > GetSize()) return E_INVALIDARG;
  m_actual = length;
  return S_OK;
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

CSourceStream::~CSourceStream() {
  StopStreaming();
  if (m_pInputPin) m_pInputPin->Release();
  if (m_pConnected) m_pConnected->Release();
}

uint32_t CSourceStream::AddRef() { return m_pFilter->GetOwner()->AddRef(); }
uint32_t CSourceStream::Release() { return m_pFilter->GetOwner()->Release(); }

HRESULT CSourceStream::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IPin || iid == IID_IUnknown) return GetInterface(static_cast<IPin*>(this), ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

HRESULT CSourceStream::SetMediaType(const CMediaType* pMediaType) {
  if (!pMediaType) return E_POINTER;
  m_mt = *pMediaType;
  return S_OK;
}

HRESULT CSourceStream::BreakConnect() {
  m_mt = CMediaType();
  return S_OK;
}

namespace {

// A copy that owns its format block; false when the block cannot be copied.
bool CopyToMediaType(const AM_MEDIA_TYPE& from, CMediaType* to) {
  static_cast<AM_MEDIA_TYPE&>(*to) = from;
  to->pbFormat = nullptr;
  to->cbFormat = 0;
  to->pUnk = nullptr;
  if (!from.pbFormat || from.cbFormat == 0) return true;
  if (!to->AllocFormatBuffer(from.cbFormat)) return false;
  std::memcpy(to->pbFormat, from.pbFormat, from.cbFormat);
  return true;
}

}  // namespace

HRESULT CSourceStream::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  if (m_pConnected) return VFW_E_ALREADY_CONNECTED;
  if (m_streaming) return VFW_E_NOT_STOPPED;
  CMediaType type;
  if (pmt) {
    if (!CopyToMediaType(*pmt, &type)) return E_OUTOFMEMORY;
    return connectWith(pReceivePin, type, false);
  }
  // A type chosen with SetFormat is the only one; otherwise every offered type in order.
  if (m_mt.majortype != GUID_NULL) {
    type = m_mt;
    return connectWith(pReceivePin, type, false);
  }
  for (int position = 0;; ++position) {
    CMediaType offered;
    if (GetMediaType(position, &offered) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    const HRESULT hr = connectWith(pReceivePin, offered, true);
    if (hr != VFW_E_TYPE_NOT_ACCEPTED) return hr;
  }
}

HRESULT CSourceStream::connectWith(IPin* pReceivePin, CMediaType& type, bool offered) {
  // A type of the pin's own is checked once it is applied (SetMediaType may change what the pin
  // accepts); any other type before it is proposed.
  if (!offered && CheckMediaType(&type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  HRESULT hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), &type);
  if (FAILED(hr)) return VFW_E_TYPE_NOT_ACCEPTED;
  IMemInputPin* input = nullptr;
  hr = pReceivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
  if (FAILED(hr) || !input) {
    pReceivePin->Disconnect();
    return VFW_E_NO_TRANSPORT;
  }
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr) && offered && CheckMediaType(&type) != S_OK) hr = VFW_E_TYPE_NOT_ACCEPTED;
  if (offered && FAILED(hr)) hr = VFW_E_TYPE_NOT_ACCEPTED;  // the next offered type may do
  ALLOCATOR_PROPERTIES properties;
  if (SUCCEEDED(hr)) hr = DecideBufferSize(&m_allocator, &properties);
  if (FAILED(hr)) {
    input->Release();
    pReceivePin->Disconnect();
    BreakConnect();
    return hr;
  }
  pReceivePin->AddRef();
  m_pConnected = pReceivePin;
  m_pInputPin = input;
  return S_OK;
}

HRESULT CSourceStream::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }  // an output pin

HRESULT CSourceStream::Disconnect() {
  const std::lock_guard lock(*m_pFilter->pStateLock());
  if (m_streaming) return VFW_E_NOT_STOPPED;
  if (!m_pConnected) return S_FALSE;
  m_pInputPin->Release();
  m_pInputPin = nullptr;
  m_pConnected->Release();
  m_pConnected = nullptr;
  BreakConnect();
  return S_OK;
}

HRESULT CSourceStream::ConnectedTo(IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  *ppPin = m_pConnected;
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  m_pConnected->AddRef();
  return S_OK;
}

HRESULT CSourceStream::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  *pmt = AM_MEDIA_TYPE{};
  if (!m_pConnected) return VFW_E_NOT_CONNECTED;
  *pmt = m_mt;
  pmt->pUnk = nullptr;
  pmt->pbFormat = nullptr;
  pmt->cbFormat = 0;
  if (m_mt.pbFormat && m_mt.cbFormat) {
    pmt->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(m_mt.cbFormat));
    if (!pmt->pbFormat) return E_OUTOFMEMORY;
    std::memcpy(pmt->pbFormat, m_mt.pbFormat, m_mt.cbFormat);
    pmt->cbFormat = m_mt.cbFormat;
  }
  return S_OK;
}

HRESULT CSourceStream::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  *pInfo = PIN_INFO{};
  pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
  pInfo->pFilter->AddRef();
  pInfo->dir = PINDIR_OUTPUT;
  const std::size_t n = std::min(m_pinName.size(), std::size(pInfo->achName) - 1);
  std::wmemcpy(pInfo->achName, m_pinName.c_str(), n);
  pInfo->achName[n] = L'\0';
  return S_OK;
}

HRESULT CSourceStream::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = PINDIR_OUTPUT;
  return S_OK;
}

HRESULT CSourceStream::QueryId(wchar_t** id) {
  if (!id) return E_POINTER;
  *id = static_cast<wchar_t*>(CoTaskMemAlloc((m_pinName.size() + 1) * sizeof(wchar_t)));
  if (!*id) return E_OUTOFMEMORY;
  std::wmemcpy(*id, m_pinName.c_str(), m_pinName.size() + 1);
  return S_OK;
}

HRESULT CSourceStream::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType type;
  if (!CopyToMediaType(*pmt, &type)) return E_OUTOFMEMORY;
  const std::lock_guard lock(*m_pFilter->pStateLock());
  return CheckMediaType(&type) == S_OK ? S_OK : S_FALSE;
}

HRESULT CSourceStream::EnumMediaTypes(IUnknown** ppEnum) {
  if (ppEnum) *ppEnum = nullptr;
  return E_NOTIMPL;  // the types come through IAMStreamConfig::GetStreamCaps
}

HRESULT CSourceStream::QueryInternalConnections(IPin**, uint32_t*) { return E_NOTIMPL; }

HRESULT CSourceStream::StartStreaming() {
  const std::lock_guard lock(*m_pFilter->pStateLock());
  if (!m_pInputPin) return S_FALSE;
  if (m_streaming) return S_OK;
  if (m_streamThread.joinable()) m_streamThread.join();  // a stream that ended by itself
  m_streaming = true;
  IMemInputPin* input = m_pInputPin;
  m_streamThread = std::thread([this, input] {
    RunStream(*this, m_allocator, [input](IMediaSample& sample) { return input->Receive(&sample) == S_OK; },
              m_streaming);
  });
  return S_OK;
}

void CSourceStream::StopStreaming() {
  m_streaming = false;
  if (m_streamThread.joinable()) m_streamThread.join();
}

void RunStream(CSourceStream& pin, CMemAllocator& allocator, const std::function<bool(IMediaSample&)>& deliver,
               const std::atomic<bool>& running) {
  if (SUCCEEDED(pin.OnThreadCreate()) && SUCCEEDED(pin.OnThreadStartPlay()))
    pin.DoBufferProcessingLoop(allocator, deliver, running);
  pin.OnThreadDestroy();
}

namespace {

// The pins of a filter, which it keeps alive while it lives.
class CEnumPins final : public IEnumPins {
 public:
  CEnumPins(CSource* filter, int position) : m_filter(filter), m_position(position) { m_filter->GetOwner()->AddRef(); }
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IEnumPins || iid == IID_IUnknown) {
      AddRef();
      *ppv = static_cast<IEnumPins*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0) {
      IUnknown* owner = m_filter->GetOwner();
      delete this;
      owner->Release();
    }
    return left;
  }
  HRESULT Next(uint32_t cPins, IPin** ppPins, uint32_t* pcFetched) override {
    if (!ppPins || (cPins != 1 && !pcFetched)) return E_POINTER;
    uint32_t fetched = 0;
    while (fetched < cPins && m_position < m_filter->GetPinCount()) {
      IPin* pin = m_filter->GetPin(m_position++);
      pin->AddRef();
      ppPins[fetched++] = pin;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t cPins) override {
    const int left = m_filter->GetPinCount() - m_position;
    if (int64_t(cPins) > left) {
      m_position = m_filter->GetPinCount();
      return S_FALSE;
    }
    m_position += int(cPins);
    return S_OK;
  }
  HRESULT Reset() override {
    m_position = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumPins** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(m_filter, m_position);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~CEnumPins() = default;
  CSource* m_filter;
  int m_position;
  std::atomic<uint32_t> m_refs{1};
};

}  // namespace

CSource::CSource(const char* name, IUnknown* outer, const CLSID& clsid) : CUnknown(name, outer), m_clsid(clsid) {}

CSource::~CSource() {
  for (auto& pin : m_pins) pin->StopStreaming();
}

HRESULT CSource::NonDelegatingQueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
    return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(iid, ppv);
}

HRESULT CSource::GetClassID(CLSID* pClsid) {
  if (!pClsid) return E_POINTER;
  *pClsid = m_clsid;
  return S_OK;
}

HRESULT CSource::Stop() {
  for (auto& pin : m_pins) pin->StopStreaming();
  const std::lock_guard lock(m_stateLock);
  m_state = State_Stopped;
  return S_OK;
}

HRESULT CSource::Pause() {
  for (auto& pin : m_pins) pin->StopStreaming();
  const std::lock_guard lock(m_stateLock);
  m_state = State_Paused;
  return S_OK;
}

HRESULT CSource::Run(int64_t) {
  const std::lock_guard lock(m_stateLock);
  for (auto& pin : m_pins) {
    const HRESULT hr = pin->StartStreaming();
    if (FAILED(hr)) return hr;
  }
  m_state = State_Running;
  return S_OK;
}

HRESULT CSource::GetState(uint32_t, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  const std::lock_guard lock(m_stateLock);
  *State = m_state;
  return S_OK;
}

HRESULT CSource::SetSyncSource(IUnknown*) { return S_OK; }  // samples carry stream times; no clock is consulted

HRESULT CSource::GetSyncSource(IUnknown** pClock) {
  if (!pClock) return E_POINTER;
  *pClock = nullptr;
  return S_OK;
}

HRESULT CSource::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this, 0);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSource::FindPin(const wchar_t* Id, IPin** ppPin) {
  if (!Id || !ppPin) return E_POINTER;
  for (auto& pin : m_pins)
    if (pin->pinName() == Id) {
      *ppPin = pin.get();
      pin->AddRef();
      return S_OK;
    }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CSource::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  const std::lock_guard lock(m_stateLock);
  *pInfo = FILTER_INFO{};
  const std::size_t n = std::min(m_name.size(), std::size(pInfo->achName) - 1);
  std::wmemcpy(pInfo->achName, m_name.c_str(), n);
  pInfo->achName[n] = L'\0';
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CSource::JoinFilterGraph(IUnknown* pGraph, const wchar_t* pName) {
  const std::lock_guard lock(m_stateLock);
  m_pGraph = pGraph;
  m_name = pGraph && pName ? pName : L"";
  return S_OK;
}

HRESULT CSource::QueryVendorInfo(wchar_t** pVendorInfo) {
  if (pVendorInfo) *pVendorInfo = nullptr;
  return E_NOTIMPL;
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
  RunStream(
      *m_pin, m_allocator, [this](IMediaSample& sample) { return m_sink(sample, m_pin->connectionMediaType()); },
      m_running);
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
