// zo::CGenICamFunc: the "Camera", "GenICam" and "GenTL" lists, the streaming lock and the request data.
#include <algorithm>
#include <cmath>

#include "device_torvik.h"
#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "genicam/genicam_adapter.h"
#include "genicam/genicam_func.h"
#include "gentl_func_helpers.h"
#include "list_utils.h"
#include "module_feature_lists.h"
#include "objmodel/objmodel.h"
#include "pixel_format_tables.h"
#include "stream_channel_data.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using namespace platform::genapi;

namespace {

// Builds the feature lists of a driver instance and fills each request's data with geometry, pixel
// format, exposure and gain. SetTLParamsLocked decides where that data comes from: locking takes a
// snapshot into m_defaultData, which UpdateRequestData copies while m_boTLParamsLocked is set;
// otherwise it reads the device's nodes for each request. Write access to the request count is
// switched by a worker thread that gets its orders through m_requestCountWritable. Payload sizes
// are cached per source under m_requestLock, and RequestsToCover uses them to bound its estimate.
constexpr int kListFlags = cfReadAccess | cfWriteAccess;
// Unlike "Camera" and "GenICam", the lists made with these flags also carry cfDisallowSerialize.
constexpr int kGenTLListFlags = cfReadAccess | cfWriteAccess | cfDisallowSerialize;
constexpr int kFamilyNoFirmwareUpdateA = 0x30004;
constexpr int kFamilyNoFirmwareUpdateB = 0x50000;
constexpr int kRequestChunkListPos = 10;

HOBJ CreateDocumentedList(HOBJ parent, const char* name, int flags, const char* doc) {
  return ComponentRef(parent).createList(name, 0, flags).setDocString(doc).handle();
}

}  // namespace

// -- lists ---------------------------------------------------------------------------------------

HOBJ CGenICamFunc::CreateCameraList(const std::string& name, unsigned int slots, int timeoutPosition) {
  // A new list starts from the unlocked state: the request count becomes writable and, where the
  // node allows it, the device's lock is cleared.
  SetTLParamsLocked(false);
  // Declared outside the try block so that the handler can remove a list that was created but not
  // finished.
  HOBJ list = ComponentRef::kNoObject;
  try {
    ComponentRef camera = ComponentRef(m_pCDriver->GetSettingTemplate()).createList(name, slots, kListFlags);
    list = camera.handle();
    camera.setDocString("This list contains features to control the device");
    RegisterImageRequestTimeout(list, timeoutPosition);
    // UpdateRequestData finds the time-out of a request's own setting by this position, so it must
    // be the one the property was just registered at.
    m_requestTimeoutPosition = int16_t(timeoutPosition);
  } catch (const Ezo&) {
    // If createList itself threw, there is no handle yet and nothing to remove. m_hCameraList is
    // set only after success, so it never refers to a removed list.
    if (list != ComponentRef::kNoObject && list != 0) RemoveLiveComponent(list);
    throw;
  }
  m_hCameraList = list;
  return list;
}

void CGenICamFunc::CreateCustomSystemElements() {
  CGenTLFunc::CreateCustomSystemElements();
  // Without a device the family is 0, which matches neither excluded family, so the firmware
  // update list is still created.
  const int32_t family = m_pDevice ? m_pDevice->familyCode() : 0;
  if (family == kFamilyNoFirmwareUpdateA || family == kFamilyNoFirmwareUpdateB) return;
  const HOBJ list = CreateFirmwareUpdateList(true, true, true);
  ComponentRef(list)
      .registerProperty("FileName", vtString, cfReadAccess | cfWriteAccess | cfFixedSize, 1, "", 5)
      .writeS("")
      .setVisibility(cvGuru)
      .setDocString("Defines the file which should be used to update the firmware of the device");
  RegisterBooleanProperty(list, "KeepUserSets", 6, 1,
                          "A boolean property to define whether user sets shall be saved and reapplied after a "
                          "firmware update. If not selected user sets will be lost during the update.");
}

void CGenICamFunc::InitExternalListAccess(HOBJ list) {
  CreateCustomSystemElements();
  CreateFeatureLists(list);
}

// The "GenICam", "GenTL" and "DataStreams" lists are created even when the adapter, the device or
// the streams are absent; they then lack the features these would have added.
void CGenICamFunc::CreateFeatureLists(HOBJ cameraList) {
  ComponentRef genicam(CreateDocumentedList(
      cameraList, "GenICam", kListFlags,
      "This list contains all features that have been extracted from the GenICam description file of the device"));
  genicam.setContentDescription("Features extracted from the GenICam description file of the device");
  if (m_pRemoteDeviceAdapter) {
    // The names passed as the last argument are left out here, because
    // RegisterAdditionalRequestProperties creates the chunk features below each request's info
    // list instead.
    static const GenICamAdapter::NameSet kNoSkip;
    m_pRemoteDeviceAdapter->CreateFeatures(genicam.handle(), m_hPropertyChangedMethod, false,
                                           m_pRemoteDeviceAdapter->chunkInfoFeatureNames().empty()
                                               ? kNoSkip
                                               : m_pRemoteDeviceAdapter->chunkInfoFeatureNames());
  }
  const HOBJ genTL = CreateDocumentedList(
      cameraList, "GenTL", kGenTLListFlags,
      "This list contains all 'Device' and 'DataStream' module specific GenICam GenTL related features that have "
      "been extracted from the GenTL producers GenICam description files");
  if (m_pDevice)
    CreateFeaturesFromXML(GetLog(), m_pProducer, m_pDevice->deviceHandle(), m_pDeviceModulePort,
                          m_pDeviceModuleAdapter, m_pCDriver->GetCallbacksList(), "Device", "Device",
                          OBJMODEL_REGISTER_FIRST_FREE, genTL, OBJMODEL_REGISTER_FIRST_FREE);
  const HOBJ streams = CreateDocumentedList(
      genTL, "DataStreams", kGenTLListFlags,
      "This list contains one or multiple lists with features to control the different data streams of this "
      "driver instance");
  for (StreamChannelData* stream : m_streams)
    if (stream) stream->CreateFeatureList(streams);
}

void CGenICamFunc::RegisterAdditionalRequestProperties(HOBJ requestTemplate, RequestInfoDescriptorMap& /*map*/) {
  // Without an info list or a remote device adapter the request template stays as it is.
  const HOBJ info = SlotOf(requestTemplate, kRequestInfoPos);
  if (info == ComponentRef::kNoObject || !m_pRemoteDeviceAdapter) return;
  m_pRemoteDeviceAdapter->CreateChunkInfoFeatures(info, kRequestChunkListPos);
}

// -- streaming lock ------------------------------------------------------------------------------

void CGenICamFunc::SetTLParamsLocked(bool locked) {
  // The order matters when locking: the snapshot is complete before m_boTLParamsLocked can turn
  // true, so UpdateRequestData never copies from a snapshot that was not taken for this lock.
  RequestCountWritable(!locked);
  if (locked) {
    // UpdateRequestData reads and refreshes the same snapshot under this mutex, so it cannot see a
    // half-written geometry.
    std::lock_guard<std::mutex> guard(m_defaultDataLock);
    ReadGeometryFromDevice(m_defaultData, &m_defaultData.m_exposure, &m_defaultData.m_gain);
  }
  IInteger* node = m_pNodes ? m_pNodes->m_pTLParamsLocked.get() : nullptr;
  // Without a readable lock node m_boTLParamsLocked keeps its value.
  if (!IsReadableNode(node)) return;
  const int64_t wanted = locked ? 1 : 0;
  if (IsWritableNode(node) && node->GetValue() != wanted) node->SetValue(wanted);
  // The flag follows what the device reports after the write, not what was asked for: a node that
  // is read-only and stays at 0 leaves it false.
  m_boTLParamsLocked = node->GetValue() != 0;
}

// This runs on the worker thread, where an escaping exception would end the process, so everything
// is caught here.
void CGenICamFunc::ApplyRequestCountWritable(HOBJ requestCount, bool writable) noexcept {
  try {
    if (requestCount != ComponentRef::kNoObject) ComponentRef(requestCount).setFlag(writable, cfWriteAccess);
  } catch (...) {
    // The list goes with the driver; a late change has nothing left to change.
  }
}

void CGenICamFunc::RequestCountWritable(bool writable) {
  std::unique_lock<std::mutex> guard(m_requestCountMutex);
  if (!m_requestCountThread.joinable()) {
    // Before the threads start (construction) nobody can hold a lock.
    guard.unlock();
    // With no worker running yet, the change is made directly on the calling thread.
    ApplyRequestCountWritable(SlotOf(m_pCDriver->GetSystemBaseList(), 1), writable);
    return;
  }
  // Only the latest wish is kept. If true and then false arrive before the worker wakes up, just
  // false is applied.
  m_requestCountWritable = writable;
  m_requestCountChanged.notify_one();
}

void CGenICamFunc::StartRequestCountThread() {
  // The handle is looked up once, before the thread starts, and captured by value, so the worker
  // never goes through m_pCDriver.
  const HOBJ requestCount = SlotOf(m_pCDriver->GetSystemBaseList(), 1);
  m_requestCountThread = std::thread([this, requestCount] {
    std::unique_lock<std::mutex> guard(m_requestCountMutex);
    for (;;) {
      // The predicate is tested before waiting, so a change posted before the worker gets here is
      // not lost.
      m_requestCountChanged.wait(guard, [this] { return m_requestCountThreadStop || m_requestCountWritable; });
      // A pending change is handled before the stop flag is looked at, so one posted just before
      // the stop is still applied.
      if (m_requestCountWritable) {
        const bool writable = *m_requestCountWritable;
        m_requestCountWritable.reset();
        // The mutex is released while the property changes, so a caller of RequestCountWritable
        // does not wait for that work. It is taken again before the next wait, which needs it
        // held.
        guard.unlock();
        ApplyRequestCountWritable(requestCount, writable);
        guard.lock();
        continue;
      }
      if (m_requestCountThreadStop) return;
    }
  });
}

void CGenICamFunc::StopRequestCountThread() noexcept {
  {
    // Setting the flag under the mutex keeps it from falling between the worker's test and its
    // wait, where the notification would be missed and the join would hang.
    std::lock_guard<std::mutex> guard(m_requestCountMutex);
    m_requestCountThreadStop = true;
  }
  m_requestCountChanged.notify_one();
  // The joinable test lets this be called when the thread was never started or has already been
  // joined.
  if (m_requestCountThread.joinable()) m_requestCountThread.join();
}

// -- request data --------------------------------------------------------------------------------

void CGenICamFunc::ReadGeometryFromDevice(CGenICamDeviceData& data, int32_t* exposure, double* gain) {
  // A node that cannot be read counts as 0; other values are narrowed to 32 bits.
  auto readOr0 = [](IInteger* node) { return IsReadableNode(node) ? int32_t(node->GetValue()) : 0; };
  data.m_aoiX = readOr0(m_pNodes ? m_pNodes->m_pOffsetX.get() : nullptr);
  data.m_aoiY = readOr0(m_pNodes ? m_pNodes->m_pOffsetY.get() : nullptr);
  data.m_width = readOr0(m_mandatoryFeatures.m_pWidth.get());
  data.m_height = readOr0(m_mandatoryFeatures.m_pHeight.get());
  // These two values stay in place when the pixel format cannot be read.
  data.m_pixelFormat = 1;
  data.m_bayerParity = -1;
  IEnumeration* format = m_mandatoryFeatures.m_pPixelFormat.get();
  if (IsReadableNode(format)) {
    IEnumEntry* entry = format->GetCurrentEntry();
    const int64_t declared = entry ? entry->GetValue() : format->GetIntValue();
    auto row = m_pixelFormatHashTable.find(declared);
    // A format missing from the table is added on first use and looked up again. If there is still
    // no row, the declared value itself serves as the code below.
    if (row == m_pixelFormatHashTable.end() && entry) {
      AddPixelFormatHashTableEntry(entry);
      LogPixelFormatHashTable();
      row = m_pixelFormatHashTable.find(declared);
    }
    const uint32_t code = row != m_pixelFormatHashTable.end() ? uint32_t(row->second.pfncValue) : uint32_t(declared);
    const int64_t ns = m_pDevice ? m_pDevice->pixelFormatNamespace() : 4;
    data.m_pixelFormat = GetRawFormatFromPixelFormat(ns, code);
    data.m_bayerParity = GetBayerParityFromPixelFormat(ns, code);
  }
  // Exposure and gain are the adapter's last known values, not fresh node reads. Without an
  // adapter the caller's variables stay untouched.
  if (m_pRemoteDeviceAdapter) {
    if (exposure) *exposure = int32_t(m_pRemoteDeviceAdapter->lastExposure());
    if (gain) *gain = m_pRemoteDeviceAdapter->lastGain();
  }
}

void CGenICamFunc::UpdateRequestData(CProcHead* request) {
  auto* data = dynamic_cast<CDataGenICam*>(GetData(request->GetNumber()));
  // A request without CDataGenICam data is skipped as a whole, including its exposure and gain.
  if (!data) return;
  int32_t exposure = -1;
  if (m_boTLParamsLocked) {
    std::lock_guard<std::mutex> guard(m_defaultDataLock);
    // Geometry and format stay fixed while locked, but exposure and gain may change between
    // requests, so these two are refreshed in the snapshot each time.
    if (m_pRemoteDeviceAdapter) {
      m_defaultData.m_exposure = int32_t(m_pRemoteDeviceAdapter->lastExposure());
      m_defaultData.m_gain = m_pRemoteDeviceAdapter->lastGain();
    }
    data->m_pixelFormat = m_defaultData.m_pixelFormat;
    data->m_bayerParity = m_defaultData.m_bayerParity;
    data->m_aoiX = m_defaultData.m_aoiX;
    data->m_aoiY = m_defaultData.m_aoiY;
    data->m_width = m_defaultData.m_width;
    data->m_height = m_defaultData.m_height;
    data->m_gain = m_defaultData.m_gain;
    exposure = m_defaultData.m_exposure;
  } else {
    ReadGeometryFromDevice(*data, &data->m_exposure, &data->m_gain);
    exposure = data->m_exposure;
  }
  data->m_exposure = exposure;
  // A negative exposure is kept in the data but not passed on to the request.
  if (exposure >= 0) request->SetExposeTime_us(exposure);
  request->SetGain_dB(data->m_gain);
  // The request's own setting decides its time-out.
  const HOBJ camera = FindChildByName(request->GetSetting(), "Camera");
  const HOBJ timeout = m_requestTimeoutPosition >= 0 ? SlotOf(camera, unsigned(m_requestTimeoutPosition))
                                                     : ComponentRef::kNoObject;
  // If the setting has no time-out property, the data keeps the time-out it had.
  if (timeout != ComponentRef::kNoObject) data->m_imageRequestTimeout_ms = ComponentRef(timeout).readI();
}

// -- payload sizes -------------------------------------------------------------------------------

int32_t CGenICamFunc::CurrentSourceKey() {
  // Key 0 also serves devices without a readable source selector, so they use a single cache
  // entry.
  IEnumeration* selector = m_pSourceSelector.get();
  return IsReadableNode(selector) ? int32_t(selector->GetIntValue()) : 0;
}

// Returns the fresh value, or after a logged failure the one cached for the same source, or 0 if
// there is none. If reading the selector itself fails, the key is still 0.
int64_t CGenICamFunc::UpdatePayloadSizeCache() {
  const char* function = "zo::CGenICamFunc::UpdatePayloadSizeCache";
  CCriticalSectionLocker guard(m_requestLock);
  int32_t key = 0;
  try {
    // The key is the source the value was read for, taken under the same lock.
    key = CurrentSourceKey();
    IInteger* payload = m_mandatoryFeatures.m_pPayloadSize.get();
    if (!payload) throw EFeatureNotAvailable("Feature 'PayloadSize' is not available");
    // The two false arguments skip verification and allow the node map's cached value.
    const int64_t value = payload->GetValue(false, false);
    m_payloadSizeCache[key] = value;
    return value;
  } catch (const Ezo& e) {
    if (GetLog())
      GetLog()->writeError("%s(%d): Failed to update payload size cache(%s(%d))\n", function, __LINE__,
                           e.message().c_str(), e.code());
    objmodelSetLastError(DMR_EXECUTION_FAILED, e.message().c_str());
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), function, __LINE__, e);
    objmodelSetLastError(DMR_INTERNAL_ERROR, e.GetDescription());
  }
  const auto cached = m_payloadSizeCache.find(key);
  return cached != m_payloadSizeCache.end() ? cached->second : 0;
}

int64_t CGenICamFunc::GetPayloadSize(int streamIndex) {
  {
    CCriticalSectionLocker guard(m_requestLock);
    const auto cached = m_payloadSizeCache.find(streamIndex);
    // The lock must be given up before the update, but another thread may fill the entry
    // meanwhile, so the cache is searched again afterwards.
    if (cached != m_payloadSizeCache.end()) return cached->second;
  }
  const int64_t value = UpdatePayloadSizeCache();
  CCriticalSectionLocker guard(m_requestLock);
  const auto cached = m_payloadSizeCache.find(streamIndex);
  // A value read for another source is not the answer for this one.
  if (cached != m_payloadSizeCache.end()) return cached->second;
  // Example: stream 1 is asked for while the selector stands at 0. The update fills entry 0, entry
  // 1 is still missing, and the result is 0 rather than the size of source 0. Without a selector
  // there is one source, so the value holds for it.
  return m_pSourceSelector ? 0 : value;
}

// The rate from the standard feature, else from the frames per 100 s the device family reports.
size_t CGenICamFunc::RequestsToCover(uint32_t milliseconds) {
  // 256 MiB, the most payload that the suggested requests may take up together.
  constexpr int64_t kMostBytes = int64_t{256} << 20;
  GenICamAdapterRemoteDevice* remote = GetRemoteDeviceAdapter();
  // A result of 0 means that no estimate could be made.
  if (!remote || IsDeviceGone()) return 0;
  double rate = 0;
  try {
    CCriticalSectionLocker guard(m_requestLock);
    CFloatPtr resulting = remote->GetNodeByName("AcquisitionResultingFrameRate");
    CIntegerPtr perHundredSeconds = remote->GetNodeByName("zoResultingFrameRate");
    if (IsReadable(resulting)) {
      rate = resulting->GetValue(false, false);
    } else if (IsReadable(perHundredSeconds)) {
      // For example, 2997 frames per 100 s give a rate of 29.97.
      rate = static_cast<double>(perHundredSeconds->GetValue(false, false)) / 100.0;
    }
  } catch (const GenericException& e) {
    LogGenApiException(GetLog(), "zo::CGenICamFunc::RequestsToCover", __LINE__, e);
    return 0;
  } catch (const Ezo& e) {
    // Only a hint for the request count: a port failure must not become the request's result.
    if (GetLog())
      GetLog()->writeError("%s: %s(%d).\n", "zo::CGenICamFunc::RequestsToCover", e.message().c_str(), e.code());
    return 0;
  }
  // Written as a negation so that NaN is turned away too, before it reaches the cast to size_t.
  if (!(rate > 0)) return 0;
  // Rounded up so that the whole time is covered: 29.97 frames per second for 100 ms is 2.997,
  // which gives 3 requests.
  auto count = static_cast<size_t>(std::ceil(rate * milliseconds / 1000.0));
  const int64_t payload = GetPayloadSize(0);
  // A payload of 10,000,000 bytes allows at most 26 requests. One above 256 MiB divides to 0 and
  // is raised to 1, so a positive count never drops to 0. With an unknown payload no bound
  // applies.
  if (payload > 0) count = std::min(count, static_cast<size_t>(std::max<int64_t>(1, kMostBytes / payload)));
  return count;
}

void CGenICamFunc::PayloadSizeChanged(INode* /*node*/) {
  // Done before the new read and outside the try block, so the streams drop their old sizes even
  // if that read fails.
  ForgetStreamPayloadSizes();
  try {
    UpdatePayloadSizeCache();
  } catch (...) {
    // A node callback must not throw; UpdatePayloadSizeCache logs its own failures.
  }
}

}  // namespace zo
