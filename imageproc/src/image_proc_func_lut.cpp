// zo::CImageProcFuncLUT: the look-up-table front end of the processing chain.
#include "imageproc/image_proc_func_lut.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/lut_file_import.h"
#include "imageproc/request_format_state.h"
#include "platform/ipp/cpu.h"
#include "platform/ipp/lut.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {

using L = CImageProcFuncLUT;

// Supplies a look-up-table filter with one table per LUT, built from a gamma curve, from
// interpolation points or from values entered directly. Change handlers compute nothing: they
// adjust limits and visibility and mark stored tables as outdated. Prepare reads the settings,
// fetches computed tables from a store that recalculates only outdated ones, and places them in
// the tables of the request, on which Execute then runs the filter. The store is shared by all
// requests and locked only for look-up and storage, not during a calculation. These handler
// references are created first and attached after all properties exist.
struct L::Handlers {
  ComponentRef gammaValue, gammaMode, valueCount, values, prop, interpolationMode;
};

namespace {

using fe::kRW;
using fe::kRWF;
constexpr int kListFlags = kRWF | cfShouldBeDisplayedAsList | cfAlwaysForceClone;
constexpr int kMinValCount = 40;  // minimum number of values

// Each stub adapts the C-style callback to a member function: the object comes from the default
// parameters given at registration, the changed handle from the call parameters.
#define LUT_STUB(NAME, MEMBER)                                                                              \
  int64_t NAME(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params, unsigned int count) { \
    return ObjectHandlerCall(&L::MEMBER, fe::HandleParam(params, count), defaults, defaultCount);           \
  }
LUT_STUB(GammaValueStub, GammaValueChanged)
LUT_STUB(GammaModeStub, GammaModeChanged)
LUT_STUB(ValueCountStub, InterpolationValueCountChanged)
LUT_STUB(ValuesStub, InterpolationValuesChanged)
LUT_STUB(PropStub, PropertyChanged)
LUT_STUB(InterpolationModeStub, InterpolationModeChanged)
#undef LUT_STUB

int64_t ImportStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  // Import passes the handle of the method itself, where the other stubs pass a handle from the
  // call parameters.
  return ObjectHandlerCall(&L::FileImport, int(method), defaults, defaultCount);
}

const char* const kChannelText[L::kLUTCount] = {
    "GREY channel for MONO images or the GREEN channel of the RED-GREEN lines for Bayer images",
    "RED channel for RGB or Bayer images or the Y channel for YUV images",
    ("GREEN channel for RGB images, the U channel for YUV images or the GREEN channel of the BLUE-GREEN lines for "
     "Bayer images"),
    "BLUE channel for RGB or Bayer images or the V channel for YUV images"};
const char* const kGammaDoc =
    "The following formula is used for the gamma LUT calculation: (1 + GammaAlpha)*inputValue^(1/Gamma) - GammaAlpha";
const char* const kImportDoc =
    "Currently this operation will support *.csv-files with ',' or ';' as separators only. For 'LUTMode = Direct' "
    "use one output value per line, for 'LUTMode = Interpolated' use one pair of <inputValue><',' or "
    "';'><outputValue>(e.g. 2;3) per line";

// The handle need not be the first entry of the list: the change handlers pass the entry they were
// called with, and the slot selects the sibling.
int Read(HOBJ first, int slot) { return ComponentRef(fe::EntryOf(first, slot)).readI(); }

std::vector<int32_t> ReadAll(HOBJ property) {
  const ComponentRef p(property);
  // A negative count is treated as zero, since converting it to size_t would ask for a huge
  // vector.
  std::vector<int32_t> values(size_t(std::max(fe::ValueCount(property), 0)));
  for (size_t i = 0; i < values.size(); ++i) values[i] = p.readI(int(i));
  return values;
}

// N: table entries; M: the largest output value.
int EntriesOf(int mapping) { return 1 << ((uint32_t(mapping) >> 16) & 31); }
// The result is one more than the largest output, so callers subtract 1. The upper half of a
// mapping holds the input bits and the lower half the output bits: 0xA000A gives 1024 entries and
// 1024 here, hence outputs from 0 to 1023.
int PowerOfOutput(int mapping) { return 1 << (uint32_t(mapping) & 31); }

// Fractions are cut off, not rounded: with a maximum of 255, 3.9 becomes 3 and 300.2 becomes 255.
// NaN is handled first because it fails both comparisons and would reach the integer conversion,
// which is undefined for it.
int32_t Clamp(double value, int maximum) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t > maximum) return maximum;
  if (t < 0) return 0;
  return int32_t(t);
}

// Goes from the top list to its "LUTs" list, from there to the list of the given LUT, and returns
// that list's first entry.
HOBJ LUTFirst(HOBJ topFirst, int lut) {
  const ComponentRef luts(fe::EntryOf(topFirst, L::luLUTs));
  return ComponentRef(fe::EntryOf(luts.firstChild(), lut)).firstChild();
}

// Maximum, count and minimum end up equal, which fixes the length of the array. When it grows, for
// example from 2 to 5, the maximum rises first and the minimum last, so the count lies within both
// limits at each step.
void SetValueCounts(HOBJ property, int count) {
  fe::SetIntParam(property, cpMaxValCount, count);
  fe::SetIntParam(property, cpValCount, count);
  fe::SetIntParam(property, kMinValCount, count);
}

ComponentRef RegisterDouble(HOBJ list, int slot, const char* name, double minimum, double maximum, double step,
                            double value, int visibility) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtDouble, kRWF, 1, std::string(), slot);
  fe::SetLimitsF(p, minimum, maximum, step);
  p.writeF(value).setDocString(kGammaDoc).setVisibility(visibility);
  return p;
}

ComponentRef RegisterValues(HOBJ list, int slot, const char* name, std::initializer_list<int32_t> values,
                            const char* doc) {
  ComponentRef p = ComponentRef(list).registerProperty(name, vtInt, kListFlags, unsigned(values.size()), std::string(), slot);
  // Only the lower limit is set here. The upper limit depends on the mapping and is written by
  // UpdateLUT.
  p.writeI(0, -2);
  int i = 0;
  for (int32_t v : values) p.writeI(v, i++);
  p.setDocString(doc).setVisibility(fe::kVisibilityExpert);
  return p;
}

// What a computed table depends on; a stored table is reused only for equal inputs.
struct TableInputs {
  int mapping = 0;
  int mode = -1;  // LUTMode the table is computed for
  int interpolationMode = 0;
  bool inverter = false;
  double gamma = 0.0;
  double alpha = 0.0;
  int gammaMode = 0;
  int threshold = 0;
  std::vector<int32_t> in, out;
  // The comparison covers each member, so a field added here takes part in the decision to reuse a
  // table without further code.
  bool operator==(const TableInputs&) const = default;
};

// The computed table of one LUT of one setting.
struct StoredTable {
  std::vector<int32_t> table;
  TableInputs inputs;
  // Starting at 1 while computed starts at 0 makes a new entry count as outdated until its first
  // calculation.
  uint64_t generation = 1;  // raised by the change handlers
  uint64_t computed = 0;    // generation the table was computed at
};

struct LUTRef {
  uint32_t setting;  // list part of the handles in the setting's "LUTOperations" list
  int lut;
};

// The upper 16 bits of a handle identify the list and the lower 16 the entry, so 0x00120003 and
// 0x00120007 both give 0x00120000. All entries of one list therefore lead to the same key.
uint32_t SettingOf(HOBJ topEntry) { return uint32_t(topEntry) & 0xFFFF0000u; }

// The list component that holds the list of entry.
HOBJ OwnerOf(HOBJ entry) {
  UParam out{};
  // The parent is asked of the list, not of the entry, and an error code is turned into an
  // exception.
  const int code = zoCompGetParam(HOBJ(SettingOf(entry)), cpParent, nullptr, 0, &out, 1, 1);
  if (code != 0) ComponentRef(entry).raiseException(code);
  return out.value.hObj;
}

// Entry of a LUT list -> its setting and LUT index.
LUTRef RefOf(HOBJ lutEntry) {
  // Two steps lead upwards: the owner of the entry is the LUT's own list, whose position is the
  // LUT index, and the owner of that is the "LUTs" list, an entry of the top list. The key is thus
  // the same one that PropertyChanged gets from a top-level entry.
  const HOBJ lutList = OwnerOf(lutEntry);
  const int index = fe::IndexOf(lutList);
  // The index later selects an array element in the store without another check, so it is limited
  // here.
  if (index < 0 || index >= L::kLUTCount) throw EInvalidListID("LUT list index out of range");
  return {SettingOf(OwnerOf(lutList)), index};
}

// The first fault of a LUT's value pairs, empty when they can be interpolated.
std::string PointsFault(const std::vector<int32_t>& in, const std::vector<int32_t>& out) {
  if (in.size() != out.size())
    return FormatString("InputValues holds %zu values but OutputValues %zu", in.size(), out.size());
  if (in.size() < 2) return FormatString("%zu value pairs, at least 2 are needed", in.size());
  // Equal neighbours are allowed inside the list and only make an empty segment. Descending values
  // are refused, because the interpolation walks through the table in one direction.
  for (size_t k = 1; k < in.size(); ++k)
    if (in[k] < in[k - 1])
      return FormatString("InputValues are not ascending (InputValues[%zu] = %d follows %d)", k, in[k],
                          in[k - 1]);
  // Only the last linear segment writes its own end point. With inputs 0, 10, 10 that segment
  // would be empty and entry 10 would not receive its output value, so this case is refused.
  if (in.back() == in[in.size() - 2]) return FormatString("the last input value %d appears twice", in.back());
  return std::string();
}

TableInputs ReadGammaInputs(HOBJ lutFirst, int mapping, bool inverter) {
  TableInputs t;
  t.mapping = mapping;
  t.mode = CFltLUT::lutmGamma;
  t.inverter = inverter;
  t.gamma = ComponentRef(fe::EntryOf(lutFirst, L::lsGamma)).readF();
  t.alpha = ComponentRef(fe::EntryOf(lutFirst, L::lsGammaAlpha)).readF();
  t.gammaMode = Read(lutFirst, L::lsGammaMode);
  // The threshold is left at 0 in the other gamma mode, so changing it there does not make a
  // stored table unequal.
  if (t.gammaMode == 1) t.threshold = Read(lutFirst, L::lsGammaStartThreshold);
  return t;
}

TableInputs ReadInterpolationInputs(HOBJ lutFirst, int interpolationMode, int mapping) {
  TableInputs t;
  t.mapping = mapping;
  t.mode = CFltLUT::lutmInterpolated;
  t.interpolationMode = interpolationMode;
  // Both arrays are read as they are. Their lengths and order are the concern of PointsFault, not
  // of this function.
  t.in = ReadAll(fe::EntryOf(lutFirst, L::lsInputValues));
  t.out = ReadAll(fe::EntryOf(lutFirst, L::lsOutputValues));
  return t;
}

std::vector<int32_t> GammaTable(const TableInputs& t) {
  const int n = EntriesOf(t.mapping);
  const int m = PowerOfOutput(t.mapping) - 1;
  // Entries stay 0 if the gamma mode is neither of the two handled below.
  std::vector<int32_t> table(size_t(n), 0);
  // The inverter chooses between the exponents 1/gamma and gamma. For 8 bits, a gamma of 2 and an
  // alpha of 0, input 64 becomes 127 with the inverter on and 16 with it off.
  const double e = t.inverter ? 1.0 / t.gamma : t.gamma;
  // The input is scaled to 0..1, so the last entry yields exactly the largest output for any
  // alpha. With an alpha above 0 the start of the curve is negative and is cut to 0 by Clamp.
  auto g = [&](int x) {
    return std::trunc(((1.0 + t.alpha) * std::pow(double(x) / double(n - 1), e) - t.alpha) * m);
  };
  if (t.gammaMode == 0) {
    for (int x = 0; x < n; ++x) table[size_t(x)] = Clamp(g(x), m);
  } else if (t.gammaMode == 1) {
    // At least 1, because the slope is divided by it.
    const int threshold = std::max(t.threshold, 1);
    // The straight line meets the curve at the threshold. With threshold 12, exponent 0.5, alpha 0
    // and 8 bits, the curve gives 55 there, so the slope is 55/12 and input 6 becomes 27.
    const double slope = g(threshold) / double(threshold);
    // If the threshold lies beyond the table, the line fills all entries and the second loop does
    // not run.
    for (int x = 0; x < std::min(threshold, n); ++x) table[size_t(x)] = Clamp(x * slope, m);
    for (int x = threshold; x < n; ++x) table[size_t(x)] = Clamp(g(x), m);
  }
  return table;
}

// Cubic through the pairs with the 16-bit primitive, from the first input value on. Outputs are
// scaled up by 4 for two bits of extra precision when that still fits 16 bits.
void CubicSegment(std::vector<int32_t>& table, const std::vector<int32_t>& in,
                  const std::vector<int32_t>& outputs, int m, int first) {
  namespace ipp = platform::ipp;
  static const char* const kFunction = "zo::CImageProcFuncLUT::CalculateInterpolatedLUT";
  // Both the table index and the output pass through uint16_t, so 65536 entries and an output of
  // 65535 are the most that fit.
  if (table.size() > 65536u || m > 65535)
    CFltBase::RaiseProcessingError(kFunction, FormatString("cubic tables take at most 16 bits (%zu entries, "
                                                           "largest output %d)",
                                                           table.size(), m));
  // 65535 / 4 is 16383, so outputs of up to 14 bits are scaled: 16383 << 2 is 65532 and still
  // fits. 16-bit outputs are used unscaled.
  const int shift = m <= 65535 / 4 ? 2 : 0;
  std::vector<int32_t> out(outputs);
  // Limiting comes before the shift; otherwise an oversized output could leave the 16-bit range.
  for (int32_t& v : out) v = std::clamp(v, 0, m) << shift;
  std::vector<uint16_t> ramp(table.size());
  // The ramp serves as an image of one line in which pixel j has the value j. Running the look-up
  // over it in place leaves the table value for input j at position j.
  for (size_t j = 0; j < ramp.size(); ++j) ramp[j] = uint16_t(j);
  const ipp::Size roi{int(ramp.size()), 1};
  const int32_t* values[1] = {out.data()};
  const int32_t* levels[1] = {in.data()};
  const int nLevels[1] = {int(in.size())};
  int size = 0;
  // The order is fixed: ask for the size, allocate, initialise, apply. A nonzero status at one of
  // these calls is raised as an error.
  if (ipp::Status s = ipp::LUT_GetSize(ipp::InterCubic, ipp::Data16u, ipp::C1, roi, nLevels, &size))
    CFltBase::RaiseProcessingErrorWithCode(kFunction, s, "(ippiLUT_GetSize)");
  // Tying ippFree to the pointer releases the memory on an error exit as well.
  std::unique_ptr<uint8_t, void (*)(void*)> spec(ipp::Malloc(size), &ipp::Free);
  auto* lutSpec = reinterpret_cast<ipp::LUTSpec*>(spec.get());
  if (ipp::Status s = ipp::LUT_Init_16u(ipp::InterCubic, ipp::C1, roi, values, levels, nLevels, lutSpec))
    CFltBase::RaiseProcessingErrorWithCode(kFunction, s, "(ippiLUT_Init_16u)");
  if (ipp::Status s = ipp::LUT_16u_C1IR(ramp.data(), int(ramp.size() * sizeof(uint16_t)), roi, lutSpec))
    CFltBase::RaiseProcessingErrorWithCode(kFunction, s, "(ippiLUT_16u_C1IR)");
  // The ramp below the first level is not interpolated; those entries keep the scaled input.
  for (size_t j = size_t(std::max(first, 0)); j < table.size(); ++j) table[j] = std::min(ramp[j] >> shift, m);
}

std::vector<int32_t> InterpolatedTable(const TableInputs& t) {
  const int nEntries = EntriesOf(t.mapping);
  const int m = PowerOfOutput(t.mapping) - 1;
  std::vector<int32_t> table(size_t(nEntries), 0);
  // Slope of the straight ramp from 0 to the largest output, used for entries that the value pairs
  // do not cover.
  const double scale = double(m) / double(nEntries - 1);
  const std::vector<int32_t>& in = t.in;
  const std::vector<int32_t>& out = t.out;
  const int n = int(std::min(in.size(), out.size()));
  // p is the next entry to be written and only moves forward. The entries before the first input
  // value are filled first, then the segments between the pairs, then what remains.
  int p = 0;
  if (n > 0 && in[0] > 0) {
    // With a first input value of 10, entries 0 to 9 follow the ramp and the pairs take over at
    // entry 10.
    for (int x = 0; x < std::min(in[0], nEntries); ++x) table[size_t(x)] = Clamp(x * scale, m);
    p = in[0];
  }
  if (t.interpolationMode == CFltLUT::lutimThreshold) {
    // Each output holds from its own input value up to, but not including, the next one. With
    // inputs 0, 100, 255 and outputs 10, 20, 30, entries 0 to 99 get 10 and entries 100 to 254 get
    // 20.
    for (int k = 1; k < n; ++k)
      for (; p < in[size_t(k)] && p < nEntries; ++p) table[size_t(p)] = Clamp(out[size_t(k - 1)], m);
  } else if (t.interpolationMode == CFltLUT::lutimLinear) {
    for (int k = 1; k < n; ++k) {
      const double dx = double(in[size_t(k)] - in[size_t(k - 1)]);
      if (dx == 0.0) continue;  // repeated input value: the segment is empty
      const double slope = (out[size_t(k)] - out[size_t(k - 1)]) / dx;
      // Together with the slope this describes the line through both points. For the default pairs
      // 0 to 255 and 255 to 0 the slope is -1 and the offset 255, so entry 100 becomes 155.
      const double offset = out[size_t(k)] - in[size_t(k)] * slope;
      // A point shared by two segments is written by the later one. The last segment has no
      // follower and so includes its end point. The limit keeps input values beyond the table from
      // writing past its end.
      const int end = std::min(k == n - 1 ? in[size_t(k)] + 1 : in[size_t(k)], nEntries);
      for (; p < end; ++p) table[size_t(p)] = Clamp(p * slope + offset, m);
    }
  } else if (t.interpolationMode == CFltLUT::lutimCubic && n >= 2) {
    // CubicSegment starts writing at p, which keeps the ramp already stored below the first input
    // value. It fills the table to its end, so p is moved there and the loop below has nothing
    // left to do.
    CubicSegment(table, in, out, m, p);
    p = nEntries;
  }
  // Covers entries after the last segment, and the whole table if there are no pairs or the mode
  // is unknown.
  for (; p >= 0 && p < nEntries; ++p) table[size_t(p)] = Clamp(std::trunc(p * scale), m);
  return table;
}

struct InfoTable {
  std::mutex lock;  // guards infos
  std::map<const CProcHead*, std::unique_ptr<LUTRequestInfo>> infos;
};

}  // namespace

LUTRequestInfo& LUTRequestInfoOf(const CProcHead& request) {
  // The static table is created on first use and shared by all callers. The lock covers the
  // look-up only, not later access through the returned reference.
  static InfoTable table;
  std::lock_guard<std::mutex> guard(table.lock);
  std::unique_ptr<LUTRequestInfo>& info = table.infos[&request];
  if (!info) info = std::make_unique<LUTRequestInfo>();
  return *info;
}

LogMsgWriter* ObjectHandlerLogWriter(CImageProcFuncLUT& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

struct L::TableStore {
  std::mutex lock;  // guards settings
  std::map<uint32_t, std::array<StoredTable, kLUTCount>> settings;

  // Creates the entries of a setting on first access, so even a reading caller may change the map.
  // The caller must hold the lock.
  StoredTable& At(LUTRef ref) { return settings[ref.setting][size_t(ref.lut)]; }
  // Only raises the counter. The old table stays readable through GetTable until a new one is
  // stored.
  void Invalidate(LUTRef ref) {
    std::lock_guard<std::mutex> guard(lock);
    ++At(ref).generation;
  }
  // The stored table when it is current and was computed from inputs; else computes and stores
  // it. The calculation runs unlocked: it does not touch the object model.
  std::vector<int32_t> TableFor(LUTRef ref, const TableInputs& inputs) {
    uint64_t generation = 0;
    {
      std::lock_guard<std::mutex> guard(lock);
      const StoredTable& stored = At(ref);
      // Both tests are needed. The generation reveals changes reported by handlers, while
      // comparing the inputs catches differences in the values themselves, including a change made
      // between reading the inputs and arriving here.
      if (stored.computed == stored.generation && stored.inputs == inputs) return stored.table;
      generation = stored.generation;
    }
    std::vector<int32_t> table =
        inputs.mode == CFltLUT::lutmGamma ? GammaTable(inputs) : InterpolatedTable(inputs);
    // The generation noted before the calculation is stored, not the current one. The caller gets
    // its own table even if another thread stores a different one meanwhile.
    Store(ref, inputs, table, generation);
    return table;
  }
  // A change that arrived during the calculation leaves the table pending.
  void Store(LUTRef ref, const TableInputs& inputs, std::vector<int32_t> table, uint64_t generation) {
    std::lock_guard<std::mutex> guard(lock);
    StoredTable& stored = At(ref);
    stored.table = std::move(table);
    stored.inputs = inputs;
    // If the calculation began at generation 5 and a handler raised it to 6 meanwhile, 5 is stored
    // here, the two differ, and the next TableFor calculates again.
    stored.computed = generation;
  }
  uint64_t GenerationOf(LUTRef ref) {
    std::lock_guard<std::mutex> guard(lock);
    return At(ref).generation;
  }
};

L::CData::CData(L& owner) : m_pFilter(std::make_unique<CFltLUT>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

L::CData::~CData() = default;

L::CImageProcFuncLUT(CDriver& driver)
    : CImageProcFunc(&driver, "LUTOperations"), m_driver(driver), m_store(std::make_unique<TableStore>()) {
  // The handlers are passed to BuildFeatures, so they have to be registered first.
  const Handlers handlers = RegisterHandlers();
  BuildFeatures(handlers);
}

L::~CImageProcFuncLUT() { m_data.clear(); }

L::Handlers L::RegisterHandlers() {
  return Handlers{fe::RegisterHandler(m_driver, "LUTGammaValueHandler", &GammaValueStub, this),
                  fe::RegisterHandler(m_driver, "LUTGammaModeHandler", &GammaModeStub, this),
                  fe::RegisterHandler(m_driver, "LUTInterpolationValueCountHandler", &ValueCountStub, this),
                  fe::RegisterHandler(m_driver, "LUTInterpolationValuesHandler", &ValuesStub, this),
                  fe::RegisterHandler(m_driver, "LUTOperationsPropHandler", &PropStub, this),
                  fe::RegisterHandler(m_driver, "LUTInterpolationModeHandler", &InterpolationModeStub, this)};
}

void L::BuildFeatures(const Handlers& handlers) {
  ComponentRef list = fe::CreateFeatureList(GetImageProcessingList(), GetName(), kListIndex,
                                            "Features of this filter will allow to apply various LUT operations to an image");
  list.setVisibility(fe::kVisibilityExpert);
  const HOBJ l = list.handle();
  fe::RegisterInt(l, luEnable, "LUTEnable", kRWF, {{"On", 1}, {"Off", 0}}, "Enables the filter", 0)
      .setRepresentation(fe::kRepresentationBoolean)
      .setVisibility(fe::kVisibilityExpert);
  fe::RegisterInt(l, luMode, "LUTMode", kRWF, {{"Interpolated", 0}, {"Gamma", 1}, {"Direct", 2}},
                  "Selects the mode the LUT filter is operated in", 1)
      .setVisibility(fe::kVisibilityExpert);
  fe::RegisterInt(l, luInterpolationMode, "LUTInterpolationMode", kRWF, {{"Threshold", 0}, {"Linear", 1}, {"Cubic", 2}},
                  "When 'LUTMode' is set to 'Interpolated' this will allow the selection of an interpolation mode", 1)
      .setVisibility(fe::kVisibilityGuru);
  // The dictionary offers only the value 1. The other methods take 0 to mean the hardware
  // implementation.
  fe::RegisterInt(l, luImplementation, "LUTImplementation", kRWF, {{"Software", 1}},
                  "Defines where the LUT operation shall take place. When set to 'Hardware' the LUT operation will NOT "
                  "introduce additional CPU load", 1)
      .setVisibility(fe::kVisibilityGuru);
  ComponentRef(l).registerProperty("LUTMappingHardware", vtInt, kRWF, 1, std::string(), luMappingHardware)
      .setDocString("Selects the LUT mapping for hardware based implementations")
      .setVisibility(fe::kVisibilityGuru);
  // The values must keep the layout that EntriesOf and PowerOfOutput take apart: 0xC000C stands
  // for 12 input bits and 12 output bits.
  fe::RegisterInt(l, luMappingSoftware, "LUTMappingSoftware", kRWF,
                  {{"8To8", 0x80008}, {"10To10", 0xA000A}, {"12To12", 0xC000C}, {"14To14", 0xE000E}, {"16To16", 0x100010}},
                  "Selects the LUT mapping for software based implementations", 0x80008)
      .setVisibility(fe::kVisibilityGuru);
  ComponentRef luts = ComponentRef(l).createList("LUTs", kLUTCount, kRWF, luLUTs);
  luts.setDocString("Contains features that can be configured per LUT").setVisibility(fe::kVisibilityExpert);
  for (int lut = 0; lut < kLUTCount; ++lut) BuildLUTList(luts.handle(), lut, handlers);
  // Callbacks are attached last, so the default values written above do not start handlers on a
  // list that is only partly built.
  AttachHandlers(list.firstChild(), handlers);
}

void L::BuildLUTList(HOBJ luts, int lut, const Handlers& handlers) {
  ComponentRef list = ComponentRef(luts).createList("LUT-" + std::to_string(lut), 11, kRWF, lut);
  const std::string text = std::string("This LUT will be applied to the ") + kChannelText[lut];
  list.setDocString(text).setContentDescription(text).setVisibility(fe::kVisibilityExpert);
  const HOBJ l = list.handle();
  RegisterDouble(l, lsGamma, "Gamma", 0.01, 10.0, 0.01, 1.0, fe::kVisibilityExpert);
  RegisterDouble(l, lsGammaAlpha, "GammaAlpha", 0.0, 1.0, 0.001, 0.0, fe::kVisibilityGuru);
  fe::RegisterInt(l, lsGammaMode, "GammaMode", kRWF, {{"Standard", 0}, {"LinearStart", 1}},
                  "When 'LUTMode' is set to 'Gamma' this allows the selection of the gamma mode", 0)
      .setVisibility(fe::kVisibilityGuru);
  ComponentRef threshold = ComponentRef(l).registerProperty("GammaStartThreshold", vtInt, kRWF | cfAlwaysForceClone, 1,
                                                            std::string(), lsGammaStartThreshold);
  // The lower limit of 1 rules out a start threshold of 0. The upper limit is written by
  // UpdateLUT.
  threshold.writeI(1, -2).writeI(12).setVisibility(fe::kVisibilityGuru).setDocString(
      "This property defines the first input value, that shall be transformed to the corresponding output using "
      "gamma correction in GammaMode = LinearStart. Values below that threshold will be transformed using linear "
      "interpolation.");
  fe::RegisterInt(l, lsGammaInverter, "GammaInverter", kRWF, {{"On", 1}, {"Off", 0}},
                  "Inverts the gamma response function. The default is 'On' since this is the original behaviour of the "
                  "filter while 'Off' would result in the same response as implemented in GenICam compliant devices", 1)
      .setRepresentation(fe::kRepresentationBoolean)
      .setVisibility(fe::kVisibilityExpert);
  ComponentRef count = ComponentRef(l).registerProperty("ValueCount", vtInt, kRW | cfAlwaysForceClone, 1, std::string(),
                                                        lsValueCount);
  // The initial count of 2 matches the two default values of InputValues and OutputValues below.
  // The limit of 256 is replaced by the table size in UpdateLUT.
  count.writeI(2, -2).writeI(256, -1).writeI(2).writeI(2, -4).setVisibility(fe::kVisibilityExpert).setDocString(
      "This property defines the number of input to output value pairs used for interpolated LUT modes.");
  RegisterValues(l, lsInputValues, "InputValues", {0, 255},
                 "This property contains the input values that shall be transformed to the corresponding output values "
                 "specified in the OutputValues property. Values between two value pairs will be interpolated with the "
                 "selected interpolation method.");
  RegisterValues(l, lsOutputValues, "OutputValues", {255, 0},
                 "This property contains the output values for the corresponding input values specified in the "
                 "InputValues property. Values between two value pairs will be interpolated with the selected "
                 "interpolation method.");
  ComponentRef direct = ComponentRef(l).registerProperty("DirectValues", vtInt, kListFlags, 1, std::string(), lsDirectValues);
  direct.writeI(0, -2).setVisibility(fe::kVisibilityExpert).setDocString(
      "When 'LUTMode' is set to 'Direct' this allows a 1:1 access to the LUT values");
  ComponentRef(l).registerProperty("FileName", vtString, kRWF, 1, std::string(), lsFileName)
      .writeS("")
      .setRepresentation(fe::kRepresentationFileName)
      .setVisibility(fe::kVisibilityExpert)
      .setDocString("Selects the file name for import/export operations");
  // The object is passed as a raw pointer in the default parameter, so it must exist for as long
  // as the method can be called.
  const UParam defaults = ObjectHandlerParam(this);
  ComponentRef(l).registerMethod("Import", "i", &ImportStub, &defaults, 1, kRW, lsImport)
      .setVisibility(fe::kVisibilityExpert)
      .setDocString(kImportDoc);
  (void)handlers;
}

void L::AttachHandlers(HOBJ first, const Handlers& h) {
  for (int lut = 0; lut < kLUTCount; ++lut) {
    const HOBJ e = LUTFirst(first, lut);
    // These four only change the result of the gamma formula, so marking the table as outdated is
    // enough. The gamma mode has its own handler because it also decides whether the threshold is
    // visible. DirectValues needs none, as it is read anew for each request.
    for (int slot : {lsGamma, lsGammaAlpha, lsGammaStartThreshold, lsGammaInverter})
      ComponentRef(fe::EntryOf(e, slot)).registerCallback(h.gammaValue, 0);
    ComponentRef(fe::EntryOf(e, lsGammaMode)).registerCallback(h.gammaMode, 0);
    ComponentRef(fe::EntryOf(e, lsValueCount)).registerCallback(h.valueCount, 0);
    ComponentRef(fe::EntryOf(e, lsInputValues)).registerCallback(h.values, 0);
    ComponentRef(fe::EntryOf(e, lsOutputValues)).registerCallback(h.values, 0);
  }
  // These settings affect all LUTs at once, unlike the ones above.
  for (int slot : {luEnable, luMode, luImplementation, luMappingHardware, luMappingSoftware})
    ComponentRef(fe::EntryOf(first, slot)).registerCallback(h.prop, 0);
  ComponentRef(fe::EntryOf(first, luInterpolationMode)).registerCallback(h.interpolationMode, 0);
}

int L::PropertyChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const bool disabled = Read(h, luEnable) == 0;
    const bool hardware = Read(h, luImplementation) == 0;
    // Only the mapping of the selected implementation counts. Table size, limits and visibility of
    // all LUTs are derived from it.
    const int mapping = Read(h, hardware ? luMappingHardware : luMappingSoftware);
    const int n = EntriesOf(mapping);
    const int p = PowerOfOutput(mapping);
    const int mode = Read(h, luMode);
    fe::SetInvisible(fe::EntryOf(h, luMode), disabled);
    fe::SetInvisible(fe::EntryOf(h, luInterpolationMode), mode != CFltLUT::lutmInterpolated || disabled);
    fe::SetInvisible(fe::EntryOf(h, luImplementation), disabled);
    fe::SetInvisible(fe::EntryOf(h, luMappingHardware), !hardware || disabled);
    fe::SetInvisible(fe::EntryOf(h, luMappingSoftware), hardware || disabled);
    const HOBJ luts = fe::EntryOf(h, luLUTs);
    fe::SetInvisible(luts, disabled);
    const HOBJ firstLUT = ComponentRef(luts).firstChild();
    for (int lut = 0; lut < kLUTCount; ++lut) {
      const HOBJ lutList = fe::EntryOf(firstLUT, lut);
      fe::SetInvisible(lutList, disabled);
      UpdateLUT(lutList, lut, n, p, mode);
      // Direct mode has no computed table, so there is nothing to mark as outdated.
      if (mode == CFltLUT::lutmInterpolated || mode == CFltLUT::lutmGamma)
        m_store->Invalidate({SettingOf(h), lut});
    }
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::PropertyChanged", e);
  }
  return 0;
}

void L::UpdateLUT(HOBJ lutList, int, int n, int p, int mode) {
  const HOBJ e = ComponentRef(lutList).firstChild();
  ComponentRef(fe::EntryOf(e, lsGammaStartThreshold)).writeI(p - 1, -1);
  const HOBJ direct = fe::EntryOf(e, lsDirectValues);
  // In direct mode there is one value per table entry. With the 10To10 mapping the array gets 1024
  // elements with an upper limit of 1023.
  fe::SetIntParam(direct, cpMaxValCount, n);
  fe::SetIntParam(direct, cpValCount, n);
  ComponentRef(direct).writeI(p - 1, -1);
  fe::SetIntParam(direct, kMinValCount, n);
  ComponentRef(fe::EntryOf(e, lsValueCount)).writeI(n, -1);
  ComponentRef(fe::EntryOf(e, lsOutputValues)).writeI(p - 1, -1);
  // Input values are table positions and therefore limited by the number of entries, while output
  // values are limited by the output range.
  ComponentRef(fe::EntryOf(e, lsInputValues)).writeI(n - 1, -1);
  // The limits above apply in any mode. An unknown mode leaves the visibility as it was.
  if (mode < CFltLUT::lutmInterpolated || mode > CFltLUT::lutmDirect) return;
  const bool gamma = mode == CFltLUT::lutmGamma;
  const bool interpolated = mode == CFltLUT::lutmInterpolated;
  const bool linearStart = Read(e, lsGammaMode) == 1;
  for (int slot : {lsGamma, lsGammaAlpha, lsGammaMode, lsGammaInverter}) fe::SetInvisible(fe::EntryOf(e, slot), !gamma);
  fe::SetInvisible(fe::EntryOf(e, lsGammaStartThreshold), !(gamma && linearStart));
  for (int slot : {lsValueCount, lsInputValues, lsOutputValues}) fe::SetInvisible(fe::EntryOf(e, slot), !interpolated);
  fe::SetInvisible(fe::EntryOf(e, lsDirectValues), mode != CFltLUT::lutmDirect);
  // A gamma table is computed from a formula, so there is nothing to import in that mode.
  for (int slot : {lsFileName, lsImport}) fe::SetInvisible(fe::EntryOf(e, slot), gamma);
}

// The table is only marked here and calculated when next needed, so several changes in a row cost
// one calculation.
int L::GammaValueChanged(int changed) {
  try {
    m_store->Invalidate(RefOf(HOBJ(changed)));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::GammaValueChanged", e);
  }
  return 0;
}

int L::GammaModeChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    fe::SetInvisible(fe::EntryOf(h, lsGammaStartThreshold), Read(h, lsGammaMode) != 1);
    m_store->Invalidate(RefOf(h));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::GammaModeChanged", e);
  }
  return 0;
}

int L::InterpolationValueCountChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    const int n = Read(h, lsValueCount);
    // Both arrays get the same length, which PointsFault later requires. The old table is outdated
    // even if the remaining values are unchanged.
    SetValueCounts(fe::EntryOf(h, lsOutputValues), n);
    SetValueCounts(fe::EntryOf(h, lsInputValues), n);
    m_store->Invalidate(RefOf(h));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::InterpolationValueCountChanged", e);
  }
  return 0;
}

int L::InterpolationValuesChanged(int changed) {
  try {
    m_store->Invalidate(RefOf(HOBJ(changed)));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::InterpolationValuesChanged", e);
  }
  return 0;
}

int L::InterpolationModeChanged(int changed) {
  try {
    const HOBJ h = HOBJ(changed);
    // The stored table depends on the interpolation mode only for implementation 0. The software
    // filter receives the value pairs and the mode and interpolates by itself.
    if (Read(h, luEnable) == 1 && Read(h, luMode) == CFltLUT::lutmInterpolated && Read(h, luImplementation) == 0)
      for (int lut = 0; lut < kLUTCount; ++lut) m_store->Invalidate({SettingOf(h), lut});
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CImageProcFuncLUT::InterpolationModeChanged", e);
  }
  return 0;
}

int L::FileImport(int method) { return ImportLUTFile(HOBJ(method), ObjectHandlerLogWriter(*this)); }

void L::CalculateGammaLUT(HOBJ lutFirst, int mapping, bool inverter) {
  const LUTRef ref = RefOf(lutFirst);
  // The generation must be read before the settings. A change that arrives in between then leaves
  // the stored table marked as outdated. Unlike TableFor, this method calculates even if the
  // stored table is current.
  const uint64_t generation = m_store->GenerationOf(ref);
  const TableInputs inputs = ReadGammaInputs(lutFirst, mapping, inverter);
  m_store->Store(ref, inputs, GammaTable(inputs), generation);
}

void L::CalculateInterpolatedLUT(HOBJ lutFirst, int interpolationMode, int mapping) {
  const LUTRef ref = RefOf(lutFirst);
  const uint64_t generation = m_store->GenerationOf(ref);
  const TableInputs inputs = ReadInterpolationInputs(lutFirst, interpolationMode, mapping);
  // Faulty pairs raise an exception before anything is stored, so the previous table and its state
  // are kept.
  if (const std::string fault = PointsFault(inputs.in, inputs.out); !fault.empty())
    throw EInvalidInputParameter(FormatString("LUT-%d: %s", ref.lut, fault.c_str()));
  m_store->Store(ref, inputs, InterpolatedTable(inputs), generation);
}

// Returns a copy of the last stored table. It may be outdated, and it is empty if none was
// calculated yet.
std::vector<int32_t> L::GetTable(HOBJ lutFirst) const {
  const LUTRef ref = RefOf(lutFirst);
  std::lock_guard<std::mutex> guard(m_store->lock);
  return m_store->At(ref).table;
}

bool L::IsRecalculationPending(HOBJ lutFirst) const {
  const LUTRef ref = RefOf(lutFirst);
  std::lock_guard<std::mutex> guard(m_store->lock);
  const StoredTable& stored = m_store->At(ref);
  // Also true for a LUT that has never been calculated, because its counters start out different.
  return stored.computed != stored.generation;
}

int L::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  const int implementation = Read(first, luImplementation);
  // Pairs that cannot be interpolated leave the request without its LUT operation.
  const bool enabled = Read(first, luEnable) == 1 && CheckInterpolationPoints(first);
  bool filterOn = false;
  if (enabled) {
    // The tables are placed in the request before the base Prepare is called, for either
    // implementation.
    FillRequestTables(*request, first, implementation);
    if (implementation == 1) {
      const auto& formats = data.m_pFilter->GetSupportedInputFormats();
      // As a restriction on the input, this too must precede the base Prepare. Only the software
      // implementation runs the filter, so only it narrows the formats.
      RestrictAcceptedFormats(FormatStateOf(*request), std::vector<int32_t>(formats.begin(), formats.end()));
      filterOn = true;
    }
  }
  FormatStateOf(*request).outputBufferCount += data.m_pFilter->SetEnabled(filterOn) ? 1 : 0;
  // Records whether the LUT applies and which implementation was chosen, also when it is off, so
  // that values from an earlier use of the same request object are overwritten.
  LUTRequestInfo& info = LUTRequestInfoOf(*request);
  info.enabled = enabled ? 1 : 0;
  info.implementation = implementation;
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (enabled) {
    data.m_pFilter->SetLUTMode(Read(first, luMode));
    data.m_pFilter->SetInterpolationMode(Read(first, luInterpolationMode));
  }
  return 0;
}

// Only interpolated mode uses the pairs, so faulty ones do not matter in the other modes. The
// first faulty LUT ends the check and switches off the operation for all LUTs of the request. The
// log entry is optional, the result is not.
bool L::CheckInterpolationPoints(HOBJ first) {
  if (Read(first, luMode) != CFltLUT::lutmInterpolated) return true;
  for (int lut = 0; lut < kLUTCount; ++lut) {
    const HOBJ e = LUTFirst(first, lut);
    const std::string fault =
        PointsFault(ReadAll(fe::EntryOf(e, lsInputValues)), ReadAll(fe::EntryOf(e, lsOutputValues)));
    if (fault.empty()) continue;
    if (LogMsgWriter* log = m_pDriver ? m_pDriver->GetLogWriter() : nullptr)
      log->writeError("%s: LUT-%d: %s. The LUT operation is not applied.\n", "zo::CImageProcFuncLUT::Prepare",
                      lut, fault.c_str());
    return false;
  }
  return true;
}

void L::FillRequestTables(CProcHead& request, HOBJ first, int implementation) {
  const int mapping = Read(first, implementation == 1 ? luMappingSoftware : luMappingHardware);
  const int mode = Read(first, luMode);
  LUTRequestTables& tables = CFltLUT::TablesOf(&request);
  for (int lut = 0; lut < kLUTCount; ++lut)
    FillRequestTable(tables, lut, LUTFirst(first, lut), first, implementation, mapping, mode);
}

void L::FillRequestTable(LUTRequestTables& tables, int lut, HOBJ e, HOBJ first, int implementation, int mapping,
                         int mode) {
  // In software the input values are copied for every mode, although only the interpolated one
  // pairs them with output values.
  if (implementation == 1) tables.m_lutLevels[lut] = ReadAll(fe::EntryOf(e, lsInputValues));
  // Gives the same key as RefOf, so a change reported by a handler reaches the table used here.
  const LUTRef ref{SettingOf(first), lut};
  switch (mode) {
    case CFltLUT::lutmInterpolated:
      // The software filter gets the raw pairs, levels and values, without a computed table. The
      // other implementation gets a full table from the store.
      if (implementation == 1) {
        tables.m_lutValues[lut] = ReadAll(fe::EntryOf(e, lsOutputValues));
        return;
      }
      tables.m_lutValues[lut] =
          m_store->TableFor(ref, ReadInterpolationInputs(e, Read(first, luInterpolationMode), mapping));
      return;
    case CFltLUT::lutmGamma:
      // Gamma tables are computed here for both implementations, and an unchanged setting reuses
      // the stored one.
      tables.m_lutValues[lut] =
          m_store->TableFor(ref, ReadGammaInputs(e, mapping, Read(e, lsGammaInverter) != 0));
      return;
    case CFltLUT::lutmDirect:
      tables.m_lutValues[lut] = ReadAll(fe::EntryOf(e, lsDirectValues));
      // One element follows the direct values: for the 8To8 mapping, 256 values and then the
      // number 256, together 257 elements.
      tables.m_lutValues[lut].push_back(PowerOfOutput(mapping));
      return;
    default:
      return;
  }
}

int L::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  // Uses the tables and modes that Prepare stored for this request, so Prepare has to come first.
  // The successor is called whether or not the filter is enabled.
  RunFilter(*request, *data.m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

CFuncObj* CreateImageProcFuncLUT(CDriver& driver, int, CFuncObj*) { return new CImageProcFuncLUT(driver); }

}  // namespace zo
