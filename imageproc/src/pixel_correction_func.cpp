// zo::CPixelCorrectionFunc, zo::CDarkCurrentFunc and zo::CFlatFieldFunc: features, the calibration
// sequence, and the correction image of each setting with its stored form.
#include "imageproc/pixel_correction_func.h"

#include <cstring>
#include <type_traits>
#include <vector>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/calibration_data.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {
namespace {

constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int RWF = cfReadAccess | cfWriteAccess | cfFixedSize;
constexpr int kInvalidParameter = -2108;  // DMR_INVALID_PARAMETER

const char* const kListDoc =
    "Features of this filter will allow to compensate various image sensor related errors. Supported pixel "
    "input "
    "formats: Mono8, Mono10, Mono12, Mono14 and Mono16(Bayer and Mono)";

// The upper 16 bits of a handle name the list and the lower 16 the position in it, so
// WithIndex(0x00120003, 7) gives 0x00120007. Use it to get from one entry to a sibling.
HOBJ WithIndex(HOBJ handle, unsigned int index) {
  return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu));
}
// Takes the handle of a list component and goes through its content list. With the handle of a
// plain property use WithIndex instead, which stays in the same list.
HOBJ EntryOf(HOBJ listComponent, unsigned int index) {
  return WithIndex(ComponentRef(listComponent).contentList(), index);
}

// Returns the property so that the caller can append the translation entries.
ComponentRef RegisterInt(ComponentRef& list, const char* name, unsigned int slot, int32_t value,
                         const char* doc) {
  ComponentRef p = list.registerProperty(name, vtInt, RWF, 1, "", int(slot));
  p.writeI(value).setDocString(doc).setVisibility(cvExpert);
  return p;
}

// Shared by both PropertyChanged methods to decide whether the calibration features are shown.
bool IsCalibrating(int32_t mode) { return mode == 2 || mode == 4 || mode == 5 || mode == 6; }

// Writes a finished calibration into the setting's own calibration-data property and, for the base
// setting, into the driver's as well (where earlier versions read it).
class CalibrationDataWriter : public CorrectionDataStore {
 public:
  // Created on the stack for one FinishCalibration call. It only refers to the driver and the
  // property and owns neither.
  CalibrationDataWriter(CDriver& driver, HOBJ settingProperty, bool baseSetting)
      : m_driver(driver), m_settingProperty(settingProperty), m_baseSetting(baseSetting) {}
  // Both copies get the same tag and payload. The index selects the driver's property only; the
  // setting's own one was fixed by the constructor.
  void Write(int propertyIndex, uint32_t tag, const uint8_t* payload, size_t size) override {
    CorrectionDataBlob blob(m_driver, tag);
    blob.WriteProperty(m_settingProperty, payload, size);
    if (m_baseSetting) blob.Write(propertyIndex, payload, size);
  }

 private:
  CDriver& m_driver;
  HOBJ m_settingProperty;
  bool m_baseSetting;
};

// The derived constructors pass 1 for the flat field and 2 for the dark current. The name must
// stay the same for stored settings to be matched by it.
const char* CalibrationPropertyName(int calibrationDataIndex) {
  return calibrationDataIndex == 1 ? "FlatFieldFilterParameter" : "DarkCurrentFilterParameter";
}

// Declared without a general body, so a further filter type needs its own specialization before it
// can be used.
template <class Filter>
const char* ClassText();
template <>
const char* ClassText<CFltDarkCurrent>() {
  return "zo::CPixelCorrectionFunc<class zo::CFltDarkCurrent,short,int>";
}
template <>
const char* ClassText<CFltFlatField>() {
  return "zo::CPixelCorrectionFunc<class zo::CFltFlatField,unsigned short,unsigned int>";
}

}  // namespace

template <class F, class D, class S>
LogMsgWriter* ObjectHandlerLogWriter(CPixelCorrectionFunc<F, D, S>& object) {
  return object.GetDriver()->GetLogWriter();
}

namespace {

template <class Func>
int64_t PropHandlerStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                        unsigned int count) {
  // At least one parameter must be present before its handle is read.
  if (!params || count < 1) return -2021;  // PROPHANDLING_COMPONENT_ID_INVALID
  // The member is named through the base template, and the call reaches the PropertyChanged of the
  // concrete filter class.
  return ObjectHandlerCall(&Func::PropertyChanged, int(params[0].value.hObj), defaults, defaultCount);
}

}  // namespace

// Keeps one filter per correction image and creates it on first use. A request that alternates
// between settings gets back the filter that belongs to the image in question. The filter holds
// the image pointer, so the image has to outlive it.
template <class F>
F& CPixelCorrectionData<F>::FilterFor(CImageLayout2D* correction) {
  std::unique_ptr<F>& filter = m_filters[correction];
  if (!filter) {
    filter = std::make_unique<F>(correction);
    filter->AttachSkipStatistics(&m_skipStatistics);
  }
  return *filter;
}

// Registers what both filters have in common. The change handler is created here but attached by
// the derived constructors, once the properties their PropertyChanged reads are in place.
template <class F, class D, class S>
CPixelCorrectionFunc<F, D, S>::CPixelCorrectionFunc(CDriver& driver, const std::string& name,
                                                    int calibrationDataIndex, int listPosition)
    : CImageProcFunc(&driver, name),
      m_driver(driver),
      m_calibrationDataIndex(calibrationDataIndex),
      m_listPosition(uint16_t(listPosition)) {
  const HOBJ processing = GetImageProcessingList();
  // A handle of -1 means that there is no such list, and without it the features cannot be
  // created.
  if (processing == -1) throw EInvalidListID();
  const UParam self = ObjectHandlerParam(this);
  m_handler =
      ComponentRef(driver.GetCallbacksList())
          .registerMethod(name + "PropHandler", "ii", &PropHandlerStub<CPixelCorrectionFunc>, &self, 1, R);
  // The position is fixed because Prepare, FinishOrInit and OwnDataProperty find this list by
  // m_listPosition in a setting.
  m_list = ComponentRef(processing).createList(name, 0, R | W, listPosition);
  m_list.setDocString(kListDoc).setVisibility(cvExpert);
  ComponentRef mode = m_list.registerProperty("Mode", vtInt, RWF, 1, "", pcsMode);
  mode.addTranslationEntry("Off", pcmOff)
      .addTranslationEntry("On", pcmOn)
      .addTranslationEntry("Calibrate", pcmCalibrate)
      .addTranslationEntry("TransmitCorrectionData", pcmTransmitCorrectionData)
      .writeI(pcmOff);
  mode.setDocString("Controls the operation mode this filter is currently operating in")
      .setVisibility(cvExpert);
  ComponentRef count =
      m_list.registerProperty("CalibrationImageCount", vtInt, RWF, 1, "", pcsCalibrationImageCount);
  // Sets the range 1 to 255 before the default of 5.
  count.writeI(255, plMaxValue).writeI(1, plMinValue).writeI(5);
  count.setDocString("The number of consecutive images to use for the calculation of the correction data")
      .setVisibility(cvExpert);
  // FinishOrInit has the finished calibration written into this hidden property, and
  // UpdateSettingImages reads it back from there.
  m_list
      .registerProperty(CalibrationPropertyName(calibrationDataIndex), vtString,
                        RWF | cfInvisible | cfContainsBinaryData, 1, "", pcsCalibrationData)
      .setVisibility(cvInvisible)
      .setDocString(FormatString("Contains binary calibration data used by the %s filter node",
                                 calibrationDataIndex == 1 ? "flat field" : "dark current"));
}

template <class F, class D, class S>
CPixelCorrectionFunc<F, D, S>::~CPixelCorrectionFunc() {
  // The filters point at the correction images: free them first.
  m_data.clear();
  m_pDefaultData.reset();
  // Releases the pixel buffers only; the layout objects go later, together with m_settings.
  Close();
}

template <class F, class D, class S>
std::string CPixelCorrectionFunc<F, D, S>::FunctionName(const char* operation) {
  return std::string(ClassText<F>()) + "::" + operation;
}

template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::LogPropertyChangedFailure(const char* function, const Ezo& e) const {
  if (LogMsgWriter* log = m_pDriver->GetLogWriter())
    log->writeError("%s failed (exception: %s(%d))\n", function, e.message().c_str(), e.code());
}

// Creates the state on first access, so this is not a plain lookup and m_settingsLock must be
// held. The state lies behind a unique_ptr, so a reference stays valid when further settings are
// added. The key -1 stands for the base setting.
template <class F, class D, class S>
PixelCorrectionSettingState& CPixelCorrectionFunc<F, D, S>::SettingState(HOBJ setting) {
  std::unique_ptr<PixelCorrectionSettingState>& state = m_settings[setting];
  if (!state) state = std::make_unique<PixelCorrectionSettingState>();
  return *state;
}

// Chooses the correction image and its filter, negotiates the pixel format, and then lets
// DecideState determine the filter's role for this request. Calls count as steps of a calibration
// sequence, so preparing a request has a lasting effect on the setting.
template <class F, class D, class S>
int CPixelCorrectionFunc<F, D, S>::Prepare(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RequestFormatState& format = FormatStateOf(*request);
  const HOBJ list = EntryOf(request->GetSettingEntry(3), m_listPosition);
  const int32_t mode = ComponentRef(EntryOf(list, pcsMode)).readI();
  const bool base = request->GetSetting() == m_driver.GetDefaultSetting();
  // The base setting is stored under -1 and not under its real handle, so that other settings can
  // find its image without knowing that handle.
  const HOBJ settingKey = base ? HOBJ(-1) : request->GetSetting();
  PixelCorrectionSettingState* setting = nullptr;
  CImageLayout2D* correction = nullptr;
  {
    // The lock covers the map and the ownImage flag. The pointers obtained here are used after it
    // has been released.
    std::lock_guard<std::mutex> lock(m_settingsLock);
    setting = &SettingState(settingKey);
    // A setting calibrates into a correction image of its own.
    const bool own = base || setting->ownImage || mode == pcmCalibrate;
    correction = own ? setting->layout.get() : SettingState(-1).layout.get();
  }
  F& filter = data.FilterFor(correction);
  // Execute has no access to this choice otherwise and takes the filter from here.
  data.m_pCurrent = &filter;
  // Calibration needs a supported format just as correction does, so every mode except 'Off'
  // restricts the formats.
  if (mode != pcmOff) {
    const std::set<int32_t>& supported = filter.GetSupportedInputFormats();
    RestrictAcceptedFormats(format, std::vector<int32_t>(supported.begin(), supported.end()));
  }
  format.outputBufferCount += filter.SetEnabled(mode != pcmOff) ? 1 : 0;
  const int result = CImageProcFunc::Prepare(request);
  if (result != 0) return result;
  // Has to follow the base class call, since it checks the pixel format found there. A negative
  // value is an error code and ends the preparation; other values are filter states.
  const int state = DecideState(*request, list, *setting, data);
  if (state < 0) return state;
  filter.SetOutputFormat(format.currentPixelFormat);
  filter.SetState(state);
  filter.SetEnabled(state != pcsOff);
  // Lets the concrete filter class copy its own settings; the flat field takes its areas and flip
  // options from the list here.
  ApplySettingParameters(list, filter);
  return result;
}

// Moves the calibration sequence on by one request. With a count of 3, the first call sets
// remaining to 2 and returns First, the second lowers it to 1 and returns Calibrate, the third
// finds 1, resets it to -1 and returns Last. With a count of 2, First is followed directly by
// Last; with 1, the result is Single and remaining stays at -1.
template <class F, class D, class S>
int CPixelCorrectionFunc<F, D, S>::DecideState(CProcHead& request, HOBJ list,
                                               PixelCorrectionSettingState& setting, CData& data) {
  RequestFormatState& format = FormatStateOf(request);
  ComponentRef mode(EntryOf(list, pcsMode));
  const int32_t value = mode.readI();
  // Outside calibration the mode value itself is returned as the state, so the constants of both
  // enumerations have to agree for these modes.
  if (value != pcmCalibrate) return value;
  F& filter = *data.m_pCurrent;
  // Checked before any counter changes, so a request with an unsuitable format does not use up a
  // step of the sequence.
  if (!filter.SupportsInputFormat(format.currentPixelFormat)) {
    const std::string text = FormatString(
        "Pixel format '%s' is not supported by filter '%s'. Processing of this buffer has been skipped by "
        "this "
        "particular filter and will be forwarded to the next filter in line!",
        CImageLayout2D::GetPixelFormatAsString(format.currentPixelFormat), filter.GetName().c_str());
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s(%d): %s.\n", FunctionName("Prepare").c_str(), __LINE__, text.c_str());
    objmodelSetLastError(kInvalidParameter, text.c_str());
    return kInvalidParameter;
  }
  format.calibrationMark = true;
  {
    std::lock_guard<std::mutex> lock(m_settingsLock);
    // From now on the setting uses its own image, also for later requests in 'On' mode, until
    // UpdateSettingImages resets the flag.
    setting.ownImage = true;
  }
  int state = pcsCalibrate;
  // A value of -1 means that no sequence is running. The image count is read only at this point,
  // so changing the property in the middle of a sequence has no effect until the next one.
  if (setting.remaining == -1) {
    setting.count = ComponentRef(EntryOf(list, pcsCalibrationImageCount)).readI();
    if (setting.count <= 1) {
      state = pcsCalibrateSingle;
    } else {
      state = pcsCalibrateFirst;
      setting.remaining = setting.count - 1;
    }
  } else if (setting.remaining == 1) {
    setting.remaining = -1;
    state = pcsCalibrateLast;
  } else {
    --setting.remaining;
  }
  // Copied into the request data because FinishOrInit needs the count later, during Execute, when
  // the setting's state may already belong to a new sequence.
  data.m_calibrationCount = setting.count;
  // The mode returns to 'Off' as soon as the last request is prepared, not when its image has been
  // processed. Requests prepared after it therefore do not start another calibration. The write
  // also triggers the change handler, which hides the calibration features again.
  if (state == pcsCalibrateSingle || state == pcsCalibrateLast) mode.writeI(pcmOff);
  return state;
}

// Without a filter chosen by Prepare the request is only handed on. Otherwise the filter runs
// first, and FinishOrInit then acts on the state it was given.
template <class F, class D, class S>
int CPixelCorrectionFunc<F, D, S>::Execute(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  if (data.m_pCurrent) {
    RunFilter(*request, *data.m_pCurrent);
    FinishOrInit(*request, data);
  }
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Does the work at the ends of a sequence. First and Single call InitCorrectionData, Last
// calculates and stores the result, and images in between need nothing beyond the filter run
// itself.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::FinishOrInit(CProcHead& request, CData& data) {
  F& filter = *data.m_pCurrent;
  CImageLayout2D* image = request.GetImageLayout();
  if (!image) return;
  try {
    const int state = filter.GetState();
    if (state == pcsCalibrateLast) {
      // The list is taken from the request's setting, so the result ends up in the setting that
      // asked for the calibration.
      const HOBJ list = EntryOf(request.GetSettingEntry(3), m_listPosition);
      CalibrationDataWriter writer(m_driver, EntryOf(list, pcsCalibrationData),
                                   request.GetSetting() == m_driver.GetDefaultSetting());
      filter.FinishCalibration(m_pDriver, image, data.m_calibrationCount, &writer);
    } else if (state == pcsCalibrateFirst || state == pcsCalibrateSingle) {
      filter.InitCorrectionData(image, m_pDriver, true);
    }
  } catch (const Ezo& e) {
    // The error goes no further than the log, so the image still reaches the next filter in the
    // chain.
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s: ERROR! Calibration of %s failed(%s/%d).\n", FunctionName("Execute").c_str(),
                      GetName().c_str(), e.message().c_str(), e.code());
  }
}

// Releases the buffers under the lock but keeps the states, including their ownImage flags and
// counters.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::Close() {
  std::lock_guard<std::mutex> lock(m_settingsLock);
  for (auto& [index, setting] : m_settings) setting->layout->ReleaseBuffer();
}

// Loads the stored images again. Both steps take m_settingsLock themselves and the mutex is not
// recursive, so a caller must not hold it.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::Update() {
  UpdateBaseImage();
  UpdateSettingImages();
}

// With a property of -1 the driver's own data is read, otherwise that of the given property. False
// means either that there is no data, which is not logged, or that it was refused, which is. The
// output arguments may be used only after true.
template <class F, class D, class S>
bool CPixelCorrectionFunc<F, D, S>::ReadStoredImage(HOBJ property, CorrectionImage& image, size_t& payloadSize) {
  CorrectionDataBlob blob(m_driver, kCorrectionTag16Bit);
  try {
    const std::optional<CalibrationPayload> payload =
        property == -1 ? blob.Read(m_calibrationDataIndex) : blob.ReadProperty(property);
    if (!payload) return false;
    payloadSize = payload->size;
    // D decides how the stored values are interpreted: short for the dark current, whose values
    // may be negative, and unsigned short for the flat field.
    image = DecodeCorrectionImage(*payload, std::is_signed_v<D>);
    return true;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s of %s: ERROR! The stored calibration data has been refused(%s/%d).\n",
                      FunctionName("Update").c_str(), GetName().c_str(), e.message().c_str(), e.code());
    return false;
  }
}

// The caller must hold m_settingsLock. If loading fails, the layout is left as an empty Mono32
// image, so that no partly filled correction data remains.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::InstallStoredImage(CImageLayout2D& layout, const CorrectionImage& image,
                                                       size_t payloadSize) {
  try {
    LoadCorrectionImage(layout, image, payloadSize);
  } catch (const Ezo& e) {
    layout.ReleaseBuffer();
    layout.Allocate(ibpfMono32, 0, 0);
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s of %s: ERROR! An exception was raised during buffer allocation(%s/%d).\n",
                      FunctionName("Update").c_str(), GetName().c_str(), e.message().c_str(), e.code());
  }
}

// The driver's property holds the base setting's data (also in files of earlier versions, which knew
// no other); without data, or with damaged data, the base image stays as it was.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::UpdateBaseImage() {
  // Reading and decoding happen without the lock, which is taken only to exchange the image.
  // Prepare is thus not held up by the decoding.
  CorrectionImage image;
  size_t payloadSize = 0;
  if (!ReadStoredImage(-1, image, payloadSize)) return;
  std::lock_guard<std::mutex> lock(m_settingsLock);
  InstallStoredImage(*SettingState(-1).layout, image, payloadSize);
}

// Follows the same path as Prepare, from the setting to this filter's list and on to the data
// property, but starts from a setting and not from a request.
template <class F, class D, class S>
HOBJ CPixelCorrectionFunc<F, D, S>::OwnDataProperty(HOBJ setting) const {
  return EntryOf(EntryOf(EntryOf(setting, 3), m_listPosition), pcsCalibrationData);
}

// A setting whose property still shares the value of the setting it was derived from has no data of
// its own and uses the base image.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::UpdateSettingImages() {
  // The images are collected here first and installed in a second pass, so the lock is not held
  // while the object model is read.
  std::map<HOBJ, std::pair<CorrectionImage, size_t>> own;
  try {
    const ComponentRef container(m_driver.GetSettingContainer());
    const HOBJ base = m_driver.GetDefaultSetting();
    for (unsigned int i = 0; i < container.listSize(); ++i) {
      const HOBJ setting = EntryOf(container.handle(), i);
      // The base setting is left out because UpdateBaseImage handles it. The entry must be known
      // to be valid before its property is looked up.
      if (setting == base || !ComponentRef::Unchecked(setting).isValid()) continue;
      const HOBJ property = OwnDataProperty(setting);
      if (ComponentRef(property).queryInt(cpIsDefault) != 0) continue;
      CorrectionImage image;
      size_t payloadSize = 0;
      // A setting whose data is refused does not enter the map and so falls back to the base
      // image.
      if (ReadStoredImage(property, image, payloadSize)) own[setting] = {std::move(image), payloadSize};
    }
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s of %s: ERROR! The settings' calibration data could not be read(%s/%d).\n",
                      FunctionName("Update").c_str(), GetName().c_str(), e.message().c_str(), e.code());
  }
  std::lock_guard<std::mutex> lock(m_settingsLock);
  // Resets the derived settings before the new images go in. One that no longer has data of its
  // own returns to the base image, and a calibration that was under way starts again from its
  // first image.
  for (auto& [index, setting] : m_settings) {
    if (index == -1) continue;
    setting->ownImage = false;
    setting->remaining = -1;
  }
  for (auto& [setting, stored] : own) {
    // May create the state, since a setting can have stored data before a request has ever used
    // it.
    PixelCorrectionSettingState& state = SettingState(setting);
    InstallStoredImage(*state.layout, stored.first, stored.second);
    state.ownImage = true;
  }
}

// Handles two stored forms. Data with a header brings its own format and size and is copied line
// by line; data without one is placed in a buffer of matching length whose width and height are
// still open.
template <class F, class D, class S>
void CPixelCorrectionFunc<F, D, S>::LoadCorrectionImage(CImageLayout2D& layout, const CorrectionImage& image,
                                                        size_t payloadSize) {
  layout.ReleaseBuffer();
  if (image.hasHeader) {
    m_driver.InstallBuffer(&layout, image.pixelFormat, image.width, image.height, 0, 0, 0, 0, true);
    layout.SetAttributes(image.attributes);
    const size_t lineBytes = size_t(image.width) * sizeof(int32_t);
    // The lines of the layout may be longer than the pixel data because of padding, while the
    // source is packed. At a width of 100, 400 bytes are copied per line, and the next line starts
    // one line pitch further on.
    for (int32_t y = 0; y < image.height; ++y) {
      uint8_t* line = layout.GetDataPointer() + size_t(y) * size_t(layout.GetLinePitch(0));
      std::memcpy(line, image.values.data() + size_t(y) * size_t(image.width), lineBytes);
    }
    return;
  }
  // Without a header the size comes from the first image whose pixel count matches.
  layout.Allocate(ibpfMono32, 0, 0);
  // The stored values take 2 bytes and the ones in memory 4, hence the factor: a payload of 1000
  // bytes holds 500 values and needs 2000 bytes.
  m_driver.InstallBuffer(&layout, payloadSize * 2, 0, 0, 0, 0);
  // An empty vector may return a null pointer, which must not be passed to memcpy.
  if (!image.values.empty())
    std::memcpy(layout.GetDataPointer(), image.values.data(), image.values.size() * 4);
}

// The member functions are defined in this source file, so other code can link only against the
// types instantiated here. A new filter type needs its own lines.
template class CPixelCorrectionData<CFltDarkCurrent>;
template class CPixelCorrectionData<CFltFlatField>;
template class CPixelCorrectionFunc<CFltDarkCurrent, short, int>;
template class CPixelCorrectionFunc<CFltFlatField, unsigned short, unsigned int>;

// ---------------------------------------------------------------------------------------------

CDarkCurrentFunc::CDarkCurrentFunc(CDriver& driver)
    : CPixelCorrectionFunc(driver, "DarkCurrentFilter", 2, 3) {
  // The mode alone decides what this filter shows, so it is the only property with the callback.
  ComponentRef(EntryOf(m_list.handle(), pcsMode)).registerCallback(m_handler, ctChanged);
}

// Works on the list of the changed property, which may belong to any setting, and not on m_list.
// The image count is visible only while a calibration mode is selected.
int CDarkCurrentFunc::PropertyChanged(HOBJ changed) {
  try {
    const int32_t mode = ComponentRef(WithIndex(changed, pcsMode)).readI();
    ComponentRef(WithIndex(changed, pcsCalibrationImageCount)).setFlag(!IsCalibrating(mode), cfInvisible);
  } catch (const Ezo& e) {
    LogPropertyChangedFailure("zo::CDarkCurrentFunc::PropertyChanged", e);
  }
  return 0;
}

CFlatFieldFunc::CFlatFieldFunc(CDriver& driver) : CPixelCorrectionFunc(driver, "FlatFieldFilter", 1, 4) {
  RegisterFlatFieldFeatures();
  // Attached after the features are registered, because PropertyChanged reads and changes their
  // slots. Besides the mode, the two AOI modes need the callback, as each controls whether its
  // area is shown.
  for (unsigned int slot :
       {unsigned(pcsCalibrationAoiMode), unsigned(pcsCorrectionAoiMode), unsigned(pcsMode)})
    ComponentRef(EntryOf(m_list.handle(), slot)).registerCallback(m_handler, ctChanged);
}

void CFlatFieldFunc::RegisterFlatFieldFeatures() {
  ComponentRef mode =
      RegisterInt(m_list, "CorrectionMode", pcsCorrectionMode, 0, "Selects the flat field correction Mode.");
  mode.addTranslationEntry("Default", 0);
  // The values start at 1, and 2 stands for 'UseAoi'; PropertyChanged compares with this number
  // when it decides whether to show the area.
  RegisterInt(m_list, "CorrectionAoiMode", pcsCorrectionAoiMode, 1,
              "Selects the correction AOI Mode. Only in the selected AOI the image will be corrected. The "
              "area outside "
              "of the AOI will not be changed.")
      .addTranslationEntry("Full", 1)
      .addTranslationEntry("UseAoi", 2);
  RegisterAoi(pcsCorrectionAOI, "CorrectionAOI", "the correction");
  RegisterInt(
      m_list, "CorrectionModeReverseX", pcsCorrectionModeReverseX, 0,
      "When active the calibration image will be applied reversed X direction thus the last correction "
      "factor "
      "of each line of the correction image will be applied to the first pixel of the image etc.. This can "
      "be "
      "useful e.g. if the calibration has been done and the device shall transmit the image flipped on a "
      "vertical axis in some configurations.")
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1);
  RegisterInt(
      m_list, "CorrectionModeReverseY", pcsCorrectionModeReverseY, 0,
      "When active the calibration image will be applied reversed Y direction thus the last line of "
      "correction factors of the correction image will be applied to the first line of the image etc.. This "
      "can be useful e.g. if the calibration has been done and the device shall transmit the image flipped "
      "on "
      "a horizontal axis in some configurations.")
      .addTranslationEntry("Off", 0)
      .addTranslationEntry("On", 1);
  RegisterInt(
      m_list, "CalibrationAoiMode", pcsCalibrationAoiMode, 1,
      "Selects the flat field calibration AOI Mode. This AOI is used to calculate the correction values for "
      "the image. Regions outside this AOI are not taken into account.")
      .addTranslationEntry("Full", 1)
      .addTranslationEntry("UseAoi", 2);
  RegisterAoi(pcsCalibrationAOI, "CalibrationAOI", "calibration");
}

// Builds an area by cloning the driver's hidden "Aoi" list, so that the correction and calibration
// areas share one structure. Its four entries are then given their own limits, defaults and texts.
void CFlatFieldFunc::RegisterAoi(unsigned int slot, const char* name, const char* usage) {
  HOBJ aoi = -1;
  const HOBJ hidden = GetCDriver().GetInternalList();
  // Methods and properties are left out of the search, so only a list of this name can match.
  const int code = zoPropListFindComp(&aoi, hidden, "Aoi", smIgnoreMethods | smIgnoreProperties, 0, 0);
  if (code != 0) ComponentRef(hidden).raiseException(code);
  // The search can succeed without a match, which leaves the handle at -1; this is checked
  // separately from the error code.
  if (aoi == -1) throw EComponentNotFound("Aoi", ComponentRef(hidden).name());
  ComponentRef copy = m_list.cloneList(ComponentRef(aoi), name, int(slot));
  copy.setVisibility(cvGuru);
  static const char* const what[4] = {"X-offset", "Y-offset", "width", "height"};
  // The order x, y, width, height has to match the entries of the cloned list, and readAoi in
  // ApplySettingParameters relies on the same order.
  static const int32_t defaults[4] = {0, 0, 640, 480};
  for (unsigned int i = 0; i < 4; ++i) {
    ComponentRef entry(EntryOf(copy.handle(), i));
    // Puts the limits 0 and 100000 in place before the default.
    entry.writeI(100000, plMaxValue).writeI(0, plMinValue).writeI(defaults[i]);
    entry.setDocString(FormatString("The %s of the AOI used for %s", what[i], usage)).setVisibility(cvGuru);
  }
}

// Calibration features are shown in a calibration mode and correction features in 'On' mode, so
// the two groups are not visible together. In 'Off' mode both are hidden.
int CFlatFieldFunc::PropertyChanged(HOBJ changed) {
  try {
    const int32_t mode = ComponentRef(WithIndex(changed, pcsMode)).readI();
    const bool calibrating = IsCalibrating(mode);
    const bool on = mode == pcmOn;
    const auto show = [&](unsigned int slot, bool visible) {
      ComponentRef(WithIndex(changed, slot)).setFlag(!visible, cfInvisible);
    };
    show(pcsCalibrationImageCount, calibrating);
    show(pcsCalibrationAoiMode, calibrating);
    // The area needs both conditions: in 'Calibrate' mode with the AOI mode at 1 it stays hidden,
    // and with 2 it appears.
    show(pcsCalibrationAOI,
         calibrating && ComponentRef(WithIndex(changed, pcsCalibrationAoiMode)).readI() == 2);
    for (unsigned int slot : {unsigned(pcsCorrectionMode), unsigned(pcsCorrectionAoiMode),
                              unsigned(pcsCorrectionModeReverseX), unsigned(pcsCorrectionModeReverseY)})
      show(slot, on);
    show(pcsCorrectionAOI, on && ComponentRef(WithIndex(changed, pcsCorrectionAoiMode)).readI() == 2);
  } catch (const Ezo& e) {
    LogPropertyChangedFailure("zo::CFlatFieldFunc::PropertyChanged", e);
  }
  return 0;
}

// Called by Prepare, so the filter works with the values that were valid when the request was
// prepared.
void CFlatFieldFunc::ApplySettingParameters(HOBJ list, CFltFlatField& filter) {
  const auto read = [&](unsigned int slot) { return ComponentRef(EntryOf(list, slot)).readI(); };
  const auto readAoi = [&](unsigned int slot) {
    const HOBJ aoi = EntryOf(list, slot);
    CorrectionAOI r;
    // The lower limit of 0 set in RegisterAoi keeps the conversion to unsigned from wrapping
    // around.
    r.x = uint32_t(ComponentRef(EntryOf(aoi, 0)).readI());
    r.y = uint32_t(ComponentRef(EntryOf(aoi, 1)).readI());
    r.width = uint32_t(ComponentRef(EntryOf(aoi, 2)).readI());
    r.height = uint32_t(ComponentRef(EntryOf(aoi, 3)).readI());
    return r;
  };
  filter.m_correctionMode = read(pcsCorrectionMode);
  filter.m_reverseX = read(pcsCorrectionModeReverseX) == 1;
  filter.m_reverseY = read(pcsCorrectionModeReverseY) == 1;
  filter.m_correctionAoiMode = read(pcsCorrectionAoiMode);
  filter.m_correctionAoi = readAoi(pcsCorrectionAOI);
  filter.m_calibrationAoiMode = read(pcsCalibrationAoiMode);
  filter.m_calibrationAoi = readAoi(pcsCalibrationAOI);
}

// Both functions hand ownership of the new object to the caller and use only the driver argument.
CFuncObj* CreateDarkCurrentFunc(CDriver& driver, int, CFuncObj*) { return new CDarkCurrentFunc(driver); }
CFuncObj* CreateFlatFieldFunc(CDriver& driver, int, CFuncObj*) { return new CFlatFieldFunc(driver); }

}  // namespace zo
