// zo::CGenTLFunc: construction, tear-down, the bound features and the small operations.
#include "gentl_func.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "device_torvik.h"
#include "driver_framework/device_entry.h"
#include "driver_framework/driver.h"
#include "genicam/genicam_adapter.h"
#include "gentl_errors.h"
#include "gentl_event.h"
#include "gentl_func_helpers.h"
#include "gentl_port_remote_device.h"
#include "gentl_value_names.h"
#include "proc_head_torvik.h"
#include "producer_adapter.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Binds name as interface T into p; a missing node is recorded as missing.
template <class T>
void BindFeature(INodeMap* map, const char* name, CPointer<T>& p, MandatoryFeatureSet& set) {
  // The assignment casts to interface T, so a node that exists with another interface type also
  // ends up null and is recorded as missing.
  p = map->GetNode(name);
  if (!p) {
    set.m_missing.emplace(name, FormatString("Feature '%s' is not available", name));
    return;
  }
  // Integers and enumerations get a trial read, because a node can exist and still fail when its
  // value is fetched. Other interface types are checked for presence only.
  if constexpr (std::is_same_v<T, IInteger> || std::is_same_v<T, IEnumeration>) {
    try {
      // The text is discarded; the call matters for the exception it may throw. A failure is
      // stored as the reason instead of ending the binding, so one report can name several
      // features.
      p->ToString(true, false);
    } catch (const GenericException& e) {
      set.m_unreadable.emplace(name, e.GetDescription());
    } catch (...) {
      set.m_unreadable.emplace(name, "Unknown reason");
    }
  }
}

}  // namespace

bool IsWritable(INode* node) { return IsWritableNode(node); }

// -- per-setting data ------------------------------------------------------------------------

CGenTLFunc::CGenICamDeviceData::CGenICamDeviceData()
    : m_pLayout(std::make_unique<CImageLayout2D>(0)), m_pLayoutChunk(std::make_unique<CImageLayout2D>(0)) {}

CGenTLFunc::CGenICamDeviceData::~CGenICamDeviceData() {
  // The buffers are released explicitly before the unique_ptr members destroy the layouts.
  if (m_pLayout) m_pLayout->ReleaseBuffer();
  if (m_pLayoutChunk) m_pLayoutChunk->ReleaseBuffer();
}

// The start values mark settings as not yet set: -1000.0 dB and -1 lie apart from the zeros used
// for the HDR and miscellaneous values. Together with the raised update flag they make the first
// request write everything.
CGenTLFunc::SensorSettings::SensorSettings()
    : m_gain_dB(-1000.0), m_boUpdateRequired(true), m_hdrValues{}, m_misc{}, m_lutArea(65536, 0) {
  m_values.fill(-1);
}

// -- bound features ----------------------------------------------------------------------------

void MandatoryFeatureSet::Bind(INodeMap* nodeMap) {
  m_missing.clear();
  m_pNodeMap = nodeMap;
  // A null map leaves m_missing empty, so IsComplete() alone does not prove that anything was
  // bound; m_pNodeMap tells the two cases apart.
  if (!nodeMap) return;
  BindFeature(nodeMap, "Width", m_pWidth, *this);
  BindFeature(nodeMap, "Height", m_pHeight, *this);
  BindFeature(nodeMap, "PixelFormat", m_pPixelFormat, *this);
  BindFeature(nodeMap, "PayloadSize", m_pPayloadSize, *this);
  BindFeature(nodeMap, "AcquisitionMode", m_pAcquisitionMode, *this);
  if (m_pAcquisitionMode) {
    // The entry is looked up on its own because a device may offer AcquisitionMode without
    // 'Continuous'. If the mode itself is absent, BindFeature has already recorded that.
    m_pAcquisitionModeContinuous = m_pAcquisitionMode->GetEntryByName("Continuous");
    if (!m_pAcquisitionModeContinuous)
      m_missing.emplace("AcquisitionMode_Continuous", "AcquisitionMode 'Continuous' is not available");
  }
  m_pAcquisitionStart = nodeMap->GetNode("AcquisitionStart");
  if (!m_pAcquisitionStart) m_missing.emplace("AcquisitionStart", "Feature 'AcquisitionStart' is not available");
  m_pAcquisitionStop = nodeMap->GetNode("AcquisitionStop");
  if (!m_pAcquisitionStop) m_missing.emplace("AcquisitionStop", "Feature 'AcquisitionStop' is not available");
}

void ChunkFeatures::Bind(INodeMap* nodeMap) {
  // Chunk features are optional: an absent one leaves its pointer null and is not reported, unlike
  // the mandatory set.
  if (!nodeMap) return;
  m_pChunkModeActive = nodeMap->GetNode("ChunkModeActive");
  m_pChunkSelector = nodeMap->GetNode("ChunkSelector");
  m_pChunkEnable = nodeMap->GetNode("ChunkEnable");
  m_pChunkWidth = nodeMap->GetNode("ChunkWidth");
  m_pChunkHeight = nodeMap->GetNode("ChunkHeight");
  m_pChunkOffsetX = nodeMap->GetNode("ChunkOffsetX");
  m_pChunkOffsetY = nodeMap->GetNode("ChunkOffsetY");
  m_pChunkPixelFormat = nodeMap->GetNode("ChunkPixelFormat");
  m_pChunkVideoChannel = nodeMap->GetNode("ChunkVideoChannel");
}

// -- construction ------------------------------------------------------------------------------

CGenTLFunc::CGenTLFunc(CDriver* driver) : CCameraDeviceFuncObj(driver), m_pCDriver(driver) {
  const char* function = "zo::CGenTLFunc::CGenTLFunc";
  m_pDevice = dynamic_cast<DeviceTorvik*>(driver->GetDevice());
  // Thrown before the device is touched, so there is nothing to clean up yet.
  if (!m_pDevice) throw EInternalError("The device of this driver is not a GenTL device");
  m_pProducer = m_pDevice->adapter();
  // Closed first so that the open that follows really requests the desired access instead of
  // keeping whatever an earlier open was granted.
  m_pDevice->Close();
  OpenWithDesiredAccess();
  // The destructor does not run when a constructor throws, so both handlers release the partly
  // built objects and close the device themselves. GenICam exceptions leave as EInternalError,
  // which spares callers from handling GenApi types.
  try {
    BuildGenICamObjects();
  } catch (const Ezo& e) {
    if (GetLog()) GetLog()->writeError("%s: ERROR: %s(%d)\n", function, e.message().c_str(), e.code());
    ReleaseGenICamObjects();
    throw;
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    ReleaseGenICamObjects();
    throw EInternalError(e.GetDescription());
  }
  DetermineTimestampFrequency();
  // The listeners start last, because their threads work on this object and must find the node map
  // and the timestamp factor in place.
  StartRemoteDeviceEventListener();
  EnableErrorEventListener(true);
}

void CGenTLFunc::OpenWithDesiredAccess() {
  const char* function = "zo::CGenTLFunc::CGenTLFunc";
  const int32_t access = m_pDevice->GetDesiredAccess();
  int32_t result = m_pDevice->Open(access);
  std::string producerText;
  // Read directly after the failed open, before another producer call can replace the error text.
  int32_t producerCode = result ? m_pProducer->GetLastError(&producerText) : 0;
  const HOBJ entry = m_pDevice->entryList();
  const std::string accessName = ReadEntryS(entry, dtsDesiredAccess);
  uint32_t heartbeat_ms = 0, waited_ms = 0;
  // Waiting helps only when another host may hold control, so read-only access and other errors
  // fail at once. A heartbeat timeout of 0 also skips the wait.
  if (result == GC_ERR_ACCESS_DENIED && (access == DEVICE_ACCESS_CONTROL || access == DEVICE_ACCESS_EXCLUSIVE))
    heartbeat_ms = m_pDevice->ReadHeartbeatTimeout();
  if (heartbeat_ms != 0) {
    // The device drops a silent host's control once the timeout has passed since that host's last message.
    const uint32_t wait_ms =
        uint32_t(std::min<uint64_t>(uint64_t(heartbeat_ms) + kControlReleaseMargin_ms, kApplicationWaitBound_ms));
    // An eighth of the timeout, kept within 100 to 500 ms: 3000 gives 375, 400 gives 50 and is
    // raised to 100, 60000 gives 7500 and is lowered to 500.
    const uint32_t period_ms = std::clamp(heartbeat_ms / 8, 100u, 500u);
    const std::string serial = ReadEntryS(entry, desSerial);
    if (GetLog())
      GetLog()->writeWarning("%s: Device %s is controlled by another application. A host that ended without closing "
                             "the device keeps its control until the device's heartbeat timeout of %u ms has passed: "
                             "waiting up to %u ms, then trying again.\n",
                             function, serial.c_str(), heartbeat_ms, wait_ms);
    const auto start = std::chrono::steady_clock::now();
    // A result other than access denied ends the loop early, as it no longer speaks of a foreign
    // host in control.
    while (result == GC_ERR_ACCESS_DENIED && waited_ms < wait_ms) {
      // The last pause is shortened to the time left: after 3400 of 3500 ms it sleeps 100 ms. The
      // loop condition keeps the unsigned subtraction from going below zero.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(period_ms, wait_ms - waited_ms)));
      result = m_pDevice->Open(access);
      // Measured from the clock instead of summing the pauses, so the time spent inside Open
      // counts towards the bound.
      waited_ms = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    if (result == 0 && GetLog())
      GetLog()->writeImportantInformation("%s: Obtained %s access to device %s after waiting %u ms.\n", function,
                                          accessName.c_str(), serial.c_str(), waited_ms);
    // The retries may have failed for another reason than the first attempt, so the text is
    // fetched again for the exception.
    if (result) producerCode = m_pProducer->GetLastError(&producerText);
  }
  if (result == 0) return;
  std::string text = FormatString("Failed to obtain the desired access(%s): GenTL producer reported: '%s'(%d)",
                                  accessName.c_str(), producerText.c_str(), producerCode);
  if (heartbeat_ms != 0 && result == GC_ERR_ACCESS_DENIED)
    text += FormatString(". The device was still controlled by another application after waiting %u ms(its heartbeat "
                         "timeout is %u ms)",
                         waited_ms, heartbeat_ms);
  throw EAccessDenied(text);
}

// The order matters: the port is needed by the adapter, the adapter supplies the node map, and the
// bind steps need that map. An exception on the way is cleaned up by the constructor.
void CGenTLFunc::BuildGenICamObjects() {
  std::string description;
  bool isZip = false;
  if (!m_pDevice->GetSelectedDeviceDescription(description, isZip))
    throw EInternalError("Failed to read description data from device");
  const HOBJ entry = m_pDevice->entryList();
  const std::string statisticsPath = RegisterWriteStatisticsPath(ReadEntryS(entry, desSerial));
  // The granted access decides, not the desired one. A missing entry reads as 0 and, like
  // read-only access, gives a read-only port.
  const int32_t granted = ReadEntryI(entry, dtsGrantedAccess, 0);
  const EAccessMode mode = (granted == DEVICE_ACCESS_CONTROL || granted == DEVICE_ACCESS_EXCLUSIVE) ? RW : RO;
  m_pRemoteDevicePort = new GenTLPortRemoteDevice(m_pProducer, m_pDevice->portHandle(), mode, statisticsPath);
  m_pRemoteDeviceAdapter = new GenICamAdapterRemoteDevice(description, isZip, GetLog(), m_pRemoteDevicePort,
                                                          FileNameOfPath(statisticsPath));
  m_pRemoteDeviceAdapter->setReportErrors(ReadEntryI(entry, dtsReportLowLevelErrors, 1) == 1);
  if (m_pDevice->familyCode() == 0) m_pRemoteDeviceAdapter->setIncludeNotImplemented(true);
  INodeMap* map = m_pRemoteDeviceAdapter->nodeMap()._Ptr();
  m_mandatoryFeatures.Bind(map);
  // Missing or unreadable features are only warned about; the object is still built, so later code
  // must check the bound pointers before use.
  if (!m_mandatoryFeatures.IsComplete() && GetLog()) {
    std::ostringstream report;
    AppendMandatoryFeatureReport(m_mandatoryFeatures.m_missing, "missing", report);
    AppendMandatoryFeatureReport(m_mandatoryFeatures.m_unreadable, "not readable", report);
    GetLog()->writeWarning("%s: %s\n", "zo::CGenTLFunc::CGenTLFunc", report.str().c_str());
  }
  // The entries are collected only when PixelFormat can be read; otherwise the format table stays
  // empty and is not logged.
  if (IsReadableNode(m_mandatoryFeatures.m_pPixelFormat)) {
    StringList_t symbolics;
    m_mandatoryFeatures.m_pPixelFormat->GetSymbolics(symbolics);
    for (const std::string& symbolic : symbolics)
      AddPixelFormatHashTableEntry(m_mandatoryFeatures.m_pPixelFormat->GetEntryByName(symbolic));
    LogPixelFormatHashTable();
  }
  m_chunkFeatures.Bind(map);
  // Takes the node map and AcquisitionMode from m_mandatoryFeatures, so it must follow that set's
  // Bind.
  BindAcquisitionFeatures();
  BindDefectivePixelFeatures();
  m_hPropertyChangedMethod = m_pRemoteDeviceAdapter->RegisterStubMethod(
      m_pCDriver->GetCallbacksList(), "GenICamPropertyChangedStub@ii", &GenICamAdapter::PropertyChangedStub);
  DetectSensorColourPreset();
  // A device may still be streaming from an earlier session. The command is a write, so it is sent
  // only with control or exclusive access.
  if (mode == RW) CallAcquisitionCommand(m_mandatoryFeatures.m_pAcquisitionStop);
}

void CGenTLFunc::BindAcquisitionFeatures() {
  INodeMap* map = m_mandatoryFeatures.m_pNodeMap;
  // Both entries are optional; a device lacking one leaves the matching pointer null.
  if (IsReadableNode(m_mandatoryFeatures.m_pAcquisitionMode)) {
    m_pAcquisitionModeMultiFrame = m_mandatoryFeatures.m_pAcquisitionMode->GetEntryByName("MultiFrame");
    m_pAcquisitionModeSingleFrame = m_mandatoryFeatures.m_pAcquisitionMode->GetEntryByName("SingleFrame");
  }
  // Tested through a local pointer first, so the member stays null for a feature that is present
  // in the description but not implemented by the device.
  CIntegerPtr frameCount = map->GetNode("AcquisitionFrameCount");
  if (IsImplementedNode(frameCount)) m_pAcquisitionFrameCount = frameCount;
  CEnumerationPtr sourceSelector = map->GetNode("SourceSelector");
  if (IsImplementedNode(sourceSelector)) m_pSourceSelector = sourceSelector;
}

// Tries the producer first, then the device's own tick feature, then a fixed assumption. Failures
// are logged and do not end the construction, and the factor is above zero afterwards, so it can
// serve as a divisor.
void CGenTLFunc::DetermineTimestampFrequency() {
  const char* function = "zo::CGenTLFunc::CGenTLFunc";
  try {
    if (m_pProducer->SupportsGenTLVersion(1, 4)) {
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      uint64_t frequency = 0;
      size_t size = sizeof(frequency);
      if (const int32_t r = m_pProducer->pDevGetInfo_(m_pDevice->deviceHandle(), DEVICE_INFO_TIMESTAMP_FREQUENCY, &type,
                                                       &frequency, &size)) {
        std::string text;
        m_pProducer->GetLastError(&text);
        if (GetLog())
          GetLog()->writeError("%s: ERROR while calling %s%s: %s(Last error from producer '%s': %s).\n", function,
                               "pDevGetInfo_",
                               "( m_pDeviceTorvik->GetDeviceHandle(), GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY, "
                               "&dataType, &timestampFreq, &bufSize )",
                               GCErrorToString(r), m_pProducer->fileName().c_str(), text.c_str());
        // Whatever a failed call left in the variable is dropped, so the factor becomes 0.0 and
        // the next source is tried.
        frequency = 0;
      }
      // Ticks per second become ticks per microsecond: 1000000000 gives 1000.0 and 125000000 gives
      // 125.0.
      m_timestampTicksPerMicrosecond = double(frequency) / 1000000.0;
    }
    // The exact comparison works because 0.0 arises only from a frequency of zero or from the
    // member's start value, which remains with producers below GenTL 1.4.
    if (m_timestampTicksPerMicrosecond == 0.0 && m_mandatoryFeatures.m_pNodeMap) {
      CIntegerPtr tick = m_mandatoryFeatures.m_pNodeMap->GetNode("GevTimestampTickFrequency");
      if (IsImplementedNode(tick) && IsReadableNode(tick))
        m_timestampTicksPerMicrosecond = double(tick->GetValue()) / 1000000.0;
    }
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError(
          "%s: ERROR: %s(%d). Calculated frame rate and timestamps in us might not be correct\n", function,
          e.message().c_str(), e.code());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    if (GetLog())
      GetLog()->writeError("%s: Calculated frame rate and timestamps in us might not be correct.\n", function);
  }
  if (m_timestampTicksPerMicrosecond <= 0.0) {
    // 1000 ticks per microsecond means that one tick is taken as one nanosecond.
    m_timestampTicksPerMicrosecond = 1000.0;
    if (GetLog())
      GetLog()->writeWarning(
          "%s: WARNING: Could not obtain correct timestamp frequency value. Calculated frame rate and timestamps in "
          "us might not be correct. Assuming nanoseconds will be delivered by the producer.\n",
          function);
  }
}

// -- tear-down ---------------------------------------------------------------------------------

CGenTLFunc::~CGenTLFunc() {
  // From here virtual calls no longer reach a derived layout, whose own destructor must therefore
  // have called Close already. This second call must cope with threads and callbacks that are
  // already gone.
  Close();
  // Deleted only after Close has ended the event listener thread that waits on it.
  delete m_pRemoteDeviceEvent;
  m_pRemoteDeviceEvent = nullptr;
  // The streams go before ReleaseGenICamObjects, which closes the device they were opened on.
  DeleteStreams();
  ReleaseGenICamObjects();
}

void CGenTLFunc::Close() {
  try {
    // The lock lives only inside the try block. It must be free before the threads are ended
    // below, because the post-processing thread takes it too and could otherwise never finish.
    CCriticalSectionLocker lock(m_requestLock);
    if (IsSourceSelectorWritable())
      StopAcquisition_MultiSource(true);
    else
      StopAcquisition_Standard(false, true, false);
  } catch (...) {
    // The stop reports its own failures; tear-down goes on.
  }
  // All asked first and the waits of the streams and the event listener ended, so that the three end
  // together instead of one wait period after another.
  StopErrorListenerWaits();
  m_postProcessThread.requestStop();
  m_eventListenerThread.requestStop();
  // A stop request alone does not wake a thread blocked in a producer wait, so the stream and
  // event waits are ended as well.
  for (StreamChannelData* stream : m_streams) stream->AbortWait();
  if (m_pRemoteDeviceEvent) m_pRemoteDeviceEvent->Kill();
  m_errorListenerThread.end(0xFFFFFFFFu);
  m_postProcessThread.end(0xFFFFFFFFu);
  m_eventListenerThread.end(0xFFFFFFFFu);
  // Removed while the node still exists, and after the threads have ended. Clearing the handle
  // lets a repeated Close skip this step.
  if (m_hPixelFormatCallback && m_mandatoryFeatures.m_pPixelFormat) {
    m_mandatoryFeatures.m_pPixelFormat->GetNode()->DeregisterCallback(m_hPixelFormatCallback);
    m_hPixelFormatCallback = {};
  }
}

void CGenTLFunc::ReleaseGenICamObjects() {
  // The bound pointers belong to the node map that goes now.
  m_mandatoryFeatures = MandatoryFeatureSet();
  // Assigning an empty set drops the smart pointers, so none is left pointing into the node map
  // after the adapter is deleted.
  m_chunkFeatures = ChunkFeatures();
  m_pSourceSelector.Release();
  m_pAcquisitionModeMultiFrame.Release();
  m_pAcquisitionModeSingleFrame.Release();
  m_pAcquisitionFrameCount.Release();
  // The adapter was built on the port and goes first. Both pointers are then set to null, so a
  // repeated call, or one after a construction that stopped halfway, deletes nothing twice.
  delete m_pRemoteDeviceAdapter;
  m_pRemoteDeviceAdapter = nullptr;
  delete m_pRemoteDevicePort;
  m_pRemoteDevicePort = nullptr;
  ReleaseDefectivePixelFeatures();
  if (m_pDevice) m_pDevice->Close();
}

// -- small operations --------------------------------------------------------------------------

LogMsgWriter* CGenTLFunc::GetLog() const { return m_pCDriver ? m_pCDriver->GetLogWriter() : nullptr; }

// Selects between the multi-source and the standard stop. Writability is asked anew at every call,
// as a node's access mode can change while the device runs.
bool CGenTLFunc::IsSourceSelectorWritable() const { return IsWritableNode(m_pSourceSelector); }

int64_t CGenTLFunc::PixelFormatNamespace() const { return m_pDevice ? m_pDevice->pixelFormatNamespace() : 1; }

// The flag alone is not enough: a stream can still be grabbing after it was cleared, so either
// condition counts as active.
bool CGenTLFunc::IsAcquisitionActive() { return m_boAcquisitionRunning || IsAnyStreamGrabbing(); }

int32_t CGenTLFunc::GetPendingRequestCount() {
  // The counter is atomic, but taking the lock keeps the read from falling in the middle of a step
  // that changes it under the same lock.
  CCriticalSectionLocker lock(m_requestLock);
  return m_pendingRequestCount;
}

void CGenTLFunc::ReportFailure(const char* function, int line, int code, const std::string& message) {
  // Stored as the object model's last error even without a log writer, so the caller can still
  // fetch the text for the code.
  objmodelSetLastError(code, message.c_str());
  if (GetLog()) GetLog()->writeError("%s(%d): %s.\n", function, line, message.c_str());
}

// Called on application threads: the engine state is shared with the worker and post-processing threads.
int CGenTLFunc::AcquisitionStart() {
  CCriticalSectionLocker lock(m_requestLock);
  return StartAcquisition();
}

int CGenTLFunc::AcquisitionStop() {
  CheckBuffersBeforeCommand();
  // Taken only after the buffer check, which may wait for a request on its way. That request
  // lowers the pending count under this same lock, so waiting with it held would block until the
  // bound expires. The check's result does not prevent the stop.
  CCriticalSectionLocker lock(m_requestLock);
  return IsSourceSelectorWritable() ? StopAcquisition_MultiSource(false) : StopAcquisition_Standard(true, false, true);
}

}  // namespace zo
