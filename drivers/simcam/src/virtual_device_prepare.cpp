// zo::CVirtualDeviceFunc: request preparation (setting into the data record, pixel format, layout),
// layout-only requests, image generation into the request and the pseudo methods.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "driver_framework/driver.h"
#include "driver_framework/mem_mgr.h"
#include "driver_framework/object_handler_call.h"
#include "driver_framework/pixel_format.h"
#include "driver_framework/proc_head.h"
#include "driver_framework/request_format_state.h"
#include "driver_framework/request_lists.h"
#include "image_file_source.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"
#include "virtual_buffer.h"
#include "virtual_device_func.h"

namespace zo {

namespace {

// Mode 4 of a request control: lay the request out without producing data.
constexpr int kImageRequestControlModeUpdateBufferLayout = 4;
constexpr int kLayoutOnlyHeaderSize = 128;
constexpr uint32_t kPseudoStringBufferSlot = 14;

ComponentRef Entry(HOBJ list, int index) {
  return ComponentRef(ComponentRef(list).listEntry(unsigned(index)));
}

int QueryParam(HOBJ h, int id) {
  UParam out{};
  if (zoCompGetParam(h, id, nullptr, 0, &out, 1, 0) != 0) return 0;
  return out.value.intVal;
}

std::vector<std::string> ReadAllStrings(const ComponentRef& property) {
  std::vector<std::string> strings;
  const int count = QueryParam(property.handle(), cpValCount);
  for (int i = 0; i < count; ++i) strings.push_back(property.readStringValue(i));
  return strings;
}

bool WideDepth(int depth) { return depth == 10 || depth == 12 || depth == 14 || depth == 16; }

int MonoFormatOfDepth(int depth, bool raw) {
  switch (depth) {
    case 10:
      return ibpfMono10;
    case 12:
      return ibpfMono12;
    case 14:
      return ibpfMono14;
    case 16:
      return ibpfMono16;
    default:
      return raw ? ibpfRaw : ibpfMono8;
  }
}

// The pixel format of the request for every test mode but the image directory.
int PixelFormatOfTestMode(int mode, int depth, bool raw) {
  const bool wide = WideDepth(depth);
  switch (mode) {
    case tmMovingRGBx888PackedImage:
      return ibpfRGBx888Packed;
    case tmMovingRGB888PackedImage:
    case tmHotAndColdPixelTestImageRGB888Packed:
      return ibpfRGB888Packed;
    case tmMovingRGBx888PlanarImage:
      return ibpfRGBx888Planar;
    case tmMovingYUV422PackedRamp:
      return wide ? ibpfYUV422_10Packed : ibpfYUV422Packed;
    case tmMovingYUV422PlanarRamp:
      return ibpfYUV422Planar;
    case tmMovingRGB101010PackedImage:
      return ibpfRGB101010Packed;
    case tmMovingRGB121212PackedImage:
      return ibpfRGB121212Packed;
    case tmMovingRGB141414PackedImage:
      return ibpfRGB141414Packed;
    case tmMovingRGB161616PackedImage:
      return ibpfRGB161616Packed;
    case tmLeakyPixelTestImageMono8Bayer:
    case tmHotAndColdPixelTestImageBayer:
      return ibpfMono8;
    case tmMovingYUV422_UYVYPackedRamp:
      return wide ? ibpfYUV422_UYVY_10Packed : ibpfYUV422_UYVYPacked;
    case tmHorizontalMono12Packed_V2Ramp:
    case tmHorizontalBayer12Packed_V2Ramp:
      return ibpfMono12Packed_V2;
    case tmMovingBGR888PackedImage:
      return ibpfBGR888Packed;
    case tmMovingYUV444PackedRamp:
      return wide ? ibpfYUV444_10Packed : ibpfYUV444Packed;
    case tmMovingYUV444_UYVPackedRamp:
      return wide ? ibpfYUV444_UYV_10Packed : ibpfYUV444_UYVPacked;
    case tmMovingBGRPacked_V2Ramp:
      return ibpfBGR101010Packed_V2;
    case tmHorizontalMono12Packed_V1Ramp:
    case tmHorizontalBayer12Packed_V1Ramp:
      return ibpfMono12Packed_V1;
    case tmYUV411_UYYVYY_Packed:
      return ibpfYUV411_UYYVYY_Packed;
    case tmMovingRGB888PlanarImage:
      return ibpfRGB888Planar;
    default:
      return mode > tmHotAndColdPixelTestImageRGB888Packed ? ibpfMono8 : MonoFormatOfDepth(depth, raw);
  }
}

bool IsBayerCapableMode(int mode) {
  return mode == tmMovingBayerDataRamp || mode == tmBayerWhiteBalanceTestImage || mode == tmImageDirectory ||
         mode == tmHorizontalBayer12Packed_V1Ramp || mode == tmHorizontalBayer12Packed_V2Ramp;
}

// Which memory a layout's buffer holds: a new buffer or a reallocation changes it.
struct MemorySnapshot {
  const CBuffer* buffer = nullptr;
  const void* memory = nullptr;
  size_t allocated = 0;
  bool operator!=(const MemorySnapshot& o) const {
    return buffer != o.buffer || memory != o.memory || allocated != o.allocated;
  }
};

MemorySnapshot MemoryOf(const CImageLayout2D& layout) {
  const CBuffer* buffer = layout.GetBuffer();
  return buffer ? MemorySnapshot{buffer, buffer->GetMemory(), buffer->GetAllocatedSize()} : MemorySnapshot{};
}

bool IsOneChannelBayerFormat(int format) {
  return format == ibpfMono8 ||
         (CImageLayout2D::GetChannelCount(format) == 1 && CImageLayout2D::GetBytesPerPixel(format) == 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Prepare

int CVirtualDeviceFunc::Prepare(CProcHead* request) {
  CData& data = DataOf(request);
  if (request->IsSettingChanged() || !data.loaded) ReadSetting(request, data);
  const int format = RequestPixelFormat(data);
  RequestFormatState& state = request->GetFormatState();
  // What the elements behind the device decide from: the format of the layout laid out below
  // (a raw request is laid out as Mono8).
  state.currentPixelFormat = data.raw ? ibpfMono8 : format;
  state.tapsXGeometry = data.tapsX;
  state.tapsYGeometry = data.tapsY;
  LayOut(request, data, format);
  return 0;
}

bool CVirtualDeviceFunc::IsPrepareRepeatable(CProcHead& request) {
  const CData& data = DataOf(&request);
  return data.loaded && data.testMode != tmImageDirectory;
}

void CVirtualDeviceFunc::ReadSetting(CProcHead* request, CData& data) {
  const HOBJ camera = Entry(request->GetSettingFirstComponent(), 1).contentList();
  const HOBJ aoi = Entry(camera, vcsAoi).contentList();
  data.bufferPartCount = Entry(camera, vcsBufferPartCount).readI();
  data.aoiX = Entry(aoi, 0).readI();
  data.aoiY = Entry(aoi, 1).readI();
  data.aoiW = Entry(aoi, 2).readI();
  data.aoiH = Entry(aoi, 3).readI();
  data.aoiMode = Entry(camera, vcsAoiMode).readI();
  data.gain = Entry(camera, vcsGain_dB).readF();
  data.bayerParity = Entry(camera, vcsBayerMosaicParity).readI();
  const int pixelFormat = Entry(camera, vcsPixelFormat).readI();
  data.raw = pixelFormat == ibpfRaw;
  data.testMode = Entry(camera, vcsTestMode).readI();
  data.channelBitDepth = Entry(camera, vcsChannelBitDepth).readI();
  if (pixelFormat != -1) {
    data.testMode = vtmEmptyMonoBuffer;
    data.channelBitDepth = 8;
    TestModeFromPixelFormat(pixelFormat, data.bayerParity, data.testMode, data.channelBitDepth);
  }
  const ComponentRef padding = Entry(camera, vcsPaddingX);
  data.paddingX = (QueryParam(padding.handle(), cpFlags) & cfInvisible) ? 0 : padding.readI();
  data.frameDelay_us = Entry(camera, vcsFrameDelay_us).readI();
  data.requestTimeout_ms = Entry(camera, vcsImageRequestTimeout_ms).readI();
  data.imageDirectory = NormalizeImageDirectory(Entry(camera, vcsImageDirectory).readStringValue());
  data.barWidth = Entry(camera, vcsTestImageBarWidth).readI();
  data.userData = ReadAllStrings(Entry(camera, vcsUserData));
  data.imageTypes = Entry(camera, vcsImageType).readI();
  data.tapsX = Entry(camera, vcsTapsXGeometry).readI();
  data.tapsY = Entry(camera, vcsTapsYGeometry).readI();
  data.loaded = true;
}

// In the image-directory mode the next file is chosen here, on every request.
int CVirtualDeviceFunc::RequestPixelFormat(CData& data) {
  if (data.testMode != tmImageDirectory)
    return PixelFormatOfTestMode(data.testMode, data.channelBitDepth, data.raw);
  ImageFileChoice choice;
  choice.frameId = data.frameID;
  {
    CCriticalSectionLocker guard(m_fileLock);
    ChooseImageFile(data.imageDirectory, data.imageTypes, m_fileCounter, choice);
  }
  data.currentImageFile = choice.path;
  data.lastFile = choice.lastFile;
  data.frameID = choice.frameId;
  return choice.pixelFormat;
}

void CVirtualDeviceFunc::LayOut(CProcHead* request, CData& data, int format) {
  int mode = 0;
  if (request->GetModeHandle() != -1) mode = ComponentRef::Unchecked(request->GetModeHandle()).readI();
  const bool layoutOnly = mode == kImageRequestControlModeUpdateBufferLayout;
  CImageLayout2D& layout = layoutOnly ? data.layoutOnly : data.layout;
  request->SetCurrentImageLayout(&layout);
  if (layoutOnly) UpdateBufferParts(request, true);
  layout.SetAttribute(kLayoutAttrOffsetX, data.aoiX);
  layout.SetAttribute(kLayoutAttrOffsetY, data.aoiY);
  const int t = data.testMode;
  if (IsBayerCapableMode(t) && IsOneChannelBayerFormat(format)) {
    if (data.bayerParity == -1) {
      layout.RemoveAttribute(kLayoutAttrBayerParity);
    } else {
      layout.SetAttribute(kLayoutAttrBayerParity, data.bayerParity);
    }
  } else if (t == tmLeakyPixelTestImageMono8Bayer || t == tmHotAndColdPixelTestImageBayer) {
    layout.SetAttribute(kLayoutAttrBayerParity, bmpGreenRed);
  } else {
    layout.RemoveAttribute(kLayoutAttrBayerParity);
  }
  layout.Allocate(data.raw ? ibpfMono8 : format, data.aoiW, data.aoiH);
}

int CVirtualDeviceFunc::UpdateBufferLayout(CProcHead* request) {
  CData& data = DataOf(request);
  CImageLayout2D& layout = data.layoutOnly;
  if (!layout.GetBuffer()) {
    const int alignment =
        ComponentRef(FindChildByName(m_pVirtualDriver->GetInfoList(), "CaptureBufferAlignment")).readI();
    layout.AttachBuffer(std::make_unique<CVirtualBuffer>(alignment, 0));
  }
  m_pVirtualDriver->InstallBuffer(&layout, layout.GetPixelFormat(), data.aoiW, data.aoiH, 0, kMemoryModeHeap,
                                  kLayoutOnlyHeaderSize, 0, true);
  ApplyLinePadding(layout, data.paddingX);
  request->SetCurrentImageLayout(&layout);
  return CFuncObj::UpdateBufferLayout(request);
}

// ---------------------------------------------------------------------------------------------
// Image generation

void CVirtualDeviceFunc::GenerateImage(CProcHead* request) {
  CData& data = DataOf(request);
  TestImageParams params;
  params.testMode = data.testMode;
  params.channelBitDepth = data.channelBitDepth;
  params.gainDb = data.gain;
  params.barWidth = data.barWidth;
  params.bayerMosaicParity = data.bayerParity;
  params.width = data.aoiW;
  params.height = data.aoiH;
  params.paddingX = data.paddingX;
  params.raw = data.raw;
  params.imageFilePath = data.currentImageFile;
  params.lastFile = data.lastFile;
  params.aoiX = data.aoiX;
  params.aoiY = data.aoiY;
  params.aoiMode = data.aoiMode;
  const uint8_t deletionMode = m_pVirtualDriver->GetImageProcessingOptimization() == 1 ? 1 : 0;
  bool installed = false;
  CImageLayout2D* layout = &data.layout;
  // The first installation may swap in the application's buffer and locks it; later ones (a file that
  // failed, then the fallback pattern) only re-lay the same buffer out.
  const BufferInstaller install = [&](CImageLayout2D& target, int format, int w, int h) -> CImageLayout2D& {
    CImageLayout2D* installedLayout = &target;
    try {
      if (!installed) {
        m_pVirtualDriver->InstallBuffer(*request, installedLayout, format, w, h, deletionMode,
                                        kMemoryModeHeap, 0, 0);
        if (installedLayout != &target) installedLayout->SetAttributes(target.GetAttributes());
        installed = true;
      } else {
        m_pVirtualDriver->InstallBuffer(installedLayout, format, w, h, deletionMode, kMemoryModeHeap, 0, 0,
                                        false);
      }
    } catch (...) {
      layout = installedLayout;  // so a failed request releases what was locked for it
      installed = true;
      throw;
    }
    return *installedLayout;
  };
  if (data.testMode != tmImageDirectory) data.frameID = -1;
  const MemorySnapshot before = MemoryOf(*layout);
  try {
    if (!m_generator.Generate(params, layout, install, data.userData))
      throw EInternalError("the test mode " + std::to_string(data.testMode) + " produced no image");
  } catch (...) {
    request->SetCurrentImageLayout(layout);
    throw;
  }
  if (!installed) throw EInternalError("test mode " + std::to_string(data.testMode) + " is unknown");
  // The empty buffer is never written: memory it got just now (a new buffer, or a buffer that grew)
  // may hold anything the process had there before, so it starts as 0. Memory it had already keeps
  // what the device left in it.
  if (data.testMode == tmEmptyMonoBuffer && layout->GetDataPointer() && MemoryOf(*layout) != before)
    std::memset(layout->GetDataPointer(), 0, layout->GetDataSize());
  request->SetCurrentImageLayout(layout);
}

// ---------------------------------------------------------------------------------------------
// Pseudo methods

int64_t CVirtualDeviceFunc::PseudoMethodStub(HOBJ method, HOBJ, UParam* defaults, unsigned int defaultCount,
                                             UParam* params, unsigned int count) {
  auto* self = ObjectFromDefaults<CVirtualDeviceFunc>(defaults, defaultCount);
  if (!self) return -2111;
  if (count < 4 || !params) return -2108;
  try {
    const char* text = params[3].type == ptString && params[3].value.pStr ? params[3].value.pStr : "";
    char buffer[1024];
    std::snprintf(buffer, sizeof(buffer), "%d %lld %f %s", params[0].value.intVal,
                  static_cast<long long>(params[1].value.int64Val), params[2].value.doubleVal, text);
    // The buffer of the list the called method belongs to (a setting's copy, not the template's).
    ComponentRef(HOBJ((uint32_t(method) & 0xFFFF0000u) | kPseudoStringBufferSlot)).writeS(buffer);
    return 0;
  } catch (const Ezo& e) {
    if (LogMsgWriter* log = self->DeviceLog())
      log->writeError("%s: Exception: %s(%d)\n", "zo::CVirtualDeviceFunc::PseudoMethodStub",
                      e.message().c_str(), e.code());
    return -2124;
  }
}

int CVirtualDeviceFunc::PseudoSleep() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  return 0;
}

namespace {

int64_t PseudoSleepStub(HOBJ, HOBJ, UParam* defaults, unsigned int defaultCount, UParam*, unsigned int) {
  return ObjectHandlerCall<CVirtualDeviceFunc>(&CVirtualDeviceFunc::PseudoSleep, defaults, defaultCount);
}

}  // namespace

void CVirtualDeviceFunc::RegisterPseudoMethods(HOBJ pseudoFeatures) {
  const UParam self = ObjectHandlerParam(this);
  ComponentRef(pseudoFeatures)
      .registerMethod("PseudoMethod", "iiIfs", &CVirtualDeviceFunc::PseudoMethodStub, &self, 1,
                      cfReadAccess | cfWriteAccess, 13)
      .setDocString(
          "Calling this function will write the parameters passed to the function converted into their "
          "actual "
          "type and then back into a string to 'PseudoMethodStringBuffer'");
  ComponentRef(pseudoFeatures)
      .registerMethod("PseudoSleepMethod", "i", &PseudoSleepStub, &self, 1, cfReadAccess | cfWriteAccess, 15)
      .setDocString("Calling this function will simply block the calling thread for 2000 ms");
}

}  // namespace zo
