// zo::CDefectivePixelsFunc: its feature list, the shared list of defective pixels and its exchange with
// the settings, the stored calibration data and the device.
#include "imageproc/defective_pixels_func.h"

#include <algorithm>
#include <optional>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/calibration_data.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {
namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int RWF = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kLibraryRights = 1;
constexpr int kInternalError = -2122;       // DMR_INTERNAL_ERROR
constexpr int kComponentIdInvalid = -2021;  // PROPHANDLING_COMPONENT_ID_INVALID
constexpr int kProcessingWatch = 1;
constexpr int kDefectiveDataIndex = 0;  // "DefectiveFilterParameter"

using L = CDefectivePixelsFunc;

HOBJ WithIndex(HOBJ handle, unsigned int index) {
  return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu));
}
// Runs for every request: the content-list query checks the handle itself.
HOBJ EntryOf(HOBJ listComponent, unsigned int index) {
  return WithIndex(ComponentRef::Unchecked(listComponent).contentList(), index);
}

int32_t QueryInt(HOBJ h, int param) { return ComponentRef::Unchecked(h).queryInt(param); }

void SetParam(HOBJ h, int param, int32_t value) {
  UParam in{};
  in.type = ptInt;
  in.value.intVal = value;
  const int code = zoCompSetParam(h, param, &in, 1, kLibraryRights);
  if (code != 0) ComponentRef(h).raiseException(code);
}

uint32_t ValueCount(HOBJ h) { return uint32_t(QueryInt(h, cpValCount)); }
void SetValueCount(HOBJ h, size_t count) { SetParam(h, cpValCount, int32_t(count)); }
int32_t ChangeCounter(HOBJ h) { return QueryInt(h, cpChangedCounter); }

std::vector<int32_t> ReadAll(HOBJ h) {
  const uint32_t count = ValueCount(h);
  std::vector<UValue> slots(count);
  std::vector<int32_t> values(count);
  if (count == 0) return values;
  ValBuffer buffer{vtInt, count, slots.data()};
  const int code = zoPropGetVal(h, &buffer, 0, 0);
  if (code != 0) ComponentRef(h).raiseException(code);
  for (uint32_t i = 0; i < count; ++i) values[i] = slots[i].intVal;
  return values;
}

void WriteAll(HOBJ h, const std::vector<int32_t>& values) {
  if (values.empty()) return;
  std::vector<UValue> slots(values.size());
  for (size_t i = 0; i < values.size(); ++i) slots[i].intVal = values[i];
  ValBuffer buffer{vtInt, uint32_t(values.size()), slots.data()};
  const int code = zoPropSetVal(h, &buffer, 0, smPlain, nullptr, 0, kLibraryRights);
  if (code != 0) ComponentRef(h).raiseException(code);
}

// Value changes of the component do not run its update method while the scope lives.
class CallbackSuppression {
 public:
  explicit CallbackSuppression(HOBJ h) : m_h(h) { SetParam(h, cpCallbackMethodSuppressed, 1); }
  ~CallbackSuppression() {
    UParam in{};
    in.type = ptInt;
    in.value.intVal = 0;
    zoCompSetParam(m_h, cpCallbackMethodSuppressed, &in, 1, kLibraryRights);
  }
  CallbackSuppression(const CallbackSuppression&) = delete;
  CallbackSuppression& operator=(const CallbackSuppression&) = delete;

 private:
  HOBJ m_h;
};

int64_t PropHandlerStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                        unsigned int count) {
  if (!defaults || defaultCount < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal || !params ||
      count < 1)
    return kComponentIdInvalid;
  try {
    return static_cast<L*>(defaults[0].value.pVal)->PropertyChanged(params[0].value.hObj);
  } catch (const Ezo& e) {
    return e.code();
  }
}

bool IsDetection(int32_t mode) { return mode >= 4 && mode <= 7; }

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CDefectivePixelsFunc& object) {
  return object.GetDriver()->GetLogWriter();
}

namespace {

int64_t ReadStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&L::ReadFromDevice, int(method), defaults, defaultCount);
}

int64_t WriteStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall(&L::WriteToDevice, int(method), defaults, defaultCount);
}

}  // namespace

CDefectivePixelsFunc::CData::CData(CDefectivePixelsFunc& owner)
    : m_filter(&owner.m_listsLock, &owner.m_xList, &owner.m_yList, &owner.m_maxDetectionCount) {
  m_filter.AttachSkipStatistics(&owner.GetSkipStatistics());
}

CDefectivePixelsFunc::CDefectivePixelsFunc(CDriver& driver)
    : CImageProcFunc(&driver, "DefectivePixelsFilter"), m_driver(driver) {
  const HOBJ processing = GetImageProcessingList();
  if (processing == -1) throw EInvalidListID();
  const bool readSupported = driver.IsDefectivePixelReadSupported();
  if (readSupported) {
    int count = int(m_maxDetectionCount);
    driver.GetDefectivePixelMaxCount(&count);
    if (count > 0) m_maxDetectionCount = uint32_t(count);
  }
  ComponentRef list = ComponentRef(processing).createList("DefectivePixelsFilter", 0, R | W, kListSlot);
  list.setDocString(
          "Features of this filter will allow to compensate defective pixels on the image sensor. Supported "
          "pixel "
          "input formats: Mono8, Mono10, Mono12, Mono14 and Mono16(Bayer and Mono)")
      .setVisibility(cvExpert);
  RegisterFeatures(list.handle(), readSupported);
  RegisterMethods(list.handle(), readSupported);
}

void CDefectivePixelsFunc::RegisterFeatures(HOBJ listHandle, bool /*readSupported*/) {
  ComponentRef list(listHandle);
  ComponentRef mode = list.registerProperty("Mode", vtInt, RWF, 1, "", dpsMode);
  const std::pair<const char*, int32_t> modes[] = {{"Off", 0},
                                                   {"Replace 3x1 average", 1},
                                                   {"Replace 3x3 median", 2},
                                                   {"Replace 3x3 Filtered Data Averaged", 8},
                                                   {"Reset Calibration Data", 3},
                                                   {"Calibrate leaky pixel", 4},
                                                   {"Calibrate cold pixel", 5},
                                                   {"Calibrate Hot Pixel", 6},
                                                   {"Calibrate Hot And Cold Pixel", 7}};
  for (const auto& [text, value] : modes) mode.addTranslationEntry(text, value);
  mode.writeI(0)
      .setDocString("Controls the operation mode this filter is currently operating in")
      .setVisibility(cvExpert);
  const auto number = [&](const char* name, unsigned int slot, int flags, unsigned int count,
                          const char* format, int32_t minimum, int32_t maximum, const char* doc) {
    ComponentRef p = list.registerProperty(name, vtInt, flags, count, format, int(slot));
    p.writeI(minimum, plMinValue).writeI(maximum, plMaxValue).setDocString(doc).setVisibility(cvExpert);
    return p;
  };
  number(
      "LeakyPixelDeviation_ADCLimit", dpsLeakyPixelDeviation, RWF, 1, "", 0, 255,
      "When this filter is calibrated each pixel producing a grey value higher than the average grey value "
      "plus the "
      "value of this property will be considered as a leaky pixel and therefore will be replaced by a value "
      "depending on the operation mode of the filter")
      .writeI(50);
  number("ColdPixelDeviation_pc", dpsColdPixelDeviation, RWF, 1, "%d %%", 0, 100,
         "If this filter is active every pixel that during the calibration produces a grey value which is "
         "lower than "
         "the average grey value of the image minus the allowed deviation in per cent will be considered as "
         "a cold "
         "pixel and therefore will be replaced by a value depending on the operation mode of the filter")
      .writeI(15);
  const int32_t maximum = int32_t(std::min<uint32_t>(std::max<uint32_t>(m_maxDetectionCount, 256), 65536));
  number(
      "DefectivePixelsMaxDetectionCount", dpsMaxDetectionCount, RWF, 1, "%d", 256, 65536,
      "The maximum number of defective pixels that will be detected during calibration runs. If more pixels "
      "are "
      "found they will be ignored. This is mainly meant to define a reasonable upper limit in order not to "
      "generate huge lists due to incorrect calibration(wrong lighting etc.)")
      .writeI(maximum);
  number("DefectivePixelsFound", dpsFound, R | cfFixedSize, 1, "%d", 0, 2147483647,
         "The amount of defective pixels that have been detected during previous calibration runs")
      .writeI(0);
  const char* const axis[2] = {"X", "Y"};
  for (unsigned int i = 0; i < 2; ++i) {
    const std::string name = std::string("DefectivePixelOffset") + axis[i];
    const std::string doc =
        std::string("The ") + axis[i] +
        "-offset of the defective pixels that have been detected during the last calibration run";
    number(name.c_str(), dpsOffsetX + i, R | W | cfShouldBeDisplayedAsList, 0, "%d", 0, 2147483647,
           doc.c_str());
  }
}

void CDefectivePixelsFunc::RegisterMethods(HOBJ listHandle, bool readSupported) {
  ComponentRef list(listHandle);
  const UParam self = ObjectHandlerParam(this);
  const int flags = R | W | (readSupported ? 0 : cfInvisible);
  list.registerMethod("DefectivePixelReadFromDevice", "i", &ReadStub, &self, 1, flags, dpsReadFromDevice)
      .setVisibility(cvExpert)
      .setDocString(
          "Calling this function will read defective pixel data from the device if data can be found there "
          "in a "
          "compatible format and will merge it with the data already collected");
  list.registerMethod("DefectivePixelWriteToDevice", "i", &WriteStub, &self, 1, flags, dpsWriteToDevice)
      .setVisibility(cvExpert)
      .setDocString(
          "Calling this function will write the current defective pixel data to the device if a compatible "
          "interface "
          "can be found there");
  const ComponentRef handler =
      ComponentRef(m_driver.GetCallbacksList())
          .registerMethod("DefectivePixelsPropHandler", "ii", &PropHandlerStub, &self, 1, R);
  for (unsigned int slot :
       {unsigned(dpsMode), unsigned(dpsMaxDetectionCount), unsigned(dpsOffsetX), unsigned(dpsOffsetY)})
    ComponentRef(EntryOf(listHandle, slot)).registerCallback(handler, ctChanged);
  // The first run of the handler counted the single start value of each coordinate list (the object
  // model keeps at least one value): no pixel is listed yet.
  ComponentRef(EntryOf(listHandle, dpsFound)).writeI(0);
}

std::vector<int32_t> CDefectivePixelsFunc::GetXList() {
  CCriticalSectionLocker lock(m_listsLock);
  return m_xList;
}

std::vector<int32_t> CDefectivePixelsFunc::GetYList() {
  CCriticalSectionLocker lock(m_listsLock);
  return m_yList;
}

uint32_t CDefectivePixelsFunc::GetMaxDetectionCount() {
  CCriticalSectionLocker lock(m_listsLock);
  return m_maxDetectionCount;
}

int CDefectivePixelsFunc::Prepare(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RequestFormatState& format = FormatStateOf(*request);
  const HOBJ first = EntryOf(EntryOf(request->GetSettingEntry(3), kListSlot), dpsMode);
  ComponentRef mode(first);
  const int32_t value = mode.readI();
  CFltDefectivePixel& filter = data.m_filter;
  if (value != 0) {
    const std::set<int32_t>& supported = filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(format, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  format.outputBufferCount += filter.SetEnabled(value != 0) ? 1 : 0;
  const int result = CImageProcFunc::Prepare(request);
  if (result != 0) return result;
  filter.m_mode = value;
  if (value == 0) return 0;
  filter.SetOutputFormat(format.currentPixelFormat);
  filter.SetEnabled(true);
  filter.m_leakyLimit = uint8_t(ComponentRef(WithIndex(first, dpsLeakyPixelDeviation)).readI());
  filter.m_coldHotDeviation = uint8_t(ComponentRef(WithIndex(first, dpsColdPixelDeviation)).readI());
  // One request detects, the following ones replace.
  if (IsDetection(value)) mode.writeI(2);
  return 0;
}

int CDefectivePixelsFunc::Execute(CProcHead* request) {
  request->GetStopWatch(kProcessingWatch).restart();
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const int32_t mode = data.m_filter.m_mode;
  const HOBJ first = EntryOf(EntryOf(request->GetSettingEntry(3), kListSlot), dpsMode);
  SyncListsFromSetting(first);
  RunFilter(*request, data.m_filter);
  if (mode == 3 || IsDetection(mode)) WriteListsToSetting(first);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

void CDefectivePixelsFunc::SyncListsFromSetting(HOBJ first) {
  const HOBJ xEntry = WithIndex(first, dpsOffsetX);
  const HOBJ yEntry = WithIndex(first, dpsOffsetY);
  const int32_t xCounter = ChangeCounter(xEntry);
  const int32_t yCounter = ChangeCounter(yEntry);
  CCriticalSectionLocker lock(m_listsLock);
  if (first == m_lastSynchronised && xCounter == m_xCounter && yCounter == m_yCounter) return;
  const int32_t found = ComponentRef(WithIndex(first, dpsFound)).readI();
  std::vector<int32_t> x = found > 0 ? ReadAll(xEntry) : std::vector<int32_t>();
  std::vector<int32_t> y = found > 0 ? ReadAll(yEntry) : std::vector<int32_t>();
  if (x.size() != y.size()) {
    // A pair needs both coordinates: lists of different lengths are not taken.
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError(
          "%s: ERROR! The setting holds %zu X-coordinates and %zu Y-coordinates. Its lists are ignored.\n",
          "zo::CDefectivePixelsFunc::Execute", x.size(), y.size());
    x.clear();
    y.clear();
  }
  m_xList = std::move(x);
  m_yList = std::move(y);
  m_xCounter = xCounter;
  m_yCounter = yCounter;
  m_lastSynchronised = first;
}

void CDefectivePixelsFunc::WriteListsToSetting(HOBJ entry) {
  CCriticalSectionLocker lock(m_listsLock);
  const std::vector<int32_t> x = m_xList;
  const std::vector<int32_t> y = m_yList;
  const size_t n = x.size();
  const HOBJ xEntry = WithIndex(entry, dpsOffsetX);
  const HOBJ yEntry = WithIndex(entry, dpsOffsetY);
  SetValueCount(xEntry, n);
  WriteAll(xEntry, x);
  m_xCounter = ChangeCounter(xEntry);
  SetValueCount(yEntry, y.size());
  WriteAll(yEntry, y);
  m_yCounter = ChangeCounter(yEntry);
  ComponentRef(WithIndex(entry, dpsFound)).writeI(int32_t(n));
}

int CDefectivePixelsFunc::PropertyChanged(HOBJ changed) {
  if (ComponentRef(WithIndex(changed, dpsMode)).readI() == 3) ResetLists(changed);
  const unsigned int index = uint32_t(changed) & 0xFFFFu;
  if (index == dpsOffsetX || index == dpsOffsetY) {
    // Resizing the other list notifies again (a derived setting first copies the list at its old
    // count): that notice must not resize the list being written back to the other's old count.
    static thread_local bool resizingOther = false;
    if (resizingOther) return 0;
    const uint32_t count = ValueCount(changed);
    ComponentRef(WithIndex(changed, dpsFound)).writeI(int32_t(count));
    const HOBJ other = WithIndex(changed, index == dpsOffsetX ? dpsOffsetY : dpsOffsetX);
    if (ValueCount(other) != count) {
      resizingOther = true;
      try {
        SetValueCount(other, count);
      } catch (...) {
        resizingOther = false;
        throw;
      }
      resizingOther = false;
    }
  } else if (index == dpsMaxDetectionCount) {
    ApplyMaxDetectionCount(changed);
  }
  return 0;
}

void CDefectivePixelsFunc::ResetLists(HOBJ entry) {
  {
    CCriticalSectionLocker lock(m_listsLock);
    m_xList.clear();
    m_yList.clear();
  }
  ComponentRef(WithIndex(entry, dpsMode)).writeI(0);
  WriteListsToSetting(entry);
  // The setting keeps one pair (0, 0) with a count of 0: "no list".
  for (unsigned int slot : {unsigned(dpsOffsetX), unsigned(dpsOffsetY)}) {
    const HOBJ h = WithIndex(entry, slot);
    if (ValueCount(h) == 0) SetValueCount(h, 1);
    ComponentRef(h).writeI(0, 0);
    CCriticalSectionLocker lock(m_listsLock);
    (slot == dpsOffsetX ? m_xCounter : m_yCounter) = ChangeCounter(h);
  }
  ComponentRef(WithIndex(entry, dpsFound)).writeI(0);
}

void CDefectivePixelsFunc::ApplyMaxDetectionCount(HOBJ entry) {
  CCriticalSectionLocker lock(m_listsLock);
  const int32_t value = ComponentRef(entry).readI();
  m_maxDetectionCount = uint32_t(std::max(value, 0));
  if (m_maxDetectionCount >= m_xList.size() && m_maxDetectionCount >= m_yList.size()) return;
  m_xList.resize(std::min<size_t>(m_xList.size(), m_maxDetectionCount));
  m_yList.resize(std::min<size_t>(m_yList.size(), m_maxDetectionCount));
  SetValueCount(WithIndex(entry, dpsOffsetX), m_maxDetectionCount);
  SetValueCount(WithIndex(entry, dpsOffsetY), m_maxDetectionCount);
}

bool CDefectivePixelsFunc::MergeUnique(const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
  if (x.size() != y.size()) return false;
  CCriticalSectionLocker lock(m_listsLock);
  for (size_t i = 0; i < x.size(); ++i) {
    if (ContainsPixel(x[i], y[i], m_xList, m_yList)) continue;
    m_xList.push_back(x[i]);
    m_yList.push_back(y[i]);
  }
  return true;
}

int CDefectivePixelsFunc::ReadFromDevice(HOBJ entry) {
  const char* const function = "zo::CDefectivePixelsFunc::ReadFromDevice";
  LogMsgWriter* log = m_pDriver->GetLogWriter();
  try {
    std::vector<int32_t> x, y;
    const int result = m_driver.ReadDefectivePixelDataFromDevice(x, y);
    if (x.size() != y.size()) {
      if (log)
        log->writeError(
            "%s: ERROR while reading pixel correction data from device. There are %u X-coordinates and "
            "%u Y-coordinates\n",
            function, unsigned(x.size()), unsigned(y.size()));
      return kInternalError;
    }
    CCriticalSectionLocker lock(m_listsLock);
    MergeUnique(x, y);
    SortDefectivePixelLists(m_xList, m_yList);
    if (m_maxDetectionCount < x.size()) RaiseMaxDetectionCount(entry, uint32_t(x.size()));
    WriteListsToSetting(entry);
    return result;
  } catch (const Ezo& e) {
    if (log)
      log->writeError("%s: ERROR while reading pixel correction data from device(exception: %s(%d))\n",
                      function, e.message().c_str(), e.code());
    return e.code();
  }
}

void CDefectivePixelsFunc::RaiseMaxDetectionCount(HOBJ entry, uint32_t count) {
  const char* const function = "zo::CDefectivePixelsFunc::ReadFromDevice";
  LogMsgWriter* log = m_pDriver->GetLogWriter();
  if (log)
    log->writeImportantInformation(
        "%s: Will automatically increase the value of 'DefectivePixelsMaxDetectionCount' from %u to %u as "
        "the device "
        "did come with a larger list of defective pixels.\n",
        function, m_maxDetectionCount, count);
  m_maxDetectionCount = count;
  ComponentRef maximum(WithIndex(entry, dpsMaxDetectionCount));
  CallbackSuppression quiet(maximum.handle());
  const int32_t limit = maximum.readI(plMaxValue);
  if (uint32_t(limit) < count) {
    if (log)
      log->writeImportantInformation(
          "%s: Will automatically increase the maximum value of 'DefectivePixelsMaxDetectionCount' from %u "
          "to %u as "
          "the device did come with a larger list of defective pixels.\n",
          function, unsigned(limit), count);
    maximum.writeI(int32_t(count), plMaxValue);
  }
  maximum.writeI(int32_t(count));
}

int CDefectivePixelsFunc::WriteToDevice(HOBJ entry) {
  try {
    std::vector<int32_t> x, y;
    if (ComponentRef(WithIndex(entry, dpsFound)).readI() > 0) {
      x = ReadAll(WithIndex(entry, dpsOffsetX));
      y = ReadAll(WithIndex(entry, dpsOffsetY));
    }
    if (x.size() != y.size()) {
      if (LogMsgWriter* log = m_pDriver->GetLogWriter())
        log->writeError(
            "%s: ERROR! The setting holds %zu X-coordinates and %zu Y-coordinates. Nothing is written.\n",
            "zo::CDefectivePixelsFunc::WriteToDevice", x.size(), y.size());
      return kInternalError;
    }
    return m_driver.WriteDefectivePixelDataToDevice(x, y);
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s: ERROR while writing pixel correction data to device(exception: %s(%d))\n",
                      "zo::CDefectivePixelsFunc::WriteToDevice", e.message().c_str(), e.code());
    return e.code();
  }
}

void CDefectivePixelsFunc::Update() {
  LogMsgWriter* log = m_pDriver->GetLogWriter();
  const HOBJ setting = m_driver.GetDefaultSetting();
  const HOBJ first = EntryOf(EntryOf(EntryOf(setting, 3), kListSlot), dpsMode);
  CFltDefectivePixel merger(&m_listsLock, &m_xList, &m_yList, &m_maxDetectionCount);
  CorrectionDataBlob blob(m_driver, kCorrectionTag16Bit);
  std::optional<CalibrationPayload> payload;
  try {
    payload = blob.Read(kDefectiveDataIndex);
  } catch (const Ezo& e) {
    if (log)
      log->writeError("%s: ERROR! The stored calibration data has been refused(%s/%d).\n",
                      "zo::CDefectivePixelsFunc::Update", e.message().c_str(), e.code());
  }
  const std::vector<int32_t> x = ReadAll(WithIndex(first, dpsOffsetX));
  const std::vector<int32_t> y = ReadAll(WithIndex(first, dpsOffsetY));
  // A single pair (0, 0) means "no list".
  const bool hasList = x.size() > 1 || (x.size() == 1 && (x[0] != 0 || y.empty() || y[0] != 0));
  if (hasList && !MergeUnique(x, y) && log)
    log->writeError(
        "%s: ERROR! The setting holds %zu X-coordinates and %zu Y-coordinates. Its lists are ignored.\n",
        "zo::CDefectivePixelsFunc::Update", x.size(), y.size());
  if (payload) merger.ParseLegacyBlob(payload->data, payload->size);
  WriteListsToSetting(first);
  size_t before = 0, after = 0;
  {
    CCriticalSectionLocker lock(m_listsLock);
    before = m_xList.size();
    ReadFromDevice(WithIndex(first, dpsReadFromDevice));
    after = m_xList.size();
  }
  if (after > before && !m_driver.IsDefectivePixelWriteSupported() && QueryInt(first, cpIsDefault) == 1)
    ComponentRef(first).writeI(2);
}

CFuncObj* CreateDefectivePixelsFunc(CDriver& driver, int, CFuncObj*) {
  return new CDefectivePixelsFunc(driver);
}

}  // namespace zo
