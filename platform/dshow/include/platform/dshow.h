// Our DirectShow subset: video media types, samples and a fixed allocator, the source and source
// stream base classes with their streaming thread, and a small graph that runs one source pin into a sink.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "zocom/dshow.h"

namespace platform {

// Result codes, media type ids, bitmap and video headers, AM_MEDIA_TYPE, ALLOCATOR_PROPERTIES, IMediaSample
// and the filter and pin interfaces: <zocom/dshow.h>.

struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct TRUECOLORINFO {
  uint32_t dwBitMasks[3];
  RGBQUAD bmiColors[256];
};
// VIDEOINFOHEADER followed by the colour tables: the plain one at byte 88, the true-colour one
// (after three bit masks) at byte 100.
struct alignas(8) VIDEOINFO {
  VIDEOINFOHEADER header;
  union {
    RGBQUAD bmiColors[256];
    uint32_t dwBitMasks[3];
    TRUECOLORINFO TrueColorInfo;
  };
};
static_assert(sizeof(VIDEOINFO) == 1128);
inline constexpr uint32_t kVideoInfoSize = sizeof(VIDEOINFO);

// AM_MEDIA_TYPE that owns its format block.
class CMediaType : public AM_MEDIA_TYPE {
 public:
  CMediaType();
  CMediaType(const CMediaType& other);
  CMediaType& operator=(const CMediaType& other);
  ~CMediaType();
  // Null when the block cannot be allocated. Replaces any earlier block, zeroed.
  uint8_t* AllocFormatBuffer(uint32_t size);
  void ResetFormatBuffer();
  const VIDEOINFOHEADER* videoInfo() const;
};
// Frees the format block of a media type (the type itself is the caller's).
void FreeMediaType(AM_MEDIA_TYPE& type);
// Frees a media type that a callee allocated with CoTaskMemAlloc, and its format block.
void DeleteMediaType(AM_MEDIA_TYPE* type);
// The subtype that matches an uncompressed bitmap header; GUID_NULL for others.
GUID GetBitmapSubtype(const BITMAPINFOHEADER& header);
// Bytes of an image with DWORD-aligned lines.
uint32_t GetBitmapSize(const BITMAPINFOHEADER& header);

struct SIZE {
  int32_t cx, cy;
};
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  uint32_t VideoStandard;
  SIZE InputSize, MinCroppingSize, MaxCroppingSize;
  int32_t CropGranularityX, CropGranularityY, CropAlignX, CropAlignY;
  SIZE MinOutputSize, MaxOutputSize;
  int32_t OutputGranularityX, OutputGranularityY;
  int32_t StretchTapsX, StretchTapsY, ShrinkTapsX, ShrinkTapsY;
  int64_t MinFrameInterval, MaxFrameInterval;
  int32_t MinBitsPerSecond, MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// A sample of an allocator, which owns it: its references are counted for clients but never free it.
class CMediaSample final : public IMediaSample {
 public:
  explicit CMediaSample(int32_t size) : m_buffer(std::size_t(size)), m_actual(size) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  HRESULT GetPointer(uint8_t** ppBuffer) override;
  int32_t GetSize() override { return int32_t(m_buffer.size()); }
  HRESULT SetTime(const int64_t* pStart, const int64_t* pEnd) override;
  HRESULT GetTime(int64_t* pStart, int64_t* pEnd) override;
  HRESULT SetSyncPoint(int32_t sync) override {
    m_sync = sync != 0;
    return S_OK;
  }
  HRESULT IsSyncPoint() override { return m_sync ? S_OK : S_FALSE; }
  int32_t GetActualDataLength() override { return m_actual; }
  HRESULT SetActualDataLength(int32_t length) override;

 private:
  std::vector<uint8_t> m_buffer;
  int32_t m_actual;
  std::atomic<uint32_t> m_refs{1};
  int64_t m_start = 0, m_end = 0;
  bool m_timeValid = false, m_sync = false;
};

// A fixed set of samples of one size. Thread-safe.
class CMemAllocator {
 public:
  virtual ~CMemAllocator() = default;
  virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual);
  // Null when no buffer is free or none was set up.
  std::unique_ptr<CMediaSample> GetBuffer();
  void ReleaseBuffer(std::unique_ptr<CMediaSample> sample);

 private:
  std::mutex m_lock;  // guards m_free and m_properties
  ALLOCATOR_PROPERTIES m_properties;
  std::vector<std::unique_ptr<CMediaSample>> m_free;
};

class CSource;

// An output pin: its connected media type and the connection hooks.
class CBaseOutputPin : public CUnknown {
 public:
  CBaseOutputPin(const char* objectName, IUnknown* outer) : CUnknown(objectName, outer) {}
};

// The stream-control part of a pin (start and stop times); our graph never consults it.
class CBaseStreamControl {
 public:
  virtual ~CBaseStreamControl() = default;
};

// Output pin that runs its own streaming thread: OnThreadCreate, OnThreadStartPlay, the buffer
// loop (FillBuffer per sample), then OnThreadDestroy. As IPin it connects to a client's input pin
// (its IMemInputPin receives the samples) and streams while its filter runs. Its references are
// the filter's.
class CSourceStream : public CBaseOutputPin, public IPin {
 public:
  CSourceStream(const char* objectName, HRESULT* phr, CSource* pFilter, const wchar_t* pinName);
  ~CSourceStream() override;
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return NonDelegatingQueryInterface(iid, ppv); }
  uint32_t AddRef() override;
  uint32_t Release() override;
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) override;

  // Called on the streaming thread after OnThreadCreate.
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Called on the streaming thread: fills samples from the allocator and hands each to deliver
  // while running holds; ends when deliver or FillBuffer (S_FALSE) ends the stream. A sample whose
  // FillBuffer fails is not delivered.
  virtual HRESULT DoBufferProcessingLoop(CMemAllocator& allocator, const std::function<bool(IMediaSample&)>& deliver,
                                         const std::atomic<bool>& running);

  virtual HRESULT GetMediaType(int position, CMediaType* pMediaType) = 0;
  virtual HRESULT CheckMediaType(const CMediaType* pMediaType) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pMediaType);
  virtual HRESULT DecideBufferSize(CMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) = 0;
  // Called on the streaming thread.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT BreakConnect();

  // IPin. Connect takes the type given, else the one set last (SetMediaType), else the first offered
  // type, in GetMediaType's order, that the receiver accepts and the pin can apply.
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** ppPin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT QueryId(wchar_t** id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IUnknown** ppEnum) override;
  HRESULT QueryInternalConnections(IPin** apPin, uint32_t* nPin) override;
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  HRESULT NewSegment(int64_t, int64_t, double) override { return S_OK; }

  // The streaming thread of a connection made through IPin: started by the filter's Run, ended by
  // its Stop (which waits for it).
  HRESULT StartStreaming();
  void StopStreaming();

  const CMediaType& connectionMediaType() const { return m_mt; }
  const std::wstring& pinName() const { return m_pinName; }
  CSource* filter() const { return m_pFilter; }

 protected:
  CMediaType m_mt;  // the connected type
  CSource* m_pFilter;

 private:
  // Proposes this type to the receiver; VFW_E_TYPE_NOT_ACCEPTED when either pin refuses it. An
  // offered type (one of GetMediaType's) is checked after SetMediaType has applied it.
  HRESULT connectWith(IPin* pReceivePin, CMediaType& type, bool offered);

  std::wstring m_pinName;
  IPin* m_pConnected = nullptr;         // a reference, under the filter's state lock
  IMemInputPin* m_pInputPin = nullptr;  // a reference, under the filter's state lock
  CMemAllocator m_allocator;
  std::thread m_streamThread;
  std::atomic<bool> m_streaming{false};
};

// Runs a pin's stream on the calling thread: OnThreadCreate, OnThreadStartPlay, the buffer loop
// while running holds, then OnThreadDestroy.
void RunStream(CSourceStream& pin, CMemAllocator& allocator, const std::function<bool(IMediaSample&)>& deliver,
               const std::atomic<bool>& running);

// A source filter: its class id, a state lock and its output pins (owned). As IBaseFilter it lists
// its pins and starts and stops their streams.
class CSource : public CUnknown, public IBaseFilter {
 public:
  CSource(const char* name, IUnknown* outer, const CLSID& clsid);
  ~CSource() override;
  ZO_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** ppv) override;
  int GetPinCount() const { return int(m_pins.size()); }
  CSourceStream* GetPin(int n) const { return n >= 0 && n < GetPinCount() ? m_pins[std::size_t(n)].get() : nullptr; }
  void AddPin(std::unique_ptr<CSourceStream> pin) { m_pins.push_back(std::move(pin)); }
  std::recursive_mutex* pStateLock() { return &m_stateLock; }

  // IPersist, IMediaFilter: Pause and Stop end the streams, Run starts those of connected pins.
  HRESULT GetClassID(CLSID* pClsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(int64_t tStart) override;
  HRESULT GetState(uint32_t dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IUnknown* pClock) override;
  HRESULT GetSyncSource(IUnknown** pClock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  HRESULT FindPin(const wchar_t* Id, IPin** ppPin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT JoinFilterGraph(IUnknown* pGraph, const wchar_t* pName) override;
  HRESULT QueryVendorInfo(wchar_t** pVendorInfo) override;

 private:
  CLSID m_clsid;
  std::recursive_mutex m_stateLock;  // guards the pins' media types and connections, the state and the graph
  std::vector<std::unique_ptr<CSourceStream>> m_pins;
  FILTER_STATE m_state = State_Stopped;
  IUnknown* m_pGraph = nullptr;  // not counted, as the graph holds the filter
  std::wstring m_name;
};

// Receives the samples of a running graph on the streaming thread; returning false stops the stream.
using SampleSink = std::function<bool(IMediaSample& sample, const CMediaType& type)>;

// Connects one source pin to a sink that accepts the types of a test (or the first the pin offers)
// and runs the pin's streaming thread.
class FilterGraph {
 public:
  ~FilterGraph();
  // Offers the pin's types in order; the first that accept() takes and the pin checks becomes the
  // connection. VFW_E_TYPE_NOT_ACCEPTED when none does.
  HRESULT Connect(CSourceStream* pin, const std::function<bool(const CMediaType&)>& accept, SampleSink sink);
  // Connects with the given type, refused when the pin refuses it.
  HRESULT ConnectWithType(CSourceStream* pin, const CMediaType& type, SampleSink sink);
  HRESULT Run();
  // Waits until the sink asked to stop, the stream ended, or the time passed. True when it stopped.
  bool WaitForCompletion(uint32_t timeoutMs);
  HRESULT Stop();
  void Disconnect();

 private:
  HRESULT finishConnect(CSourceStream* pin, SampleSink sink);
  void streamingThread();

  CSourceStream* m_pin = nullptr;
  SampleSink m_sink;
  CMemAllocator m_allocator;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::mutex m_doneLock;  // guards m_done
  std::condition_variable m_doneSignal;
  bool m_done = false;
};

}  // namespace platform
