// The kit's DirectShow subset as a client uses it: video media types, samples, and the interfaces of
// filters and pins (IBaseFilter, IEnumPins, IPin, IMemInputPin, IAMStreamConfig). A client connects a
// source filter's output pin to an input pin of its own that implements IPin and IMemInputPin;
// samples then arrive in IMemInputPin::Receive on the filter's streaming thread.
//
// Linux decisions: wide texts are wchar_t (4 bytes); a source's output pin uses an allocator of its
// own (it calls neither GetAllocator nor NotifyAllocator of the input pin); pins offer their types
// through IAMStreamConfig (GetStreamCaps) rather than EnumMediaTypes; the filter runs without a
// reference clock, and Pause, like Stop, ends the streams.
#pragma once

#include <cstdint>

#include "zocom/com.h"

namespace platform {

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204u);
inline constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224u);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022Au);
inline constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216u);
inline constexpr HRESULT VFW_E_NO_TRANSPORT = static_cast<HRESULT>(0x80040266u);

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
  int32_t biHeight;  // > 0: bottom-up (RGB)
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

// A media type; pbFormat (cbFormat bytes) is task memory owned by the type, pUnk a reference or null.
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  int32_t bFixedSizeSamples;
  int32_t bTemporalCompression;
  uint32_t lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  uint32_t cbFormat;
  uint8_t* pbFormat;
};

struct ALLOCATOR_PROPERTIES {
  int32_t cBuffers = 0;
  int32_t cbBuffer = 0;
  int32_t cbAlign = 1;
  int32_t cbPrefix = 0;
};

inline constexpr IID IID_IPersist{0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMediaFilter{0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter{0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin{0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins{0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample{0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator{0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin{0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IAMStreamConfig{0xC6E13340, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};

// One buffer with its times (100 ns units from the start of the stream). A sample passed to
// Receive is the filter's: read it within the call; the filter fills it again afterwards.
struct IMediaSample : IUnknown {
  virtual HRESULT GetPointer(uint8_t** ppBuffer) = 0;
  virtual int32_t GetSize() = 0;
  virtual HRESULT GetTime(int64_t* pStart, int64_t* pEnd) = 0;
  virtual HRESULT SetTime(const int64_t* pStart, const int64_t* pEnd) = 0;
  virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
  virtual HRESULT SetSyncPoint(int32_t sync) = 0;
  // Bytes of data in the buffer.
  virtual int32_t GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(int32_t length) = 0;

 protected:
  ~IMediaSample() = default;
};

struct IMemAllocator;
struct IBaseFilter;
struct IPin;

enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
struct PIN_INFO {
  IBaseFilter* pFilter;  // a reference: the caller releases it
  PIN_DIRECTION dir;
  wchar_t achName[128];
};
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
struct FILTER_INFO {
  wchar_t achName[128];
  IUnknown* pGraph;  // a reference or null
};

struct IPin : IUnknown {
  // Output pins: connects to pReceivePin with the type given (or the pin's current one), through
  // the receiver's ReceiveConnection and its IMemInputPin.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** ppPin) = 0;
  // Copies the connected type; free its format block with zoCoTaskMemFree.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  // The pin's name in task memory.
  virtual HRESULT QueryId(wchar_t** id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IUnknown** ppEnum) = 0;
  virtual HRESULT QueryInternalConnections(IPin** apPin, uint32_t* nPin) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(int64_t tStart, int64_t tStop, double dRate) = 0;

 protected:
  ~IPin() = default;
};

struct IEnumPins : IUnknown {
  // Up to cPins pins, each with a reference; S_FALSE when fewer were left.
  virtual HRESULT Next(uint32_t cPins, IPin** ppPins, uint32_t* pcFetched) = 0;
  virtual HRESULT Skip(uint32_t cPins) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, int32_t bReadOnly) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // Anything but S_OK ends the stream.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, int32_t nSamples, int32_t* nSamplesProcessed) = 0;
  virtual HRESULT ReceiveCanBlock() = 0;

 protected:
  ~IMemInputPin() = default;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // Starts streaming on every connected pin; tStart is kept but not waited for.
  virtual HRESULT Run(int64_t tStart) = 0;
  virtual HRESULT GetState(uint32_t dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  virtual HRESULT SetSyncSource(IUnknown* pClock) = 0;
  virtual HRESULT GetSyncSource(IUnknown** pClock) = 0;

 protected:
  ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT FindPin(const wchar_t* Id, IPin** ppPin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  virtual HRESULT JoinFilterGraph(IUnknown* pGraph, const wchar_t* pName) = 0;
  virtual HRESULT QueryVendorInfo(wchar_t** pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};

// The stream configuration of a capture pin: its offered types (GetStreamCaps, task memory) and
// the type it will connect with (SetFormat).
struct IAMStreamConfig : IUnknown {
  virtual HRESULT SetFormat(const AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT GetNumberOfCapabilities(int32_t* piCount, int32_t* piSize) = 0;
  virtual HRESULT GetStreamCaps(int32_t index, AM_MEDIA_TYPE** ppMediaType, uint8_t* pSCC) = 0;

 protected:
  ~IAMStreamConfig() = default;
};

}  // namespace platform
