// zo::GenTLProducerAdapter: one loaded GenTL producer with its bound functions; zo::GVCPTimeoutScope.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gentl/gentl.h"

namespace zo {

class DynamicLibrary;
class LogMsgWriter;

#define ZO_GENTL_MANDATORY_FUNCTIONS(X)                                                                             \
  X(GCGetInfo) X(GCGetLastError) X(GCInitLib) X(GCCloseLib) X(GCReadPort) X(GCWritePort) X(GCGetPortURL)            \
  X(GCGetPortInfo) X(GCRegisterEvent) X(GCUnregisterEvent) X(EventGetData) X(EventGetDataInfo) X(EventGetInfo)     \
  X(EventFlush) X(EventKill) X(TLOpen) X(TLClose) X(TLGetInfo) X(TLGetNumInterfaces) X(TLGetInterfaceID)          \
  X(TLGetInterfaceInfo) X(TLOpenInterface) X(TLUpdateInterfaceList) X(IFClose) X(IFGetInfo) X(IFGetNumDevices)    \
  X(IFGetDeviceID) X(IFUpdateDeviceList) X(IFGetDeviceInfo) X(IFOpenDevice) X(DevGetPort) X(DevGetNumDataStreams) \
  X(DevGetDataStreamID) X(DevOpenDataStream) X(DevGetInfo) X(DevClose) X(DSAnnounceBuffer)                         \
  X(DSAllocAndAnnounceBuffer) X(DSFlushQueue) X(DSStartAcquisition) X(DSStopAcquisition) X(DSGetInfo)             \
  X(DSGetBufferID) X(DSClose) X(DSRevokeBuffer) X(DSQueueBuffer) X(DSGetBufferInfo)

#define ZO_GENTL_OPTIONAL_FUNCTIONS(X)                                                                     \
  X(GCGetNumPortURLs) X(GCGetPortURLInfo) X(GCReadPortStacked) X(GCWritePortStacked) X(DSGetBufferChunkData) \
  X(IFGetParentTL) X(DevGetParentIF) X(DSGetParentDev) X(DSGetNumBufferParts) X(DSGetBufferPartInfo)         \
  X(DSAnnounceCompositeBuffer) X(DSGetBufferInfoStacked) X(DSGetBufferPartInfoStacked) X(DSGetNumFlows)      \
  X(DSGetFlowInfo) X(DSGetNumBufferSegments) X(DSGetBufferSegmentInfo)

#define ZO_GENTL_VENDOR_FUNCTIONS(X) \
  X(TLIZO_GCSetParam) X(TLIZO_IFSetDeviceInfo) X(TLIZO_DevSetParam) X(TLIZO_DSQueueBufferEx) X(TLIZO_DSSetStreamParam)

// Loads the producer by the name given (a full path in every caller of ours), binds its functions and opens
// its transport layer. The table is written only by the constructor, so any thread may call through it;
// the adapter does not serialise calls into the producer.
class GenTLProducerAdapter {
 public:
  static constexpr int32_t kVendorKindOwn = 0;
  static constexpr int32_t kVendorKindOther = 2;

  // Throws zo::ELibraryNotFound or zo::EExportedSymbolNotFound; GCInitLib and TLOpen failures are logged. A
  // GCInitLib that fails, or either call that does not return within kProducerCallBoundMs, throws
  // zo::ETransportLayer.
  GenTLProducerAdapter(LogMsgWriter* log, const std::string& libraryName);
  // TLClose, GCCloseLib, then the library is released; failures are logged. A hung producer is not called.
  ~GenTLProducerAdapter();
  GenTLProducerAdapter(const GenTLProducerAdapter&) = delete;
  GenTLProducerAdapter& operator=(const GenTLProducerAdapter&) = delete;

  int32_t GetNumInterfaces(uint32_t* count);
  int32_t GetInterfaceID(uint32_t index, char* id, size_t* size);
  int32_t OpenInterface(const char* id, IF_HANDLE* handle);
  // Within timeoutMs + kProducerCallBoundMs, else the producer is marked hung (GC_ERR_TIMEOUT); a hung
  // producer is not called again (GC_ERR_TIMEOUT at once).
  int32_t UpdateInterfaceList(bool8_t* changed, uint64_t timeoutMs);
  // A producer that did not return from a call within its bound: it is left out until that call returns,
  // which the function MarkHung gives back says (a call that never returns leaves it out for good).
  // Thread-safe.
  bool IsHung() const { return m_lateCalls->load() > 0; }
  std::function<void()> MarkHung(const char* call, uint64_t boundMs);
  // The producer's last error code; the text into text when given.
  int32_t GetLastError(std::string* text = nullptr);
  bool SupportsGenTLVersion(uint16_t major, uint16_t minor) const;
  // The standard report of a failed producer call (error level).
  void ReportFailure(const char* function, const char* member, const char* arguments, int32_t result);

  int32_t vendorKind() const { return m_vendorKind; }
  bool isOwnProducer() const { return m_vendorKind == kVendorKindOwn; }
  uint16_t genTLMajor() const { return m_major; }
  uint16_t genTLMinor() const { return m_minor; }
  bool supportsGenTL13() const { return m_supports13; }
  // The full path the library was loaded from, and its file name.
  std::string libraryPath() const;
  std::string fileName() const;
  LogMsgWriter* logWriter() const { return m_log; }

  TL_HANDLE TLHandle_ = nullptr;
#define ZO_DECLARE_POINTER(name) decltype(&::name) p##name##_ = nullptr;
  ZO_GENTL_MANDATORY_FUNCTIONS(ZO_DECLARE_POINTER)
  ZO_GENTL_OPTIONAL_FUNCTIONS(ZO_DECLARE_POINTER)
  ZO_GENTL_VENDOR_FUNCTIONS(ZO_DECLARE_POINTER)
#undef ZO_DECLARE_POINTER

 private:
  void KeepResident();
  void bindMandatory(const std::string& libraryName);
  void bindOptional();
  void bindVendor();

  void InitialiseBounded(const std::string& libraryName);

  LogMsgWriter* m_log;
  std::unique_ptr<DynamicLibrary> m_library;
  // Calls that did not return within their bound and have not returned since; shared with those calls.
  std::shared_ptr<std::atomic<int>> m_lateCalls = std::make_shared<std::atomic<int>>(0);
  bool m_supports13 = false;
  int32_t m_vendorKind = kVendorKindOther;
  uint16_t m_major = 0;
  uint16_t m_minor = 0;
};

// The last non-empty part of a path split at '/' and '\'; the whole text without separators.
std::string FileNameOfPath(const std::string& path);

// Raises a device's GVCP message timeout while it lives; only the kit's producers allow it.
class GVCPTimeoutScope {
 public:
  GVCPTimeoutScope(GenTLProducerAdapter* adapter, DEV_HANDLE device, uint32_t temporaryTimeoutMs, LogMsgWriter* log);
  ~GVCPTimeoutScope();
  GVCPTimeoutScope(const GVCPTimeoutScope&) = delete;
  GVCPTimeoutScope& operator=(const GVCPTimeoutScope&) = delete;

 private:
  uint32_t oldTimeout_ = 200;
  GenTLProducerAdapter* adapter_;
  DEV_HANDLE hDev_;
  LogMsgWriter* log_;
};

}  // namespace zo
