// zo::CBayerConversionFunc: its features, the white-balance lists and the handler that shows and hides them.
#include "imageproc/bayer_conversion_func.h"

#include <initializer_list>
#include <utility>

#include "driver_framework/driver.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"

namespace zo {
namespace {

// No write access by itself; WBResult is registered with R and cfFixedSize so that it can be read
// but not written through its flags.
constexpr int R = cfReadAccess;
constexpr int W = cfWriteAccess;
constexpr int RW = cfReadAccess | cfWriteAccess | cfFixedSize;
// Everything RW grants plus cfInvisible. "Offset" and the saturation entries use it, and
// PropertyChanged never clears the flag on them.
constexpr int kHidden = RW | cfInvisible;
constexpr const char* kDeprecated = "(This feature has been declared deprecated. Use 'ColorTwist' filter instead)";

using Dictionary = std::initializer_list<std::pair<const char*, int>>;

// Swaps the low 16 bits of a handle for another index, which gives the handle of a sibling in the
// same list: 0x00120003 with index 5 becomes 0x00120005. The result is not checked, so a slot that
// may be absent has to go through NamedAt first.
HOBJ WithIndex(HOBJ handle, unsigned int index) { return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu)); }

// Names are added before the value is written, so the property already knows its dictionary when
// it gets its start value. The returned reference lets the caller chain visibility or
// representation.
ComponentRef RegisterEnum(HOBJ list, const char* name, int flags, Dictionary entries, int value, const char* doc,
                          int slot) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, "", slot);
  for (const auto& [text, v] : entries) p.addTranslationEntry(text, v);
  p.writeI(value).setDocString(doc);
  return p;
}

// Limits are written before the value, so the start value meets a property that already has its
// range. A step of 0 leaves the step width unset, as for the sharpen threshold.
ComponentRef RegisterIntRange(HOBJ list, const char* name, int flags, int minimum, int maximum, int step, int value,
                              const std::string& doc, int slot) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, flags, 1, "", slot);
  p.writeI(maximum, plMaxValue).writeI(minimum, plMinValue);
  if (step > 0) p.writeI(step, plStepWidth);
  p.writeI(value).setDocString(doc);
  return p;
}

// Unlike RegisterIntRange, this one always writes the step width, so callers pass a real step.
ComponentRef RegisterDouble(HOBJ list, const char* name, int flags, const char* format, double minimum,
                            double maximum, double step, double value, const std::string& doc, int slot) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtDouble, flags, 1, format, slot);
  p.writeF(maximum, plMaxValue).writeF(minimum, plMinValue).writeF(step, plStepWidth).writeF(value);
  p.setDocString(doc);
  return p;
}

// Reaches the list and its direct entries but does not descend into nested lists. Entries must
// exist before the call, because later ones are not touched.
void SetVisibilityBelow(HOBJ listComponent, int visibility) {
  ComponentRef(listComponent).setVisibility(visibility);
  const unsigned int size = ComponentRef(listComponent).listSize();
  const HOBJ content = ComponentRef(listComponent).contentList();
  for (unsigned int i = 0; i < size; ++i) {
    const HOBJ entry = ComponentRef(content).listEntry(i);
    // A slot without a component yields kNoObject and is skipped.
    if (entry != ComponentRef::kNoObject) ComponentRef(entry).setVisibility(visibility);
  }
}

// Goes one level up: from an entry to the component that owns its list. A failed query is raised
// as the object-model exception for its code, so the returned handle comes from a successful
// query.
HOBJ ParentOf(HOBJ component) {
  UParam out{};
  const int code = zoCompGetParam(component, cpParent, nullptr, 0, &out, 1, 0);
  if (code != 0) ComponentRef(component).raiseException(code);
  return out.value.hObj;
}

// Tests whether the list that holds anyEntry has a component of the given name at slot. This is
// how PropertyChanged recognises which list it was called for.
bool NamedAt(HOBJ anyEntry, unsigned int slot, const char* name) {
  const HOBJ entry = WithIndex(anyEntry, slot);
  UParam out{};
  // The validity query comes first because the computed handle may point at an empty slot; such a
  // slot gives false and name() is not reached.
  if (zoCompGetParam(entry, cpHandleValid, nullptr, 0, &out, 1, 0) != 0 || out.value.intVal == 0) return false;
  return ComponentRef(entry).name() == name;
}

void SetHidden(HOBJ component, bool hidden) { ComponentRef(component).setFlag(hidden, cfInvisible); }

// Bridges the C-style callback to the object: defaults[0] carries the front end's pointer stored
// by AttachHandler, params[0] the handle of the changed component. The pointer is not owned, so
// the front end has to exist whenever the method is called.
int64_t PropChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) {
  if (!defaults || defaultCount < 1 || defaults[0].type != ptPtr || !defaults[0].value.pVal || !params || count < 1)
    return -2108;  // DMR_INVALID_PARAMETER
  // The cast is valid because AttachHandler stored a CBayerConversionFunc pointer; storing a
  // pointer to a base class there would break it.
  return static_cast<CBayerConversionFunc*>(defaults[0].value.pVal)->PropertyChanged(params[0].value.hObj);
}

}  // namespace

// Every data record has its own two filters, but they work with the engine and the work layouts of
// the owner. The owner must therefore have created both before a record is built, and must keep
// them until the record is gone.
CBayerConversionFunc::CData::CData(CBayerConversionFunc& owner)
    : m_pBayer(std::make_unique<CFltBayer>(owner.m_pEngine.get(), owner.m_workLayouts)),
      m_pSharpen(std::make_unique<CFltSharpen>(owner.m_workLayouts)) {
  m_pBayer->AttachSkipStatistics(&owner.GetSkipStatistics());
  m_pSharpen->AttachSkipStatistics(&owner.GetSkipStatistics());
}

// Fixes the order of release, sharpen filter before Bayer filter, independently of the order in
// which the members are declared.
CBayerConversionFunc::CData::~CData() {
  m_pSharpen.reset();
  m_pBayer.reset();
}

// Builds the features in dependent steps: the lists and slots first, then the white-balance
// template, its four clones, and the change handler last, since it attaches to slots that must
// already exist.
CBayerConversionFunc::CBayerConversionFunc(CDriver& driver, int defaultColorProcessing)
    : CImageProcFunc(&driver, "ColorProcessing"),
      m_driver(driver),
      m_whiteBalanceTemplate(ComponentRef::kNoObject),
      m_pEngine(std::make_unique<BayerMosaicConversion>()) {
  for (int i = 0; i < 2; ++i) {
    m_pWorkLayouts[i] = std::make_unique<CImageLayout2D>(ibpfMono8);
    // The raw pointers mirror the owning ones because the filters take the layouts as an array of
    // plain pointers.
    m_workLayouts[i] = m_pWorkLayouts[i].get();
  }
  const HOBJ list = GetImageProcessingList();
  if (list == -1) throw EInvalidListID();
  RegisterMainFeatures(list, defaultColorProcessing);
  RegisterSaturation(list);
  CreateWhiteBalanceTemplate();
  ComponentRef processing(list);
  // User sets 1 to 4 get consecutive slots from bsWhiteBalanceSettings1 on; i = 2 creates
  // "WhiteBalanceSettings-3" at bsWhiteBalanceSettings1 + 2. PropertyChanged addresses them by the
  // same offsets.
  for (int i = 0; i < 4; ++i) {
    processing.cloneList(m_whiteBalanceTemplate, "WhiteBalanceSettings-" + std::to_string(i + 1),
                         bsWhiteBalanceSettings1 + i);
  }
  AttachHandler(list);
}

CBayerConversionFunc::~CBayerConversionFunc() {
  m_data.clear();  // the filters point at the engine and the work layouts
  m_pDefaultData.reset();
}

void CBayerConversionFunc::RegisterMainFeatures(HOBJ list, int defaultColorProcessing) {
  // The start value comes from the creating driver, whereas the features below start with fixed
  // values.
  RegisterEnum(list, "ColorProcessing", RW,
               {{"Auto", cpmAuto}, {"Raw", cpmRaw}, {"ColorBayer", cpmColorBayer},
                {"ColorBayerToMono", cpmColorBayerToMono}, {"RawToPlanes", cpmRawToPlanes}},
               defaultColorProcessing,
               "Defines the Bayer data processing mode of the driver. Whenever the driver encounters a Bayer data image "
               "it can be converted by this filter if this is desired.\nAuto: A driver specific default mode\nRaw: The "
               "Bayer data will NOT be converted\nColorBayer: The Bayer data will be converted into a color "
               "image\nColorBayerToMono: The Bayer data will be converted into a 'real' mono image\nRawToPlanes: The "
               "Bayer data will be converted into an image containing the 4 Bayer components as individual planes",
               bsColorProcessing);
  // PropertyChanged compares this value with CFltBayer::baAdaptiveEdgeSensingPlus, so the number
  // of "AdaptiveEdgeSensingPlus" has to agree with that constant.
  RegisterEnum(list, "BayerConversionMode", RW,
               {{"LinearInterpolation", 0}, {"AdaptiveEdgeSensing", 1}, {"Auto", 2}, {"PackedInterpolation", 3},
                {"LinearPacked", 4}, {"AdaptiveEdgeSensingPlus", 5}, {"AdaptiveHomogeneityDirected", 6}},
               2, "Defines the algorithm to use to convert Bayer data into a color image", bsBayerConversionMode);
  RegisterIntRange(list, "AdaptiveEdgeSensingPlusSharpenThreshold", RW, 0, 65535, 0, 10,
                   "Differences in brightness levels under this threshold will be ignored by the sharpen filter (this "
                   "prevents noise amplification)",
                   bsSharpenThreshold);
  RegisterDouble(list, "AdaptiveEdgeSensingPlusSharpenGain", RW, "%.3f", 0.0, 100.0, 0.25, 10.0,
                 "Determines the amount of sharpening applied (in percent)", bsSharpenGain);
  // The numbering matters to PropertyChanged: values below 6 are presets without features of their
  // own, 6 to 9 select the user sets 1 to 4. A further preset must not shift the user values.
  RegisterEnum(list, "WhiteBalance", RW,
               {{"TungstenLamp", 0}, {"HalogenLamp", 1}, {"FluorescentLamp", 2}, {"DayLight", 3}, {"PhotoFlash", 4},
                {"BlueSky", 5}, {"User1", 6}, {"User2", 7}, {"User3", 8}, {"User4", 9}},
               6, "Defines the gain factors to apply to the image during the Bayer to color conversion", bsWhiteBalance)
      .setVisibility(cvExpert);
  RegisterEnum(list, "WhiteBalanceCalibration", RW, {{"Off", 0}, {"Calibrate Next Frame", 1}}, 0,
               "Defines the automatic white balance mode", bsWhiteBalanceCalibration)
      .setVisibility(cvExpert);
  RegisterEnum(list, "Filter", RW, {{"Off", 0}, {"Sharpen", 1}}, 0,
               "Defines additional filters that can be applied to the image during color conversion", bsFilter)
      .setVisibility(cvExpert);
}

void CBayerConversionFunc::RegisterSaturation(HOBJ list) {
  ComponentRef saturation = ComponentRef(list).createList("Saturation", 0, R | W | cfInvisible, bsSaturation);
  saturation.setDocString(
      "Saturation property can be used only with PixelFormat YUV422Packed during Bayer conversion(These features "
      "have been declared deprecated. Use 'ColorTwist' filter instead)");
  const HOBJ l = saturation.handle();
  // The joined string is a temporary that lives until the end of the full expression, so the
  // pointer from c_str() stays valid during the call.
  RegisterEnum(l, "Mode", kHidden, {{"Off", 0}, {"On", 1}}, 0, (std::string("Enables the filter") + kDeprecated).c_str(),
               0)
      .setRepresentation(crBoolean);
  RegisterIntRange(l, "Saturation_pc", kHidden, 0, 400, 1, 100,
                   std::string("Defines the saturation in percent") + kDeprecated, 1);
  RegisterDouble(l, "UVWeighting", kHidden, "%.3f", 0.0, 2.0, 0.025, 1.4,
                 std::string("Weighting factor between the color differences U and V") + kDeprecated, 2);
  // Runs after the three registrations because it walks the entries present at that moment.
  SetVisibilityBelow(l, cvExpert);
}

// Creates the list once in the driver's internal list; the constructor then clones it for each
// user set. Whatever the clones should have in common has to be set here, before the cloning.
void CBayerConversionFunc::CreateWhiteBalanceTemplate() {
  m_whiteBalanceTemplate = ComponentRef(m_driver.GetInternalList()).createList("WhiteBalanceParameter", 0, R | W);
  m_whiteBalanceTemplate.setVisibility(cvExpert).setDocString(
      "A list containing features to manually control automatic white balance correction of Bayer data");
  const HOBJ l = m_whiteBalanceTemplate.handle();
  RegisterEnum(l, "WBAoiMode", RW, {{"Centered", 0}, {"Full", 1}, {"UseAoi", 2}}, 0,
               "Defines the AOI mode to use for white balancing the Bayer to color image conversion", wbAoiMode)
      .setVisibility(cvGuru);
  RegisterWhiteBalanceAoi(l);
  RegisterDouble(l, "TotalGain", RW, "%.3f", 0.1, 4.0, 0.005, 1.0,
                 "The overall gain to apply during Bayer to color conversion", wbTotalGain)
      .setVisibility(cvExpert);
  RegisterDouble(l, "Offset", kHidden, "%.1f", -100.0, 100.0, 0.1, 0.0,
                 "The overall offset to apply during Bayer to color conversion", wbOffset)
      .setVisibility(cvExpert);
  const char* const colours[] = {"red", "green", "blue"};
  const char* const names[] = {"RedGain", "GreenGain", "BlueGain"};
  // Relies on wbRedGain and the two slots after it standing for red, green and blue in this order.
  for (int i = 0; i < 3; ++i) {
    RegisterDouble(l, names[i], RW, "%.3f", 0.1, 10.0, 0.005, 1.0,
                   std::string("The ") + colours[i] + " gain to apply during Bayer to color conversion", wbRedGain + i)
        .setVisibility(cvExpert);
  }
  ComponentRef result = ComponentRef(l).registerProperty("WBResult", vtInt, R | cfFixedSize, 1, "", wbResult);
  for (const auto& [text, v] : Dictionary{{"Unknown", 0}, {"OK", 1}, {"Unknown error", 2}, {"Image too dark", 3},
                                          {"Image too bright", 4}})
    result.addTranslationEntry(text, v);
  result.setDocString("The result of the last white balance calibration").setVisibility(cvExpert);
  // Matches the start value "Centered" of WBAoiMode: the AOI is shown only for "UseAoi" (2), and
  // PropertyChanged updates the flag once the user set is selected.
  ComponentRef(WithIndex(m_whiteBalanceTemplate.contentList(), wbAoi)).setFlag(true, cfInvisible);
}

// Clones the driver's general "Aoi" list instead of building one, then adapts its four entries.
// That list must already exist in the internal list, otherwise EInvalidListID is thrown.
void CBayerConversionFunc::RegisterWhiteBalanceAoi(HOBJ templateList) {
  HOBJ aoiTemplate = -1;
  const HOBJ internal = m_driver.GetInternalList();
  if (zoPropListFindComp(&aoiTemplate, internal, "Aoi", smIgnoreMethods | smIgnoreProperties, 0, 0) != 0)
    throw EInvalidListID();
  ComponentRef aoi = ComponentRef(templateList).cloneList(ComponentRef(aoiTemplate), "WBAoi", wbAoi);
  aoi.setVisibility(cvGuru);
  struct Entry {
    int value;
    int maximum;
    const char* doc;
  };
  // Ordered by entry index: X, Y, width, height. A maximum of -1 keeps the limit inherited from
  // the "Aoi" list; width and height get 100000.
  const Entry entries[] = {{295, -1, "The X-offset of the AOI used for white balancing"},
                           {215, -1, "The Y-offset of the AOI used for white balancing"},
                           {50, 100000, "The width of the AOI used for white balancing"},
                           {50, 100000, "The height of the AOI used for white balancing"}};
  const HOBJ content = aoi.contentList();
  for (unsigned int i = 0; i < 4; ++i) {
    ComponentRef entry(WithIndex(content, i));
    // The wider limit is set before the value is written below.
    if (entries[i].maximum > 0) entry.writeI(entries[i].maximum, plMaxValue);
    entry.writeI(0, plMinValue).writeI(entries[i].value).setDocString(entries[i].doc).setVisibility(cvGuru);
  }
}

// Registers one method that carries this object as its default parameter and hooks it to the
// entries that steer visibility.
void CBayerConversionFunc::AttachHandler(HOBJ list) {
  UParam self{};
  self.type = ptPtr;
  self.value.pVal = this;
  const ComponentRef method = ComponentRef(m_driver.GetCallbacksList())
                                  .registerMethod("BayerConversionPropChangedStub", "ii", &PropChangedStub, &self, 1,
                                                  cfReadAccess);
  const HOBJ content = ComponentRef(list).contentList();
  // A feature whose value PropertyChanged reads belongs in this list, or its change would leave
  // the visibility stale. The four user sets are included because their WBAoiMode decides on
  // WBAoi. "Filter" is left out, as nothing depends on its value.
  for (const int slot : std::initializer_list<int>{bsColorProcessing, bsBayerConversionMode, bsWhiteBalance, bsWhiteBalanceCalibration,
                   bsWhiteBalanceSettings1, bsWhiteBalanceSettings1 + 1, bsWhiteBalanceSettings1 + 2,
                   bsWhiteBalanceSettings1 + 3})
    ComponentRef(WithIndex(content, unsigned(slot))).registerCallback(method, ctChanged);
}

// Raw never converts and the explicit conversion modes always count as converting; only Auto needs
// the driver's answer for the setting.
bool CBayerConversionFunc::IsNotConverting(HOBJ anyEntry, int colorProcessing) {
  if (colorProcessing == cpmRaw) return true;
  if (colorProcessing != cpmAuto) return false;
  // The list's owner is the setting's "ImageProcessing" entry; its list is the setting.
  const HOBJ settingComponent = ParentOf(ParentOf(anyEntry));
  const int raw = m_driver.GetRawFormat(int(settingComponent));
  // With Auto, a raw format of 2 or 3 counts as converting; for example 2 gives false here and 0
  // gives true.
  return raw != 2 && raw != 3;
}

int CBayerConversionFunc::PropertyChanged(HOBJ changed) {
  // The update method runs for entries of the "ImageProcessing" list and for the user sets' lists,
  // which pass either the list or one of their entries.
  HOBJ anyEntry = changed;
  // An entry of the "ColorProcessing" list passes at once. For WBAoiMode inside
  // "WhiteBalanceSettings-2" the test fails, and one step up leads to the set's own entry, which
  // is a sibling of "ColorProcessing".
  if (!NamedAt(anyEntry, bsColorProcessing, "ColorProcessing")) anyEntry = ParentOf(changed);
  // Anything nested deeper, such as a coordinate inside WBAoi, ends here with 0; no visibility
  // depends on it.
  if (!NamedAt(anyEntry, bsColorProcessing, "ColorProcessing")) return 0;
  auto at = [&](int slot) { return WithIndex(anyEntry, unsigned(slot)); };
  const int mode = ComponentRef(at(bsColorProcessing)).readI();
  const bool notConverting = IsNotConverting(anyEntry, mode);
  SetHidden(at(bsWhiteBalance), notConverting);
  // Hides all four sets first, so that at most the selected one is visible afterwards and the
  // previous selection needs no tracking.
  for (int i = 0; i < 4; ++i) SetHidden(at(bsWhiteBalanceSettings1 + i), true);
  const int whiteBalance = ComponentRef(at(bsWhiteBalance)).readI();
  // True for the presets 0 to 5 too, so calibration is offered only while a user set is selected
  // and a conversion takes place.
  const bool hideUser = notConverting || whiteBalance < 6;
  if (!hideUser && whiteBalance <= 9) {
    // Value 6 (User1) leads to slot 16 and 9 (User4) to slot 19, which fits the cloned lists only
    // while bsWhiteBalanceSettings1 is 16. The upper bound of 9 keeps the sum within the four
    // sets.
    const HOBJ userSet = at(whiteBalance + 10);
    SetHidden(userSet, false);
    const HOBJ content = ComponentRef(userSet).contentList();
    // Only the selected set is refreshed; another one catches up when it is selected, because a
    // change of "WhiteBalance" runs this method again.
    SetHidden(WithIndex(content, wbAoi), ComponentRef(WithIndex(content, wbAoiMode)).readI() != 2);
  }
  // The algorithm choice concerns colour output: ColorBayerToMono and RawToPlanes hide it although
  // they convert.
  SetHidden(at(bsBayerConversionMode), notConverting || (mode != cpmAuto && mode != cpmColorBayer));
  SetHidden(at(bsWhiteBalanceCalibration), hideUser);
  SetHidden(at(bsFilter), notConverting);
  // The two sharpen parameters follow the conversion mode alone, not notConverting.
  const bool aesPlus = ComponentRef(at(bsBayerConversionMode)).readI() == CFltBayer::baAdaptiveEdgeSensingPlus;
  SetHidden(at(bsSharpenThreshold), !aesPlus);
  SetHidden(at(bsSharpenGain), !aesPlus);
  return 0;
}

// Passes bayerValue on as the start value of "ColorProcessing"; the buffer object is not used. The
// caller receives a newly allocated object, and exceptions of the constructor pass through.
CFuncObj* CreateBayerConversionFunc(CDriver& driver, int bayerValue, CFuncObj*) {
  return new CBayerConversionFunc(driver, bayerValue);
}

}  // namespace zo
