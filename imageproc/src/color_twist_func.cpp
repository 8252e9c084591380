// zo::CColorTwistFunc: the colour twist front end of the processing chain.
#include "imageproc/color_twist_func.h"

#include <algorithm>
#include <string>
#include <vector>

#include "color_twist_presets.h"
#include "driver_framework/driver.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using C = CColorTwistFunc;

// Describes one matrix of the feature list. RegisterGroup turns it into properties at consecutive
// slots, beginning with firstSlot.
struct C::Group {
  const char* name;
  bool withEnable;
  bool withMode;
  int firstSlot;
  double maximum;
  double minimum;
  bool readOnly;
  // Adds a fourth column to each row for the offset of that row.
  bool offsetColumn;
  const char* enableDoc;
};

namespace {

using fe::kRWF;
const char* const kOrdinal[3] = {"first", "second", "third"};

// Bridges the object model's plain callback signature to the member function. The handle of the
// changed property is taken from params.
int64_t FeatureChangedStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam* params,
                           unsigned int paramCount) {
  return ObjectHandlerCall(&C::ColorTwistFeatureChanged, fe::HandleParam(params, paramCount), defaults, defaultCount);
}

using Matrix = double[3][3];

void Identity(Matrix m) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

// MultiplyMatrix wants arrays of row pointers, which are built here. Callers pass a product array
// distinct from both factors.
void Multiply(const Matrix a, const Matrix b, Matrix product) {
  const double* left[3] = {a[0], a[1], a[2]};
  const double* right[3] = {b[0], b[1], b[2]};
  double* out[3] = {product[0], product[1], product[2]};
  CFltColorTwist::MultiplyMatrix(3, 3, 3, left, right, out);
}

// Takes the first three components of each row, so the offset column of the twist rows is left
// out.
void ReadRows(HOBJ h, int firstSlot, Matrix m) {
  for (int r = 0; r < 3; ++r) {
    const ComponentRef row(fe::EntryOf(h, firstSlot + r));
    for (int c = 0; c < 3; ++c) m[r][c] = row.readF(c);
  }
}

// Group numbers follow the order of the group table in the constructor: 0 input, 1 twist, 2
// output, and anything else the resulting matrix.
std::string RowDoc(int group, int row) {
  const std::string ord = kOrdinal[row];
  switch (group) {
    case 0:
      return "This property stores the " + ord + " row of a user defined 3x3 input color correction matrix if "
             "'ColorTwistInputCorrectionMatrixMode' is set to User. For other values of "
             "'ColorTwistInputCorrectionMatrixMode' modifying this property will have no effect.";
    case 1:
      return "This property stores 4 values. The first 3 components for the " + ord +
             " row of the 3x4 matrix, the last component is the offset of this row.";
    case 2:
      return "This property stores the " + ord + " row of a user defined 3x3 output color correction matrix if "
             "'ColorTwistOutputCorrectionMatrixMode' is set to User. For other values of "
             "'ColorTwistOutputCorrectionMatrixMode' modifying this property will have no effect.";
    default:
      return "This property stores the " + ord + " row of the 3x4 resulting color twist matrix. This matrix is "
             "created by multiplying the input correction matrix by the color twist matrix by the output correction "
             "matrix. Only active matrices will be used to calculate the resulting matrix.";
  }
}

// Indexed by the same group numbers as RowDoc; the row number is added to reach the slot.
const C::Slot kRowSlots[4] = {C::ctInputRow0, C::ctTwistRow0, C::ctOutputRow0, C::ctResultRow0};

}  // namespace

LogMsgWriter* ObjectHandlerLogWriter(CColorTwistFunc& object) {
  return object.GetDriver() ? object.GetDriver()->GetLogWriter() : nullptr;
}

// The filter reports to statistics that belong to the owner, so the owner must outlive this
// object.
C::CData::CData(C& owner) : m_pFilter(std::make_unique<CFltColorTwist>()) {
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

C::CData::~CData() = default;

// Registers the properties first and the callbacks last, so the default values written on the way
// do not start the handler. No update is needed afterwards: all three enables begin at 0, and the
// resulting rows already hold the identity matrix.
C::CColorTwistFunc(CDriver& driver) : CImageProcFunc(&driver, "ColorTwist"), m_driver(driver) {
  const ComponentRef method = fe::RegisterHandler(driver, "ColorTwistFeatureChangedHandler", &FeatureChangedStub, this);
  ComponentRef list = fe::CreateFeatureList(GetImageProcessingList(), "ColorTwist", kListIndex,
                                            "Features in this list will allow to apply various color transformation matrices.");
  list.setVisibility(fe::kVisibilityGuru);
  // The first slots must leave room for what each group registers and agree with the Slot
  // enumeration: input takes 0 to 4 (enable, mode, three rows), twist 5 to 8, output 9 to 13,
  // result 14 to 16.
  const Group groups[4] = {
      {"ColorTwistInputCorrectionMatrix", true, true, 0, 100.0, -100.0, false, false,
       "Enables the color twist input correction matrix."},
      {"ColorTwist", true, false, 5, 100.0, -100.0, false, true,
       "Enables the color twist matrix. The color twist filter can be used to apply a linear transformation to a 3 "
       "channel image. Each pixel will at first be multiplied by a 3x3 matrix and afterwards an offset triplet can be "
       "added."},
      {"ColorTwistOutputCorrectionMatrix", true, true, 9, 100.0, -100.0, false, false,
       "Enables the output color correction matrix."},
      {"ColorTwistResultingMatrix", false, false, 14, 10000.0, -10000.0, true, true, ""}};
  for (const Group& g : groups) RegisterGroup(list.handle(), g);
  const HOBJ first = list.firstChild();
  RegisterDictionaries(first);
  for (int group = 0; group < 3; ++group)
    for (int row = 0; row < 3; ++row) {
      ComponentRef r(fe::EntryOf(first, kRowSlots[group] + row));
      // Fills in the text only where a row has none yet.
      if (r.getStringParam(cpDocString).empty()) r.setDocString(RowDoc(group, row));
    }
  // Stops at 13 on purpose: UpdateResult writes slots 14 to 16, and a callback on them would make
  // the handler trigger itself.
  for (int slot = 0; slot <= 13; ++slot) ComponentRef(fe::EntryOf(first, slot)).registerCallback(method, 0);
  for (int row = 0; row < 3; ++row) ComponentRef(fe::EntryOf(first, ctResultRow0 + row)).setDocString(RowDoc(3, row));
}

// Drops the request data while this object is still whole, because the filters in it are attached
// to its skip statistics.
C::~CColorTwistFunc() { m_data.clear(); }

// Slots are handed out in the order enable, mode, rows, and a part that is absent takes none. The
// twist group starts at 5 without a mode, so its rows land at 6, 7 and 8.
void C::RegisterGroup(HOBJ list, const Group& g) {
  int slot = g.firstSlot;
  const std::string name = g.name;
  if (g.withEnable) {
    ComponentRef e = fe::RegisterInt(list, slot++, name + "Enable", kRWF, {{"Off", 0}, {"On", 1}}, g.enableDoc, 0);
    e.setVisibility(fe::kVisibilityGuru).setRepresentation(fe::kRepresentationBoolean);
  }
  // Registered without a value or names; RegisterDictionaries supplies both.
  if (g.withMode)
    ComponentRef(list).registerProperty(name + "Mode", vtInt, kRWF, 1, std::string(), slot++).setVisibility(fe::kVisibilityGuru);
  const int columns = g.offsetColumn ? 4 : 3;
  const int flags = (g.readOnly ? (cfReadAccess | cfFixedSize) : kRWF) | cfShouldBeDisplayedAsList;
  for (int row = 0; row < 3; ++row) {
    ComponentRef r = ComponentRef(list).registerProperty(name + "Row" + std::to_string(row), vtDouble, flags,
                                                         unsigned(columns), "%8.5f", slot++);
    fe::SetLimitsF(r, g.minimum, g.maximum, 0.00001);
    // The default is the identity matrix. In a fourth column c is 3, which no row number equals,
    // so offsets start at 0.
    for (int c = 0; c < columns; ++c) r.writeF(c == row ? 1.0 : 0.0, c);
    r.setVisibility(fe::kVisibilityGuru);
  }
}

namespace {

// Most presets name a sensor or camera whose calibration the kit does not have: a user who picks one
// must learn that it corrects nothing.
std::string PresetsWithMatrixText() {
  // Joins the quoted names with commas, as in 'A', 'B', so that the documentation follows the
  // preset table when it changes.
  std::string names;
  for (const colortwist::InputPreset& p : colortwist::InputPresets())
    if (!colortwist::InputPresetIsIdentity(p.id)) names += (names.empty() ? "'" : ", '") + p.name + "'";
  return "Only " + names +
         " carry a correction matrix of their own; every other preset applies the identity matrix and leaves the "
         "colours unchanged";
}

}  // namespace

// Expects the handle of the list's first entry and needs both mode properties registered already.
void C::RegisterDictionaries(HOBJ first) {
  ComponentRef input(fe::EntryOf(first, ctInputMode));
  input.addTranslationEntry("User", kInputUser).addTranslationEntry("DeviceSpecific", kInputDeviceSpecific);
  for (const colortwist::InputPreset& p : colortwist::InputPresets()) input.addTranslationEntry(p.name, p.id);
  input.writeI(kInputDeviceSpecific).setDocString(
      "User: A user-defined correction matrix using the properties 'ColorTwistInputCorrectionMatrixRow0' to "
      "'ColorTwistInputCorrectionMatrixRow2' will be used\nDeviceSpecific: For known sensors the color correction "
      "matrix of that sensor will be used. For unknown sensors a default matrix will be used\nOther: The selected "
      "correction matrix will be used. " + PresetsWithMatrixText());
  ComponentRef output(fe::EntryOf(first, ctOutputMode));
  // These numbers are what UpdateResult passes to colortwist::OutputMatrix. The value 0 for User
  // is also tested literally there and in UpdateVisibility, so renumbering touches all three
  // places.
  output.addTranslationEntry("User", 0)
      .addTranslationEntry("XYZToAdobeRGB_D50", 1)
      .addTranslationEntry("XYZTosRGB_D50", 2)
      .addTranslationEntry("XYZToWideGamutRGB_D50", 3)
      .addTranslationEntry("XYZToAdobeRGB_D65", 4)
      .addTranslationEntry("XYZTosRGB_D65", 5);
  // The default 2 selects XYZTosRGB_D50, but it has no effect until the output matrix is enabled.
  output.writeI(2).setDocString("Defines the type of the output color correction matrix");
}

// Runs whenever one of the watched properties changes. An Ezo ends in the log and the return value
// stays 0, so a failed update does not reach the code that changed the property.
int C::ColorTwistFeatureChanged(int changed) {
  try {
    UpdateVisibility(HOBJ(changed));
    UpdateResult(HOBJ(changed));
  } catch (const Ezo& e) {
    fe::LogHandlerFailure(m_pDriver, "zo::CColorTwistFunc::ColorTwistFeatureChanged", e);
  }
  return 0;
}

// The handle may be that of any entry in the list, as EntryOf reaches the siblings from it. A mode
// shows only while its matrix is enabled, and the input and output rows only if the mode is User
// as well.
void C::UpdateVisibility(HOBJ h) {
  auto read = [h](int slot) { return ComponentRef(fe::EntryOf(h, slot)).readI(); };
  const bool inOn = read(ctInputEnable) != 0;
  fe::SetInvisible(fe::EntryOf(h, ctInputMode), !inOn);
  const bool inUser = inOn && read(ctInputMode) == kInputUser;
  for (int r = 0; r < 3; ++r) fe::SetInvisible(fe::EntryOf(h, ctInputRow0 + r), !inUser);
  const bool twistOn = read(ctTwistEnable) != 0;
  for (int r = 0; r < 3; ++r) fe::SetInvisible(fe::EntryOf(h, ctTwistRow0 + r), !twistOn);
  const bool outOn = read(ctOutputEnable) != 0;
  fe::SetInvisible(fe::EntryOf(h, ctOutputMode), !outOn);
  const bool outUser = outOn && read(ctOutputMode) == 0;
  for (int r = 0; r < 3; ++r) fe::SetInvisible(fe::EntryOf(h, ctOutputRow0 + r), !outUser);
}

// Fills the matrix on every normal return and hands back in m the mode actually used, whose bits
// UpdateResult tests. It returns false only for the identity fallback at the end.
bool C::InputMatrix(HOBJ h, double matrix[3][3], int& m) {
  m = ComponentRef(fe::EntryOf(h, ctInputMode)).readI();
  // The driver's sensor information takes the place of the mode, so the tests below treat it like
  // a selected preset. If the driver answers DeviceSpecific again, the code ends in the fallback.
  if (m == kInputDeviceSpecific) m = m_driver.GetSensorColorInfo();
  if (m == kInputUser) {
    ReadRows(h, ctInputRow0, matrix);
    return true;
  }
  if (m != kInputDeviceSpecific && colortwist::InputPresetMatrix(m, matrix)) {
    // The handler runs on every property change, so the warning is given only when the identity
    // preset differs from the one last reported.
    if (colortwist::InputPresetIsIdentity(m) && m != m_identityPresetReported) {
      m_identityPresetReported = m;
      if (LogMsgWriter* log = m_pDriver ? m_pDriver->GetLogWriter() : nullptr)
        log->writeWarning("%s: The input correction preset 0x%08x has no correction matrix of its own: the identity "
                          "matrix is used and the colours stay as they are.\n",
                          "zo::CColorTwistFunc::ColorTwistFeatureChanged", unsigned(m));
    }
    return true;
  }
  if (LogMsgWriter* log = m_pDriver ? m_pDriver->GetLogWriter() : nullptr)
    log->writeError("%s: Device specific correction mode detected.\n", "zo::CColorTwistFunc::ColorTwistFeatureChanged");
  // Without a known matrix the input stage leaves the colours as they are.
  Identity(matrix);
  return false;
}

// Computes output x twist x input, so a pixel meets the input correction first. A stage that is
// off counts as the identity matrix, and the product goes to the read-only resulting rows that
// Prepare reads.
void C::UpdateResult(HOBJ h) {
  auto read = [h](int slot) { return ComponentRef(fe::EntryOf(h, slot)).readI(); };
  const bool inOn = read(ctInputEnable) != 0;
  const bool twistOn = read(ctTwistEnable) != 0;
  const bool outOn = read(ctOutputEnable) != 0;
  Matrix f;
  Identity(f);
  if (outOn || twistOn) {
    Matrix o, t;
    Identity(o);
    Identity(t);
    if (outOn) {
      const int mode = read(ctOutputMode);
      // The user's rows serve mode 0 and also any mode for which no output matrix is known.
      if (mode == 0 || !colortwist::OutputMatrix(mode, o)) ReadRows(h, ctOutputRow0, o);
    }
    if (twistOn) ReadRows(h, ctTwistRow0, t);
    Multiply(o, t, f);  // R: an identity stage that is off changes nothing
  }
  if (inOn) {
    Matrix in, r;
    int m = 0;
    InputMatrix(h, in, m);
    // Copies all nine contiguous values first, since f is both a factor and the target of the next
    // product.
    std::copy(&f[0][0], &f[0][0] + 9, &r[0][0]);
    Multiply(r, in, f);
    if ((outOn || twistOn) && (m & 0x20000000) != 0) {
      // A row sum is what a channel yields for an input of 1 in all three channels. If the
      // smallest is below 1.0, the whole matrix is scaled by its reciprocal: sums of 0.8, 1.0 and
      // 1.2 are multiplied by 1.25 and become 1.0, 1.25 and 1.5. One common factor keeps the
      // ratios between the channels.
      double smallest = f[0][0] + f[0][1] + f[0][2];
      for (int i = 1; i < 3; ++i) smallest = std::min(smallest, f[i][0] + f[i][1] + f[i][2]);
      if (smallest < 1.0)
        for (auto& row : f)
          for (double& v : row) v *= 1.0 / smallest;
    }
  }
  for (int r = 0; r < 3; ++r) {
    ComponentRef row(fe::EntryOf(h, ctResultRow0 + r));
    for (int c = 0; c < 3; ++c) row.writeF(f[r][c], c);
    // The offset is copied from the twist row and is 0 while the twist matrix is off.
    row.writeF(twistOn ? ComponentRef(fe::EntryOf(h, ctTwistRow0 + r)).readF(3) : 0.0, 3);
  }
}

// One enabled matrix is enough to make the filter active. Format limits and the buffer count are
// set before CImageProcFunc::Prepare, matrix and output format after it, once the current pixel
// format can be read.
int C::Prepare(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  const HOBJ first = fe::FeatureListEntry(*request, kListIndex);
  bool active = false;
  for (int slot : {ctTwistEnable, ctInputEnable, ctOutputEnable})
    if (!active) active = ComponentRef(fe::EntryOf(first, slot)).readI() != 0;
  RequestFormatState& state = FormatStateOf(*request);
  if (active) {
    // Only an active filter narrows the formats; an inactive one places no demand on the chain.
    const auto& formats = data.m_pFilter->GetSupportedInputFormats();
    RestrictAcceptedFormats(state, std::vector<int32_t>(formats.begin(), formats.end()));
  }
  state.outputBufferCount += data.m_pFilter->SetEnabled(active) ? 1 : 0;
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  if (active) {
    // The filter sees the samples in memory order, the reverse of the resulting rows' channel order.
    for (int k = 0; k < 3; ++k) {
      // Rows and columns are both reversed, so the resulting element [2][2] lands in [0][0] and
      // [2][1] in [0][1]. The offset moves with its row but stays in column 3.
      const ComponentRef row(fe::EntryOf(first, ctResultRow0 + 2 - k));
      for (int j = 0; j < 3; ++j) data.m_pFilter->m_twistMatrix[k][j] = row.readF(2 - j);
      data.m_pFilter->m_twistMatrix[k][3] = row.readF(3);
    }
    // The twist changes sample values, not the layout, so the output format equals the incoming
    // one and the state needs no update.
    data.m_pFilter->SetOutputFormat(state.currentPixelFormat);
  }
  return 0;
}

// Relies on Prepare having set the filter up for this request. The successor is called whether or
// not the filter is active, and the last element returns 0.
int C::Execute(CProcHead* request) {
  auto& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pFilter);
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Factory for the processing chain. The caller owns the returned object; the other two arguments
// are not used.
CFuncObj* CreateColorTwistFunc(CDriver& driver, int, CFuncObj*) { return new CColorTwistFunc(driver); }

}  // namespace zo
