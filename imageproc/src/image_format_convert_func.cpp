// zo::CImageFormatConvertFunc and its two chain elements: the internal and the destination format converter.
#include "imageproc/image_format_convert_func.h"

#include <algorithm>

#include "driver_framework/driver.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/proc_head.h"
#include "imageproc/front_end_feature_builder.h"
#include "imageproc/request_format_state.h"

namespace zo {
namespace {

// Converts the pixel format of a request at two points of the processing chain, with a separate
// filter for each request number. Prepare decides from the request's shared format state whether
// the filter runs and what it delivers, UpdateBufferLayout installs a buffer of that format, and
// Execute runs the filter and passes the request to the successor. The destination element stores
// the formats it can take in the state before calling the base Prepare, and the internal element
// picks its target from the list it finds there. The filters of an element work on scratch layouts
// owned by that element.
constexpr int kProcessingWatch = 1;
constexpr int kConversionWatch = 2;

// The "PixelFormat" dictionary: destination values with the short names of their buffer formats.
constexpr fe::DictEntry kDestinationFormats[] = {
    {"Auto", 0},
    {"Raw", 1},
    {"Mono8", 2},
    {"Mono10", 6},
    {"Mono12", 7},
    {"Mono12Packed_V1", 28},
    {"Mono12Packed_V2", 19},
    {"Mono14", 8},
    {"Mono16", 9},
    {"BGR888Packed", 22},
    {"BGR101010Packed_V2", 23},
    {"RGB888Packed", 10},
    {"RGB101010Packed", 14},
    {"RGB121212Packed", 15},
    {"RGB141414Packed", 16},
    {"RGB161616Packed", 17},
    {"RGBx888Packed", 3},
    {"RGB888Planar", 30},
    {"RGBx888Planar", 5},
    {"YUV411_UYYVYY_Packed", 29},
    {"YUV422Packed", 4},
    {"YUV422_UYVYPacked", 18},
    {"YUV422_10Packed", 20},
    {"YUV422_UYVY_10Packed", 21},
    {"YUV444_UYVPacked", 24},
    {"YUV444_UYV_10Packed", 25},
    {"YUV444Packed", 26},
    {"YUV444_10Packed", 27},
    {"YUV422Planar", 13},
};

const char* const kPixelFormatDoc =
    "Defines the pixel format of the buffer as it will be delivered to the user application. This can differ from "
    "the format the capturing device uses to transfer the image data into the host systems memory if needed but "
    "requires to effectively modify and maybe even copy the original pixel data.";

}  // namespace

CImageFormatConvertFunc::CData::CData(CImageFormatConvertFunc& owner)
    : m_pFilter(std::make_unique<CFltFormatConvert>(owner.m_scratch)) {
  // The filter keeps a pointer to statistics that belong to the owner, so this data object must
  // not outlive the chain element.
  m_pFilter->AttachSkipStatistics(&owner.GetSkipStatistics());
}

CImageFormatConvertFunc::CData::~CData() = default;

CImageFormatConvertFunc::CImageFormatConvertFunc(CDriver& driver, const std::string& name)
    : CImageProcFunc(&driver, name), m_driver(driver) {
  // m_pScratch owns the layouts while m_scratch holds the plain pointers handed to the filters.
  // Both have to be filled before a CData is created, because its constructor passes m_scratch on.
  for (int i = 0; i < 2; ++i) {
    m_pScratch[i] = std::make_unique<CImageLayout2D>(ibpfMono8);
    m_scratch[i] = m_pScratch[i].get();
  }
}

// The filters refer to the scratch layouts: drop them first.
CImageFormatConvertFunc::~CImageFormatConvertFunc() {
  m_data.clear();
  m_pDefaultData.reset();
}

// The cast is unchecked, so the data objects this element holds must be of type CData.
CImageFormatConvertFunc::CData& CImageFormatConvertFunc::DataOf(const CProcHead& request) {
  return static_cast<CData&>(*GetData(request.GetNumber()));
}

int CImageFormatConvertFunc::Execute(CProcHead* request) {
  CData& data = DataOf(*request);
  // Only RunFilter is measured by this watch. The processing watch is merely read below, so its
  // time counts from wherever it was last started. If several converters handle one request, the
  // last one to execute determines both times.
  request->GetStopWatch(kConversionWatch).restart();
  RunFilter(*request, *data.m_pFilter);
  request->m_formatConversionTime = request->GetStopWatch(kConversionWatch).elapsed();
  request->m_imageProcessingTime = request->GetStopWatch(kProcessingWatch).elapsed();
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// Relies on Prepare having set the enabled state and the output format. Width and height are taken
// over unchanged, since a conversion alters only the format. A disabled filter or a missing layout
// leaves the buffer as it is, but the successor is still called.
int CImageFormatConvertFunc::UpdateBufferLayout(CProcHead* request) {
  CData& data = DataOf(*request);
  CImageLayout2D* layout = request->GetImageLayout();
  if (data.m_pFilter->IsEnabled() && layout) {
    m_pDriver->InstallBuffer(*request, layout, data.m_pFilter->GetOutputFormat(), layout->GetWidth(),
                             layout->GetHeight(), 0, 0, 0, 0);
    request->SetCurrentImageLayout(layout);
  }
  return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0;
}

// Frees the buffers but keeps the layout objects, because the filters go on referring to them.
void CImageFormatConvertFunc::Cleanup() {
  for (CImageLayout2D* layout : m_scratch) layout->ReleaseBuffer();
}

// --- internal converter

CImageFormatConvertFuncInternal::CImageFormatConvertFuncInternal(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvertInternal") {}

// The order of the candidates decides, not the order of the accepted formats, so the smallest
// sufficient depth wins. For Mono12Packed_V1 with Mono16 and Mono14 accepted, the result is
// Mono14. Formats other than the three packed ones tested here, or a list without a match, give
// -1, which means no conversion.
int CImageFormatConvertFuncInternal::ChooseTarget(int format, const std::vector<int32_t>& accepted) {
  static const std::vector<int32_t> kMono12Targets = {ibpfMono12, ibpfMono14, ibpfMono16};
  static const std::vector<int32_t> kBgr10Targets = {ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed,
                                                     ibpfRGB161616Packed};
  const std::vector<int32_t>* candidates = nullptr;
  if (format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2) candidates = &kMono12Targets;
  if (format == ibpfBGR101010Packed_V2) candidates = &kBgr10Targets;
  if (!candidates) return -1;
  for (int32_t candidate : *candidates) {
    if (std::find(accepted.begin(), accepted.end(), candidate) != accepted.end()) return candidate;
  }
  return -1;
}

int CImageFormatConvertFuncInternal::Prepare(CProcHead* request) {
  CFltFormatConvert& filter = *DataOf(*request).m_pFilter;
  // The format state is read only after the base call, and a failure leaves the filter's settings
  // untouched.
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  RequestFormatState& state = FormatStateOf(*request);
  const int current = state.currentPixelFormat;
  const int target = IsAcceptedFormat(state, current) ? -1 : ChooseTarget(current, state.acceptedInputFormats);
  if (target >= 0) {
    filter.SetOutputFormat(target);
    filter.m_announcedInputFormat = current;
    // The input format must be saved in the filter before this overwrites it. From here on the
    // state describes the converted data.
    state.currentPixelFormat = target;
  }
  state.outputBufferCount += filter.SetEnabled(target >= 0) ? 1 : 0;
  return 0;
}

// --- destination converter

CImageFormatConvertFuncWithProperties::CImageFormatConvertFuncWithProperties(CDriver& driver)
    : CImageFormatConvertFunc(driver, "FormatConvert") {
  RegisterPixelFormat();
}

void CImageFormatConvertFuncWithProperties::RegisterPixelFormat() {
  const HOBJ destination = fe::DefaultSettingList(m_driver, "ImageDestination");
  // Prepare reads the pixel format as the first child of a setting entry, so this property is
  // registered in slot 0.
  ComponentRef p = ComponentRef(destination).registerProperty("PixelFormat", vtInt, fe::kRWF, 1, std::string(), 0);
  for (const fe::DictEntry& e : kDestinationFormats) p.addTranslationEntry(e.text, e.value);
  p.writeI(0);
  p.setDocString(kPixelFormatDoc);
}

int CImageFormatConvertFuncWithProperties::Prepare(CProcHead* request) {
  CFltFormatConvert& filter = *DataOf(*request).m_pFilter;
  const HOBJ pixelFormat = ComponentRef(request->GetSettingEntry(4)).firstChild();
  const int destination = ToBufferFormat(ComponentRef(pixelFormat).readI());
  RequestFormatState& state = FormatStateOf(*request);
  state.destinationPixelFormat = destination;
  // A negative destination names no buffer format, so the preferred inputs are then looked up for
  // raw output. The list has to be in place before the base Prepare is called, as it restricts
  // what may be delivered to this element.
  state.acceptedInputFormats = filter.GetPreferredInputFormats(destination < 0 ? ibpfRaw : destination);
  if (const int result = CImageProcFunc::Prepare(request); result != 0) return result;
  bool run = false;
  // Without a fixed destination, or with Raw, nothing is converted. If the data already has the
  // destination format, the filter is still configured but stays off.
  if (destination != -1 && destination != ibpfRaw) {
    filter.SetOutputFormat(destination);
    filter.m_announcedInputFormat = state.currentPixelFormat;
    run = state.currentPixelFormat != destination;
  }
  // The extra output buffer is counted by what SetEnabled returns, not by the requested state.
  state.outputBufferCount += filter.SetEnabled(run) ? 1 : 0;
  return 0;
}

CFuncObj* CreateImageFormatConvertFuncInternal(CDriver& driver, int, CFuncObj*) {
  return new CImageFormatConvertFuncInternal(driver);
}

CFuncObj* CreateImageFormatConvertFuncWithProperties(CDriver& driver, int, CFuncObj*) {
  return new CImageFormatConvertFuncWithProperties(driver);
}

}  // namespace zo
