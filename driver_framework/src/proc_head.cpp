// The request object.
#include "driver_framework/proc_head.h"

#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "driver_framework/driver_services.h"
#include "driver_framework/request_lists.h"
#include "prop_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using detail::EntryAt;
using detail::IsLive;
using detail::ValueWrites;

namespace {

// Represents one request: it binds the handles of the request's lists, follows the setting in use
// and publishes state, capture values, processing results and buffer parts to the object model.
// The constructor binds the request's own lists; BindRequestControl must supply the control's
// handles before RefreshFromRequestControl reads through them. Values gathered for a frame wait in
// members until UpdateRequestInfo writes them. Copies of what was last written save repeated
// writes, so those properties should be changed through this class.
constexpr int kRequestBufferInvalid = -2138;     // DEV_REQUEST_BUFFER_INVALID
constexpr int kRequestBufferMisaligned = -2139;  // DEV_REQUEST_BUFFER_MISALIGNED
constexpr int kInputBufferTooSmall = -2123;      // DMR_INPUT_BUFFER_TOO_SMALL
constexpr unsigned int kCaptureBufferAlignmentPos = 6;

HOBJ FirstChildIfLive(HOBJ list) { return IsLive(list) ? detail::FirstChildOrNone(list) : ComponentRef::kNoObject; }

int QueryInt(HOBJ handle, int param) { return ComponentRef::Unchecked(handle).queryInt(param); }

// Position of the child named name in a list component, -1 when there is none.
int FindChildPosition(HOBJ list, const char* name) {
  if (!IsLive(list)) return -1;
  const HOBJ first = detail::FirstChildOrNone(list);
  // An empty list has no child to send the query to, so it counts as "not found".
  if (first == ComponentRef::kNoObject) return -1;
  UParam in{};
  in.type = ptString;
  in.value.pStr = const_cast<char*>(name);
  UParam out{};
  // A successful call is not enough: the handle it returned must be live as well.
  if (zoCompGetParam(first, cpChildByName, &in, 1, &out, 1, 0) != 0 || !IsLive(out.value.hObj)) return -1;
  // The low 16 bits of a component handle are its position in the list: 0x00050007 is at position
  // 7.
  return int(uint32_t(out.value.hObj) & 0xFFFF);
}

// Most results repeat from one request to the next: a read is far cheaper than a write, which
// takes the object model's lock exclusively and runs its change notifications. False when the slot
// holds no live component (the end of the list).
bool WriteIntIfChanged(HOBJ property, int32_t value) {
  UValue current{};
  ValBuffer buffer{vtInt, 1, &current};
  if (zoPropGetVal(property, &buffer, 0, 0) == 0) {
    if (current.intVal != value) ComponentRef(property).writeI(value);
    return true;
  }
  // The failed read has two possible causes. A dead slot ends the caller's loop, while a live
  // property gets the write below, so that a real error is raised.
  if (!IsLive(property)) return false;
  ComponentRef(property).writeI(value);  // raises what the object model refuses
  return true;
}

bool IsImageDataType(int64_t t) { return (t >= 1 && t <= 9) || t == 0x4200; }
bool IsCompressedDataType(int64_t t) { return t == 1000 || t == 1001 || t == 0x4201 || t == 0x4202; }
// Covers both groups above and adds 0, 10, 0x4000, 0x4001 and 0x4203, which are neither image nor
// compressed types.
bool IsKnownDataType(int64_t t) { return (t >= 0 && t <= 10) || IsCompressedDataType(t) || t == 0x4000 || t == 0x4001 || t == 0x4200 || t == 0x4203; }

}  // namespace

// The driver must not be null, as the body uses it without a check. The request number is the low
// half of the list handle, which is the list's position.
CProcHead::CProcHead(HOBJ requestList, DriverServices* driver)
    : m_hList(requestList),
      m_number(int(uint32_t(requestList) & 0xFFFF)),
      m_pDriver(driver),
      m_pCaptureLayout(std::make_unique<CImageLayout2D>(ibpfMono8)),
      m_pUserLayout(std::make_unique<CImageLayout2D>(ibpfMono8)),
      m_pWorkingBlock(std::make_unique<DeviceWorkingBlock>()) {
  // State and result are read once, so the cached copies start out equal to the properties and the
  // first comparison with them is valid.
  m_hState = EntryAt(requestList, kRequestStatePos);
  if (m_hState != ComponentRef::kNoObject) m_state = ComponentRef(m_hState).readI();
  m_hResult = EntryAt(requestList, kRequestResultPos);
  if (m_hResult != ComponentRef::kNoObject) m_lastResult = ComponentRef(m_hResult).readI();
  m_hBufferParts = EntryAt(requestList, kRequestBufferPartsPos);
  m_hBufferPartsFirst = FirstChildIfLive(m_hBufferParts);
  // Has to run before ReadCaptureDefaults, which reads through the handles bound here.
  BindInfo();
  ReadCaptureDefaults();
  // Only the position is kept. RefreshFromRequestControl uses it to find the same entry in
  // whichever setting the request runs with.
  m_requestInfoPos = FindChildPosition(driver->GetDefaultSetting(), "RequestInfo");
  if (IsLive(driver->GetInfoList())) m_hAlignment = EntryAt(driver->GetInfoList(), kCaptureBufferAlignmentPos);
  m_pImageBuffer = std::make_unique<CImageBuffer>(driver->GetImageBufferTemplate(), requestList, "Image",
                                                  driver->GetLogWriter(), int(kRequestImagePos));
}

CProcHead::~CProcHead() = default;

LogMsgWriter* CProcHead::Log() const { return m_pDriver->GetLogWriter(); }

void CProcHead::BindInfo() {
  const HOBJ info = EntryAt(m_hList, kRequestInfoPos);
  // Cleared first, so that a request without an "Info" list ends up with no handles at all instead
  // of old ones.
  for (HOBJ& h : m_hInfo) h = ComponentRef::kNoObject;
  if (info == ComponentRef::kNoObject) return;
  m_hInfoFirst = FirstChildIfLive(info);
  // The array index is the position in the list, so the kInfo constants serve for both.
  for (unsigned int i = 0; i < std::size(m_hInfo); ++i) m_hInfo[i] = EntryAt(info, i);
  m_hProcessingResults = EntryAt(info, kInfoImageProcessingResults);
}

void CProcHead::ReadCaptureDefaults() {
  // A missing entry is skipped and its member keeps the value it had.
  auto live = [this](unsigned int i) { return m_hInfo[i] != ComponentRef::kNoObject; };
  if (live(kInfoFrameNr)) m_frameNr = ComponentRef(m_hInfo[kInfoFrameNr]).readI64();
  if (live(kInfoTimeStamp_us)) m_timeStamp_us = ComponentRef(m_hInfo[kInfoTimeStamp_us]).readI64();
  if (live(kInfoFrameID)) m_frameID = ComponentRef(m_hInfo[kInfoFrameID]).readI64();
  if (live(kInfoExposeStart_us)) m_exposeStart_us = ComponentRef(m_hInfo[kInfoExposeStart_us]).readI();
  if (live(kInfoExposeTime_us)) m_exposeTime_us = ComponentRef(m_hInfo[kInfoExposeTime_us]).readI();
  if (live(kInfoGain_dB)) m_gain_dB = ComponentRef(m_hInfo[kInfoGain_dB]).readF();
  if (live(kInfoVideoChannel)) m_videoChannel = ComponentRef(m_hInfo[kInfoVideoChannel]).readI();
  if (live(kInfoMissingData_pc)) m_missingData_pc = ComponentRef(m_hInfo[kInfoMissingData_pc]).readF();
}

uint64_t CProcHead::GetBufferSize() const { return m_pImageLayout ? m_pImageLayout->GetDataSize() : 0; }

// ---------------------------------------------------------------------------------------------
// Request control and setting

void CProcHead::BindRequestControl(HOBJ control) {
  // The handles depend only on the control, so the same control needs no new lookup.
  if (control == m_hControl) return;
  m_hControl = control;
  m_hMode = EntryAt(control, 0);
  m_hSettingProp = EntryAt(control, 2);
  m_hRequestQueue = EntryAt(control, 3);
  m_hResultQueue = EntryAt(control, 4);
}

void CProcHead::BindSetting(HOBJ setting) {
  m_hSetting = setting;
  m_hSettingEntry3 = EntryAt(setting, 3);
  m_hSettingEntry3First = FirstChildIfLive(m_hSettingEntry3);
  m_hSettingEntry4 = EntryAt(setting, 4);
  // Set to -1 so that the counter comparison in RefreshFromRequestControl, which follows directly,
  // sees a new setting as changed.
  m_settingChangeCounter = -1;
  m_settingChanged = true;
}

void CProcHead::RefreshFromRequestControl() {
  const HOBJ setting = ComponentRef::Unchecked(m_hSettingProp).readI();
  // The setting is recognised by its first child, not by its own handle. Only a different child
  // causes a new binding and an update of the "setting used" entry.
  const HOBJ first = ComponentRef::Unchecked(setting).firstChild();
  if (first != m_hSettingFirst) {
    if (m_hInfo[kInfoSettingUsed] != ComponentRef::kNoObject) ComponentRef(m_hInfo[kInfoSettingUsed]).writeI(setting);
    m_hSettingFirst = first;
    BindSetting(setting);
  }
  const int counter = QueryInt(setting, cpChangedCounter);
  // An unchanged counter means that nothing in the setting has moved since the last request, which
  // saves looking at "RequestInfo".
  if (counter != m_settingChangeCounter) {
    m_settingChangeCounter = counter;
    m_settingChanged = true;
    const HOBJ requestInfo = m_requestInfoPos < 0 ? ComponentRef::kNoObject : EntryAt(setting, unsigned(m_requestInfoPos));
    if (requestInfo != ComponentRef::kNoObject) {
      const int infoCounter = QueryInt(requestInfo, cpChangedCounter);
      // "RequestInfo" has its own counter, so a change elsewhere in the setting does not go
      // through the visibility flags again.
      if (infoCounter != m_requestInfoChangeCounter) {
        UpdateInfoVisibility(requestInfo);
        m_requestInfoChangeCounter = infoCounter;
      }
    }
  }
  m_requestQueue = ComponentRef::Unchecked(m_hRequestQueue).readI();
  m_resultQueue = ComponentRef::Unchecked(m_hResultQueue).readI();
  // What follows is left over from the previous use of this request and must not reach the next
  // one. A selected part of -1 means no part.
  m_installsToSkip = 0;
  m_selectedBufferPart = -1;
  m_userBufferUsed = false;
  m_pWorkingBlock->pending = false;
}

void CProcHead::UpdateInfoVisibility(HOBJ requestInfo) {
  const unsigned int size = ComponentRef(requestInfo).listSize();
  // Switch i belongs to info entry i, so the loop stops at the end of the shorter list.
  for (unsigned int i = 0; i < size && i < std::size(m_hInfo); ++i) {
    const HOBJ sw = EntryAt(requestInfo, i);
    if (sw == ComponentRef::kNoObject || m_hInfo[i] == ComponentRef::kNoObject) break;
    // An entry is hidden when its switch is itself invisible or has the value 0.
    const bool hidden = (detail::GetFlags(sw) & cfInvisible) != 0 || ComponentRef(sw).readI() == 0;
    ComponentRef(m_hInfo[i]).setFlag(hidden, cfInvisible);
  }
}

// ---------------------------------------------------------------------------------------------
// State, result, processing results

int CProcHead::SetRequestState(int newState, int expectedState, bool force) {
  CCriticalSectionLocker lock(m_requestLock);
  const int current = m_state;
  // Without force, an unexpected state changes nothing. With force the change is made, but the
  // result is still -1, so -1 alone does not tell whether the state was set.
  if (current != expectedState && !force) return -1;
  if (newState != current) {
    // The property is written before the cached copy, so an exception here leaves m_state at the
    // old value.
    ComponentRef::Unchecked(m_hState).writeI(newState);
    m_state = newState;
  }
  // Covers entering and leaving the configuration state: the user buffer entries are writable only
  // while the request is being configured.
  if (newState == rsBeingConfigured || current == rsBeingConfigured) {
    m_pImageBuffer->SetUserBufferEntriesWritable(newState == rsBeingConfigured);
  }
  return current == expectedState ? 0 : -1;
}

int CProcHead::GetRequestState() const {
  CCriticalSectionLocker lock(m_requestLock);
  return m_state;
}

void CProcHead::SetRequestResult(int code) {
  // A repeated result costs no write. The copy is updated after the write, so a failed write is
  // tried again next time.
  if (code == m_lastResult) return;
  ComponentRef::Unchecked(m_hResult).writeI(code);
  m_lastResult = code;
}

void CProcHead::SetImageProcessingResult(uint16_t elementId, int32_t result) {
  CCriticalSectionLocker lock(m_requestLock);
  // An element has one entry per frame, and a later result replaces the earlier one.
  if (int32_t* stored = FindProcessingResult(elementId)) {
    *stored = result;
  } else {
    m_processingResults.emplace_back(elementId, result);
  }
}

// The pointer leads into the list itself, so use it before the list is extended or cleared.
int32_t* CProcHead::FindProcessingResult(uint16_t elementId) {
  for (auto& entry : m_processingResults) {
    if (entry.first == elementId) return &entry.second;
  }
  return nullptr;
}

bool CProcHead::GetImageProcessingResult(uint16_t elementId, int32_t& result) const {
  CCriticalSectionLocker lock(m_requestLock);
  for (const auto& entry : m_processingResults) {
    if (entry.first != elementId) continue;
    result = entry.second;
    return true;
  }
  // result is left untouched when the element has not reported.
  return false;
}

// Each group is published at once for its readers: the capture values in one write of the "Info"
// list, then the processing results. Neither needs the whole object model held, so devices publish
// side by side.
void CProcHead::UpdateRequestInfo() {
  PublishCaptureValues();
  PublishProcessingResults();
  // Cleared last: if publishing raises, the bits stay set and the next call writes these values
  // again.
  m_changeMask = 0;
}

void CProcHead::PublishCaptureValues() {
  const uint32_t m = m_changeMask;
  // No bit set means no new capture value, so not even an empty write is started.
  if (m == 0) return;
  ValueWrites info;
  if (m & ricFrameID) info.AddI64(m_hInfo[kInfoFrameID], m_frameID);
  if (m & ricFrameNr) info.AddI64(m_hInfo[kInfoFrameNr], m_frameNr);
  if (m & ricExposeTime_us) info.AddI(m_hInfo[kInfoExposeTime_us], m_exposeTime_us);
  if (m & ricExposeStart_us) info.AddI(m_hInfo[kInfoExposeStart_us], m_exposeStart_us);
  if (m & ricTimeStamp_us) info.AddI64(m_hInfo[kInfoTimeStamp_us], m_timeStamp_us);
  if (m & ricGain_dB) info.AddF(m_hInfo[kInfoGain_dB], m_gain_dB);
  if (m & ricMissingData_pc) info.AddF(m_hInfo[kInfoMissingData_pc], m_missingData_pc);
  if (m & ricVideoChannel) info.AddI(m_hInfo[kInfoVideoChannel], m_videoChannel);
  info.Write();
}

void CProcHead::PublishProcessingResults() {
  CCriticalSectionLocker lock(m_resultsLock);
  if (m_hProcessingResults != ComponentRef::kNoObject) {
    const ComponentRef results = ComponentRef::Unchecked(m_hProcessingResults);
    const unsigned int size = results.listSize();
    // Keeps the part of the handle that names the list, so that a position can simply be put into
    // the low half: 0x0012FFFF becomes 0x00120000, and entry 3 is 0x00120003.
    const uint32_t list = uint32_t(results.contentList()) & 0xFFFF0000u;
    // Lies outside the 32-bit range of results, so it cannot equal a real one and forces a
    // comparison with the property.
    constexpr int64_t kNotWritten = INT64_MIN;
    // After a change of size the remembered values may belong to other entries, so they are all
    // dropped.
    if (m_publishedResults.size() != size) m_publishedResults.assign(size, kNotWritten);
    // Each entry's value of this frame in one pass: what its element set, else skipped.
    m_frameResults.assign(size, int32_t(iprSkipped));
    // Walked from the back so that the earliest entry would win for a repeated id, as it does in
    // GetImageProcessingResult.
    for (auto it = m_processingResults.rbegin(); it != m_processingResults.rend(); ++it) {
      // An id beyond the end of the list has no entry to show it and is dropped. With 4 entries
      // and one result for id 2, entries 0, 1 and 3 read "skipped".
      if (it->first < size) m_frameResults[it->first] = it->second;
    }
    for (unsigned int i = 0; i < size; ++i) {
      const int32_t value = m_frameResults[i];
      if (m_publishedResults[i] == value) continue;
      m_publishedResults[i] = kNotWritten;  // until the write below has succeeded
      // False means that the slot holds no live component, so the entries behind it are not tried.
      if (!WriteIntIfChanged(HOBJ(list | (i & 0xFFFFu)), value)) break;
      m_publishedResults[i] = value;
    }
  }
  // Happens even without a result list; otherwise the results of this frame would turn up in the
  // next.
  m_processingResults.clear();
}

// ---------------------------------------------------------------------------------------------
// Image layouts and the application's buffer

void CProcHead::SetImageLayout(CImageLayout2D* layout) {
  // Both places must refer to the same layout: this pointer serves GetBufferSize and the log, the
  // image buffer serves the published entries.
  m_pImageLayout = layout;
  m_pImageBuffer->SetImageLayout(layout);
}

CImageLayout2D* CProcHead::DetachImageLayout() {
  CImageLayout2D* layout = m_pImageBuffer->DetachLayout();
  // Dropped only if it is the layout just detached. After that GetBufferSize gives 0 until a new
  // layout is set.
  if (layout == m_pImageLayout) m_pImageLayout = nullptr;
  return layout;
}

int CProcHead::ValidateAndConfigureUserBuffer() {
  static const char* const kFunction = "zo::CProcHead::ValidateAndConfigureUserBuffer";
  const CImageBuffer& image = *m_pImageBuffer;
  // In the other memory modes there is no user buffer to check, which counts as success.
  if (ComponentRef(image.GetEntry(ibeMemoryMode)).readI() != rimmUser) return 0;
  void* address = detail::ReadPointer(image.GetEntry(ibeData));
  LogMsgWriter* log = Log();
  if (!address) {
    if (log) log->writeError("%s: Invalid user buffer assigned to request number %d\n", kFunction, m_number);
    return kRequestBufferInvalid;
  }
  const int32_t alignment = m_hAlignment == ComponentRef::kNoObject ? 0 : ComponentRef(m_hAlignment).readI();
  // No alignment entry, or the value 0, means that any address will do.
  if (alignment != 0) {
    // The mask test below works only for powers of two: 64 & 63 is 0 and passes, while 48 & 47 is
    // 32 and raises.
    if ((alignment & (alignment - 1)) != 0 || alignment < 0) throw std::invalid_argument("isAligned: Invalid alignment");
    // The low bits show the distance from the last aligned address: with alignment 64, 0x1040
    // leaves 0 and passes, 0x1010 leaves 0x10 and is refused.
    if ((reinterpret_cast<uintptr_t>(address) & uintptr_t(alignment - 1)) != 0) {
      if (log) {
        log->writeError(
            "%s: Someone tried to assign a misaligned user buffer to request number %d. Alignment needed: %d, "
            "address got: %p\n",
            kFunction, m_number, alignment, address);
      }
      return kRequestBufferMisaligned;
    }
  }
  const int32_t size = ComponentRef(image.GetEntry(ibeSize)).readI();
  // The size is a signed property, so negative values have to be refused too; the cast to size_t
  // below would make them huge.
  if (size <= 0) {
    if (log) log->writeError("%s: Someone tried to assign a user buffer with size 0 to request number %d.\n", kFunction, m_number);
    return kInputBufferTooSmall;
  }
  // Reset so that the size left from an earlier image does not count in the EnsureSize request
  // below.
  m_pUserLayout->SetDataSize(0);
  // Attaching replaces the wrapper of the previous user buffer, which the layout owned and now
  // deletes.
  m_pUserLayout->AttachBuffer(std::make_unique<CUserSuppliedBuffer>(address, size_t(size)));
  m_pUserLayout->GetBuffer()->EnsureSize(m_pUserLayout->GetDataSize() + m_pUserLayout->GetFooterSize());
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Buffer parts

unsigned int CProcHead::GetBufferPartCount() const {
  // A request without a live parts list counts as having no parts.
  return IsLive(m_hBufferParts) ? detail::ElementCount(m_hBufferParts) : 0;
}

HOBJ CProcHead::ResizeBufferPartList(unsigned int count) {
  const unsigned int current = detail::ElementCount(m_hBufferParts);
  // Most frames keep their count: the lists are looked up only to grow.
  const HOBJ parts = count > current ? ComponentRef(m_hBufferParts).contentList() : ComponentRef::kNoObject;
  const HOBJ base =
      count > current ? ComponentRef(m_pDriver->GetBufferPartTemplate()).contentList() : ComponentRef::kNoObject;
  // The index gives both name and position: growing from 2 to 4 adds "BufferPart2" at 2 and
  // "BufferPart3" at 3.
  for (unsigned int i = current; i < count; ++i) {
    HOBJ derived = ComponentRef::kNoObject;
    const std::string name = FormatString("BufferPart%u", i);
    const int code = zoPropListDerive(&derived, base, name.c_str(), 0);
    // Stops before a list that was not created could be registered. Parts added earlier in this
    // loop remain.
    if (code != 0) ComponentRef(m_pDriver->GetBufferPartTemplate()).raiseException(code);
    ComponentRef::RegisterClonedList(parts, derived, int(i));
  }
  // Deletes from the end, so the positions of the remaining parts do not move: going from 4 to 2
  // removes 3, then 2.
  for (unsigned int i = current; i > count; --i) ComponentRef(EntryAt(m_hBufferParts, i - 1)).deleteList();
  if (count != current) {
    // The two lists take turns: with parts the parts list is shown and the image list hidden,
    // without parts it is the other way round.
    ComponentRef(m_hBufferParts).setFlag(count == 0, cfInvisible);
    m_pImageBuffer->SetListInvisible(count != 0);
  }
  // An empty list that stays empty has no first child.
  m_hBufferPartsFirst =
      count == 0 && current == 0 ? ComponentRef::kNoObject : detail::FirstChildOrNone(m_hBufferParts);
  return m_hBufferPartsFirst;
}

// Gives the first entry of the part, not the part's own list handle; kNoObject when there is no
// such part.
HOBJ CProcHead::GetBufferPartList(unsigned int index) const {
  const HOBJ part = EntryAt(m_hBufferParts, index);
  return part == ComponentRef::kNoObject ? part : detail::FirstChildOrNone(part);
}

HOBJ CProcHead::PartEntry(unsigned int index, unsigned int position) const {
  const HOBJ part = EntryAt(m_hBufferParts, index);
  // Unlike GetBufferPartList, a missing part is an error here, because the callers are about to
  // write to it.
  if (part == ComponentRef::kNoObject) throw EComponentNotFound(FormatString("BufferPart%u", index), "BufferParts");
  return EntryAt(part, position);
}

void CProcHead::UpdateBufferPartProperties(unsigned int index, const BufferPartDescription& part,
                                           bool hasSizeInformation) {
  WriteBufferPart(index, part);
  SetBufferPartFeatureVisibility(index, part.dataType, hasSizeInformation);
}

void CProcHead::WriteBufferPart(unsigned int index, const BufferPartDescription& part) {
  auto at = [this, index](unsigned int position) { return ComponentRef(PartEntry(index, position)); };
  auto writeAll = [&at](unsigned int position, const auto& values) {
    ComponentRef p = at(position);
    // An empty vector leaves the property's values and their number as they were.
    if (values.empty()) return;
    // The number of values is set first, so that each index written below exists and no surplus
    // value from a longer vector remains.
    detail::SetValueCount(p.handle(), unsigned(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
      // Decided at compile time: each vector type compiles only the write call that fits its
      // elements.
      if constexpr (std::is_same_v<std::decay_t<decltype(values[i])>, std::string>) {
        p.writeS(values[i], int(i));
      } else {
        p.writeI64(values[i], int(i));
      }
    }
  };
  detail::WritePointer(PartEntry(index, 0), part.address);
  at(1).writeI64(part.dataSize);
  // "DataType" only holds the values of its dictionary; a type this driver does not know reads "Unknown".
  const int64_t t = part.dataType;
  // For example, type 11 is in none of the known groups and is stored as 0.
  at(2).writeI64(IsKnownDataType(t) ? t : int64_t(0));
  // Types that can carry pixels keep their pixel format; the remaining known types are set to 0,
  // so that no format from an earlier frame is left behind.
  if (IsImageDataType(t) || IsCompressedDataType(t) || t == 0x4203) {
    at(3).writeI(part.pixelFormat);
  } else if (t == 0 || t == 10 || t == 0x4000 || t == 0x4001) {
    at(3).writeI(0);
  }
  at(4).writeI64(part.width);
  at(5).writeI64(part.height);
  at(6).writeI64(part.offsetX);
  at(7).writeI64(part.offsetY);
  at(8).writeI64(part.paddingX);
  at(10).writeI64(part.bayerMosaicParity);
  at(9).writeI64(part.bytesPerPixel);
  writeAll(15, part.channelBitDepth);
  at(11).writeI64(part.channelCount);
  writeAll(12, part.channelDesc);
  writeAll(16, part.channelOffset);
  writeAll(14, part.linePitch);
  writeAll(13, part.pixelPitch);
  at(17).writeI64(part.sourceID);
  at(18).writeI64(part.regionID);
  at(19).writeI64(part.groupID);
}

void CProcHead::SetBufferPartFeatureVisibility(unsigned int index, int64_t dataType, bool hasSizeInformation) {
  // These are positions in the part's list and must match those in WriteBufferPart: 4 to 8 are
  // width, height, the two offsets and the padding.
  static constexpr unsigned int kSizeFeatures[] = {4, 5, 6, 7, 8};
  static constexpr unsigned int kPixelFeatures[] = {9, 15, 11, 12, 16, 14, 13};
  bool sizeVisible = false;
  bool pixelVisible = false;
  // Image parts show both groups. Compressed parts show at most the size group, and only when the
  // caller has size information. Other types show neither.
  if (IsImageDataType(dataType)) {
    sizeVisible = pixelVisible = true;
  } else if (IsCompressedDataType(dataType)) {
    sizeVisible = hasSizeInformation;
  }
  for (unsigned int p : kSizeFeatures) ComponentRef(PartEntry(index, p)).setFlag(!sizeVisible, cfInvisible);
  for (unsigned int p : kPixelFeatures) ComponentRef(PartEntry(index, p)).setFlag(!pixelVisible, cfInvisible);
}

void CProcHead::UpdateSelectedBufferPart() {
  HOBJ part = ComponentRef::kNoObject;
  // A negative selection or a missing parts list leaves kNoObject, and the image buffer is then
  // updated without a part.
  if (m_selectedBufferPart >= 0 && IsLive(m_hBufferParts)) part = EntryAt(m_hBufferParts, unsigned(m_selectedBufferPart));
  m_pImageBuffer->UpdateProps(part);
}

void CProcHead::DumpToLogFile() const {
  LogMsgWriter* log = Log();
  if (!log) return;
  // Layout and buffer may both be missing; the log line then shows null pointers for them.
  const CBuffer* buffer = m_pImageLayout ? m_pImageLayout->GetBuffer() : nullptr;
  log->writeImportantInformation(
      "%s(%d): id: %d, this: %p m_pImageLayout: %p, buffer of image layout: %p data pointer of that buffer: %p\n",
      "zo::CProcHead::DumpToLogFile", __LINE__, int(m_sequenceNumber), static_cast<const void*>(this),
      static_cast<const void*>(m_pImageLayout), static_cast<const void*>(buffer),
      buffer ? buffer->GetBufferPointer() : nullptr);
}

}  // namespace zo
