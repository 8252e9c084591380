// zo::CBayerConversionFunc: what each request asks of the Bayer and sharpen filters, and the calibration result.
#include "imageproc/bayer_conversion_func.h"

#include "driver_framework/driver.h"
#include "driver_framework/proc_head.h"
#include "imageproc/request_format_state.h"
#include "objmodel/objmodel.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "support/string_utils.h"

namespace zo {
namespace {

// Replaces the low 16 bits of a handle and keeps the upper 16, which moves from one entry of a
// list to a sibling: 0x00120003 with index 5 gives 0x00120005. No check is made that the entry
// exists.
HOBJ WithIndex(HOBJ handle, unsigned int index) { return HOBJ((uint32_t(handle) & 0xFFFF0000u) | (index & 0xFFFFu)); }

// Gains handed to SetGainOffsetParameters together with offset 0.0 and total gain 1.0.
struct Preset {
  double red, green, blue;
};
// The white balance setting indexes this table directly, so the row order must follow the
// setting's values 0 to 5. Value 1, for example, selects red 1.0, green 2.0, blue 6.8.
constexpr Preset kPresets[6] = {{1.0, 2.24, 7.5},   {1.0, 2.0, 6.8},  {1.0, 1.185, 2.4},
                                {1.0, 1.145, 1.785}, {1.0, 1.13, 1.65}, {1.0, 1.1, 1.5}};

const std::vector<int32_t> kBayerInputs = {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16};

// Asks the object model whether the property would take the value, without writing it.
// StoreCalibrationResult relies on this to test all three gains before it changes the first.
bool IsValid(const ComponentRef& property, double value) {
  UValue slot{};
  slot.doubleVal = value;
  const ValBuffer buffer{vtDouble, 1, &slot};
  return zoPropValidateVal(property.handle(), &buffer, 0, 0, 0, 0, 0) == 0;
}

}  // namespace

// What Prepare reads of the request's setting.
struct CBayerConversionFunc::Settings {
  // DoPrepare must fill this before at() is used, because at() only swaps the index part of this
  // handle.
  HOBJ content = -1;  // the setting's "ImageProcessing" list
  int mode = cpmAuto;
  int raw = 0;
  int algorithm = CFltBayer::baAuto;
  // Provisional until ConfigureConversion has run, which can still clear it for the chosen
  // destination.
  bool convert = false;
  bool sharpen = false;
  // Set when the Bayer filter sharpens while it converts. It keeps the separate sharpen filter
  // off, so that an image is not sharpened twice.
  bool sharpenInConversion = false;
  ComponentRef at(int slot) const { return ComponentRef(WithIndex(content, unsigned(slot))); }
};

// Turns an Ezo into a return code, so that such a failure does not travel up the chain as an
// exception. The text goes to the log, if there is a writer, and to the object model's last error.
// Exceptions not derived from Ezo pass through.
int CBayerConversionFunc::Prepare(CProcHead* request) {
  try {
    return DoPrepare(*request);
  } catch (const Ezo& e) {
    const std::string text = FormatString("ERROR!!! %s(%d).", e.message().c_str(), e.code());
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s(%d): %s.\n", "zo::CBayerConversionFunc::Prepare", __LINE__, text.c_str());
    objmodelSetLastError(-2122, text.c_str());
    return -2122;  // DMR_INTERNAL_ERROR
  }
}

// Works in two halves around CImageProcFunc::Prepare. Before it, the filters are switched and the
// accepted formats narrowed; after it, state.currentPixelFormat is read to choose what the Bayer
// filter puts out. Moving a step across that call changes which state it sees.
int CBayerConversionFunc::DoPrepare(CProcHead& request) {
  CData& data = static_cast<CData&>(*GetData(request.GetNumber()));
  RequestFormatState& state = FormatStateOf(request);
  Settings s;
  s.content = ComponentRef(request.GetSettingEntry(3)).contentList();
  s.mode = s.at(bsColorProcessing).readI();
  s.raw = m_driver.GetRawFormat(int(request.GetSettingEntry(3)));
  // In auto mode the raw format decides: 2 or 3 converts and from then on counts as cpmColorBayer,
  // while any other value leaves the image unconverted. An explicit mode converts whatever the raw
  // format is, except cpmRaw.
  if (s.mode == cpmAuto) {
    s.convert = s.raw == 2 || s.raw == 3;
    if (s.convert) s.mode = cpmColorBayer;
  } else {
    s.convert = s.mode != cpmRaw;
  }
  s.algorithm = s.at(bsBayerConversionMode).readI();
  // Has to precede the two SetEnabled calls, since it may clear s.convert and it sets both sharpen
  // flags they test.
  if (s.convert) ConfigureConversion(request, data, s);
  // A destination that keeps the mosaic turns the conversion off; sharpening it would smear the colours.
  state.outputBufferCount += data.m_pBayer->SetEnabled(s.convert) ? 1 : 0;
  // Each filter whose SetEnabled reports true adds one output buffer. Colour conversion followed
  // by sharpening thus asks for two, and a conversion that sharpens by itself for one.
  state.outputBufferCount +=
      data.m_pSharpen->SetEnabled(s.convert && s.sharpen && !s.sharpenInConversion) ? 1 : 0;

  const int result = CImageProcFunc::Prepare(&request);
  if (result != 0) return result;
  CFltBayer& bayer = *data.m_pBayer;
  // With the conversion off, the output format is simply the incoming one, and white balance,
  // algorithm and current format are left alone.
  if (!s.convert) {
    bayer.SetOutputFormat(state.currentPixelFormat);
    return 0;
  }
  ApplyWhiteBalance(data, s, s.content);
  bayer.m_rawToPlanes = data.m_target == tPlanes ? 1 : 0;
  // Auto is resolved here from the raw format: 3 takes the packed interpolation, the rest the
  // linear one. An explicit choice is passed on as it is.
  bayer.m_conversionAlgorithm =
      s.algorithm == CFltBayer::baAuto ? (s.raw == 3 ? CFltBayer::baPackedInterpolation : CFltBayer::baLinearInterpolation)
                                       : s.algorithm;
  // The last argument repeats the condition that enabled the sharpen filter, because that filter
  // limits which RGB format may be produced.
  const int format = OutputFormat(data.m_target, state.currentPixelFormat, state.destinationPixelFormat,
                                  s.sharpen && !s.sharpenInConversion);
  bayer.SetOutputFormat(format);
  // Later elements must see the converted format. This comes after OutputFormat, which still needs
  // the mosaic's format.
  state.currentPixelFormat = format;
  return 0;
}

// Picks the conversion target, first match first: an explicit mono or planes mode beats the
// destination format, and the destination beats the saturation switch. Afterwards it copies
// saturation and sharpening to the filters and narrows the accepted inputs to mosaics.
void CBayerConversionFunc::ConfigureConversion(CProcHead& request, CData& data, Settings& s) {
  RequestFormatState& state = FormatStateOf(request);
  CFltBayer& bayer = *data.m_pBayer;
  const HOBJ saturation = ComponentRef(s.at(bsSaturation).handle()).contentList();
  const bool saturationOn = ComponentRef(WithIndex(saturation, 0)).readI() == 1;
  // Must be asked before RestrictAcceptedFormats at the end of this method, as YUV422Packed is not
  // among the mosaic formats listed there.
  const bool yuv = m_pEngine->IsSIMDAvailable() && IsAcceptedFormat(state, ibpfYUV422Packed);
  const int d = state.destinationPixelFormat;
  if (s.mode == cpmColorBayerToMono) {
    data.m_target = tGrey;
  } else if (s.mode == cpmRawToPlanes) {
    data.m_target = tPlanes;
  } else if (d == ibpfRaw || d == ibpfMono32) {
    s.convert = false;
  } else if (d == ibpfMono8) {
    data.m_target = tGrey;
  } else if (d == ibpfYUV422Packed && yuv) {
    data.m_target = tYuv;
  } else if (d == ibpfYUV422Packed || d == ibpfRGBx888Planar || d == ibpfRGB888Planar) {
    // A YUV422Packed destination gets here only when yuv is false, so the tYuv choice below
    // concerns the planar destinations. RGBx888Planar with raw format 3 becomes tPackedColour with
    // saturation off, but tYuv with saturation on and yuv possible.
    const bool packed = s.raw == 3 || s.algorithm == CFltBayer::baPackedInterpolation ||
                        s.algorithm == CFltBayer::baLinearPacked;
    data.m_target = saturationOn && yuv ? tYuv : packed ? tPackedColour : tColour;
  } else {
    data.m_target = saturationOn && yuv ? tYuv : tColour;
  }
  // The setting is in percent: 150 gives 1.5. The UV factor is multiplied by it, so 0.8 becomes
  // 1.2. With saturation off both are the neutral 1.0.
  bayer.m_saturation = saturationOn ? ComponentRef(WithIndex(saturation, 1)).readI() / 100.0 : 1.0;
  bayer.m_saturationUV = saturationOn ? ComponentRef(WithIndex(saturation, 2)).readF() * bayer.m_saturation : 1.0;
  const int threshold = s.at(bsSharpenThreshold).readI();
  const double gain = s.at(bsSharpenGain).readF();
  // The table is marked stale only when threshold or gain really changed; requests with equal
  // settings leave the mark as it is.
  if (threshold != bayer.m_sharpenThreshold || gain != bayer.m_sharpenGain) {
    bayer.m_sharpenThreshold = threshold;
    bayer.m_sharpenGain = gain;
    bayer.m_sharpenTableStale = true;
  }
  s.sharpen = s.at(bsFilter).readI() == 1;
  if (s.sharpen) data.m_pSharpen->m_YMethod = 0;
  s.sharpenInConversion = data.m_target == tYuv && s.sharpen;
  bayer.m_yuvSharpen = s.sharpenInConversion;
  RestrictAcceptedFormats(state, kBayerInputs);
}

// Settings 0 to 5 take a fixed preset, 6 to 9 a user set, and any other value leaves the filter's
// white balance as it was.
void CBayerConversionFunc::ApplyWhiteBalance(CData& data, const Settings& s, HOBJ) {
  CFltBayer& bayer = *data.m_pBayer;
  const int whiteBalance = s.at(bsWhiteBalance).readI();
  const int calibration = s.at(bsWhiteBalanceCalibration).readI();
  if (whiteBalance >= 0 && whiteBalance <= 5) {
    // Choosing a preset abandons the wait for a calibration result, so a user set chosen later is
    // read again.
    m_calibrationPending = false;
    const Preset& p = kPresets[whiteBalance];
    bayer.SetGainOffsetParameters(calibration, p.red, p.green, p.blue, 0.0, 1.0);
    return;
  }
  if (whiteBalance < 6 || whiteBalance > 9) return;
  // User sets sit ten slots above their setting value: 6 reads slot 16 and 9 reads slot 19. The
  // slot numbering has to keep these four together.
  const HOBJ userSet = ComponentRef(s.at(whiteBalance + 10).handle()).contentList();
  // Kept with the request's data so that HandleCalibrationResult knows, after the filter has run,
  // which user set takes the gains.
  data.m_hUserSetFirst = WithIndex(userSet, 0);
  auto entry = [&](int slot) { return ComponentRef(WithIndex(userSet, unsigned(slot))); };
  // While a calibration is pending, gains and area of interest are not read again, and the filter
  // keeps what it was given at the start.
  if (!m_calibrationPending) {
    const double total = entry(wbTotalGain).readF();
    const double red = entry(wbRedGain).readF();
    const double green = entry(wbGreenGain).readF();
    const double blue = entry(wbBlueGain).readF();
    const double offset = entry(wbOffset).readF();
    // The trigger in the setting is reset at once so that it fires for one request only. The local
    // copy still holds 1 and tells the filter below to calibrate.
    if (calibration == 1) {
      s.at(bsWhiteBalanceCalibration).writeI(0);
      m_calibrationPending = true;
    }
    bayer.SetGainOffsetParameters(calibration, red, green, blue, offset, total);
    const HOBJ aoi = ComponentRef(entry(wbAoi).handle()).contentList();
    bayer.m_wbAoiX = ComponentRef(WithIndex(aoi, 0)).readI();
    bayer.m_wbAoiY = ComponentRef(WithIndex(aoi, 1)).readI();
    bayer.m_wbAoiWidth = ComponentRef(WithIndex(aoi, 2)).readI();
    bayer.m_wbAoiHeight = ComponentRef(WithIndex(aoi, 3)).readI();
  }
  bayer.m_wbAoiMode = entry(wbAoiMode).readI();
}

// Maps target and incoming format to the filter's output format. The YUV and packed targets fall
// back to tColour for deeper mosaics; that call recurses once at most, since tColour returns
// directly.
int CBayerConversionFunc::OutputFormat(int target, int current, int destination, bool sharpenAfter) const {
  switch (target) {
    case tColour:
      switch (current) {
        case ibpfMono16: return ibpfRGB161616Packed;
        case ibpfMono10: return ibpfRGB101010Packed;
        case ibpfMono12:
        case ibpfMono12Packed_V1:
        case ibpfMono12Packed_V2: return ibpfRGB121212Packed;
        case ibpfMono14: return ibpfRGB141414Packed;
        // The sharpen filter takes RGBx888Packed only; the chain's tail makes the RGB888Packed destination
        // from it, as it makes the planar ones.
        default: return destination == ibpfRGB888Packed && !sharpenAfter ? ibpfRGB888Packed : ibpfRGBx888Packed;
      }
    case tYuv:
      // The filter makes 4:2:2 from 8-bit mosaics only; a deeper one becomes RGB of its depth, and the
      // elements behind are told so (the destination's converter then makes the 4:2:2 image).
      if (current == ibpfMono8) return ibpfYUV422Packed;
      return OutputFormat(tColour, current, destination, sharpenAfter);
    case tGrey:
    case tPlanes:
      // Grey and plane output keep the depth of an unpacked mosaic. Packed 12-bit input comes out
      // as plain Mono12, and everything else as Mono8.
      if (current == ibpfMono16 || current == ibpfMono10 || current == ibpfMono12 || current == ibpfMono14)
        return current;
      return current == ibpfMono12Packed_V1 || current == ibpfMono12Packed_V2 ? ibpfMono12 : ibpfMono8;
    default:
      // The packed algorithms write planar or RGBx888Packed images from 8-bit mosaics only; a deeper one
      // becomes RGB of its depth, as for the other colour targets, and the destination's converter makes
      // the requested format from it.
      if (current != ibpfMono8) return OutputFormat(tColour, current, destination, sharpenAfter);
      if (destination == ibpfRGBx888Planar || destination == ibpfRGB888Planar) return destination;
      return ibpfRGBx888Packed;
  }
}

// Runs the Bayer filter, then takes over a calibration result, then sharpens and passes the
// request on. The last element of the chain returns 0.
int CBayerConversionFunc::Execute(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  RunFilter(*request, *data.m_pBayer);
  if (data.m_pBayer->IsEnabled()) HandleCalibrationResult(data);
  int outcome = 0;
  request->SetCurrentImageLayout(data.m_pSharpen->Execute(m_pDriver, request, request->GetImageLayout(), outcome));
  return m_pSucc ? m_pSucc->Execute(request) : 0;
}

// The flag is cleared before anything is stored, so one result is handled once, even if storing it
// throws.
void CBayerConversionFunc::HandleCalibrationResult(CData& data) {
  CFltBayer& bayer = *data.m_pBayer;
  if (!bayer.m_calibrationResultAvailable) return;
  bayer.m_calibrationResultAvailable = false;
  if (data.m_hUserSetFirst == -1) {  // a preset asked for it: there is no user set to take the result
    m_calibrationPending = false;
    return;
  }
  try {
    StoreCalibrationResult(data, bayer);
  } catch (const Ezo& e) {
    // The request still goes on through the chain; the user set tells what happened.
    m_calibrationPending = false;
    // Writing the failure code can fail for the same reason as the store did, hence a try of its
    // own: a second exception must not stop the request either.
    try {
      ComponentRef(WithIndex(data.m_hUserSetFirst, wbResult)).writeI(2);
    } catch (const Ezo&) {
    }
    if (LogMsgWriter* log = m_pDriver->GetLogWriter())
      log->writeError("%s(%d): white balance calibration result not stored: %s(%d).\n",
                      "zo::CBayerConversionFunc::Execute", __LINE__, e.message().c_str(), e.code());
  }
}

// Stores all three gains or none of them. The result property receives 1 for success, 4 when a
// gain is at or below its minimum, and 3 for other rejected gains.
void CBayerConversionFunc::StoreCalibrationResult(CData& data, CFltBayer& bayer) {
  double gains[3] = {1.0, 1.0, 1.0};
  bayer.GetWhiteBalanceGains(gains[0], gains[1], gains[2]);
  const HOBJ first = data.m_hUserSetFirst;
  ComponentRef features[3] = {ComponentRef(WithIndex(first, wbRedGain)), ComponentRef(WithIndex(first, wbGreenGain)),
                              ComponentRef(WithIndex(first, wbBlueGain))};
  ComponentRef result(WithIndex(first, wbResult));
  bool valid = true;
  for (int i = 0; i < 3; ++i) valid = valid && IsValid(features[i], gains[i]);
  if (valid) {
    for (int i = 0; i < 3; ++i) features[i].writeF(gains[i]);
    result.writeI(1);
  } else {
    bool tooBright = false;
    // Reached only after a gain was rejected. Were the minimum 0.1, a gain of 0.05 would report 4,
    // while a gain above the maximum, with the others in range, would report 3.
    for (int i = 0; i < 3 && !tooBright; ++i) tooBright = gains[i] <= features[i].readF(plMinValue);
    result.writeI(tooBright ? 4 : 3);
    // User set and filter both go back to neutral gains, so that they agree for the next request.
    for (ComponentRef& f : features) f.writeF(1.0);
    bayer.SetGainOffsetParameters(0, 1.0, 1.0, 1.0, 0.0, 1.0);
  }
  m_calibrationPending = false;
}

// Gives the request a buffer in the Bayer filter's output format at unchanged width and height. It
// depends on Prepare having set that format. A disabled filter or a null layout skips this step,
// but the successor is still called.
int CBayerConversionFunc::UpdateBufferLayout(CProcHead* request) {
  CData& data = static_cast<CData&>(*GetData(request->GetNumber()));
  CImageLayout2D* layout = request->GetImageLayout();
  if (data.m_pBayer->IsEnabled() && layout) {
    m_pDriver->InstallBuffer(*request, layout, data.m_pBayer->GetOutputFormat(), layout->GetWidth(),
                             layout->GetHeight(), 0, 0, 0, 0);
    request->SetCurrentImageLayout(layout);
  }
  return m_pSucc ? m_pSucc->UpdateBufferLayout(request) : 0;
}

// Frees the buffers only; the layouts stay in the list.
void CBayerConversionFunc::Cleanup() {
  for (CImageLayout2D* layout : m_workLayouts) layout->ReleaseBuffer();
}

}  // namespace zo
