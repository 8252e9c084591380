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

namespace platform {

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);

// Media type and subtype ids.
inline constexpr GUID MEDIATYPE_Video{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID MEDIASUBTYPE_RGB8{0xE436EB7A, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24{0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32{0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_YUY2{0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr uint32_t BI_RGB = 0;
inline constexpr uint32_t FOURCC_YUY2 = 0x32595559;

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
struct RECT {
  int32_t left, top, right, bottom;
};
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  int64_t AvgTimePerFrame;  // 100 ns units
  BITMAPINFOHEADER bmiHeader;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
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

struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  int32_t bFixedSizeSamples;
  int32_t bTemporalCompression;
  uint32_t lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  uint32_t cbFormat;
  uint8_t* pbFormat;  // task memory, owned by the media type
};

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

struct ALLOCATOR_PROPERTIES {
  int32_t cBuffers = 0;
  int32_t cbBuffer = 0;
  int32_t cbAlign = 1;
  int32_t cbPrefix = 0;
};

// One buffer of an allocator with its times. Bound to the thread that holds it.
class IMediaSample {
 public:
  virtual ~IMediaSample() = default;
  virtual HRESULT GetPointer(uint8_t** ppBuffer) = 0;
  virtual int32_t GetSize() = 0;
  virtual HRESULT SetTime(const int64_t* pStart, const int64_t* pEnd) = 0;
  virtual HRESULT GetTime(int64_t* pStart, int64_t* pEnd) = 0;
  virtual HRESULT SetSyncPoint(bool sync) = 0;
  virtual bool IsSyncPoint() = 0;
};

class CMediaSample : public IMediaSample {
 public:
  explicit CMediaSample(int32_t size) : m_buffer(std::size_t(size)) {}
  HRESULT GetPointer(uint8_t** ppBuffer) override;
  int32_t GetSize() override { return int32_t(m_buffer.size()); }
  HRESULT SetTime(const int64_t* pStart, const int64_t* pEnd) override;
  HRESULT GetTime(int64_t* pStart, int64_t* pEnd) override;
  HRESULT SetSyncPoint(bool sync) override { m_sync = sync; return S_OK; }
  bool IsSyncPoint() override { return m_sync; }

 private:
  std::vector<uint8_t> m_buffer;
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
// loop (FillBuffer per sample), then OnThreadDestroy.
class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const char* objectName, HRESULT* phr, CSource* pFilter, const wchar_t* pinName);
  ~CSourceStream() override;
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

  const CMediaType& connectionMediaType() const { return m_mt; }
  const std::wstring& pinName() const { return m_pinName; }
  CSource* filter() const { return m_pFilter; }

 protected:
  CMediaType m_mt;  // the connected type
  CSource* m_pFilter;

 private:
  std::wstring m_pinName;
};

// A source filter: its class id, a state lock and its output pins (owned).
class CSource : public CUnknown {
 public:
  CSource(const char* name, IUnknown* outer, const CLSID& clsid);
  ~CSource() override;
  HRESULT GetClassID(CLSID* pClsid) const;
  int GetPinCount() const { return int(m_pins.size()); }
  CSourceStream* GetPin(int n) const { return n >= 0 && n < GetPinCount() ? m_pins[std::size_t(n)].get() : nullptr; }
  void AddPin(std::unique_ptr<CSourceStream> pin) { m_pins.push_back(std::move(pin)); }
  std::recursive_mutex* pStateLock() { return &m_stateLock; }

 private:
  CLSID m_clsid;
  std::recursive_mutex m_stateLock;  // guards the pins' media types
  std::vector<std::unique_ptr<CSourceStream>> m_pins;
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
