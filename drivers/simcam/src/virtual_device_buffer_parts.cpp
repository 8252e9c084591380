// zo::CVirtualDeviceFunc: the buffer parts of a request: the image, a static JPEG picture and a ramp.
#include <array>
#include <mutex>

#include "driver_framework/proc_head.h"
#include "driver_framework/request_lists.h"
#include "proc_head_virtual_device.h"
#include "static_jpeg.h"
#include "virtual_device_func.h"

namespace zo {

namespace {

// These two sizes set the table built in RampTable and the geometry reported by RampPart, so both
// change together.
constexpr int kRampWidth = 256;
constexpr int kRampHeight = 64;
constexpr int64_t kDataTypeJpeg = 1000;

// 0, 1, ..., 255 in each of the 64 lines. Built once for the process.
const uint8_t* RampTable() {
  // A function-local static is initialised once even when several threads arrive together, so no
  // lock is needed here. Index 300 lies in the second line and holds 300 % 256 = 44.
  static const std::array<uint8_t, kRampWidth* kRampHeight> table = [] {
    std::array<uint8_t, kRampWidth * kRampHeight> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(i % kRampWidth);
    return t;
  }();
  return table.data();
}

// The JPEG picture's size, read from the picture once and then kept.
bool JpegSize(int& width, int& height) {
  static std::mutex lock;  // the cached size
  static int cachedWidth = 0, cachedHeight = 0;
  std::lock_guard<std::mutex> guard(lock);
  // Two zeros mean that no size is known yet. A scan that leaves both at zero is therefore
  // repeated on the next call.
  if (cachedWidth == 0 && cachedHeight == 0)
    ScanJpegSize(StaticJpegData(), StaticJpegSize(), cachedWidth, cachedHeight);
  width = cachedWidth;
  height = cachedHeight;
  return width != 0 || height != 0;
}

// Address, size and geometry come from layout, but the Bayer parity is read from current, because
// the two differ when the caller describes the layout-only variant. A missing offset becomes 0 and
// a missing parity -1.
BufferPartDescription ImagePart(const CImageLayout2D& layout, int paddingX, const CImageLayout2D& current) {
  BufferPartDescription part;
  part.address = layout.GetDataPointer();
  part.dataSize = int64_t(layout.GetDataSize());
  part.dataType = bpdt2DImage;
  part.pixelFormat = layout.GetPixelFormat();
  part.width = layout.GetWidth();
  part.height = layout.GetHeight();
  int32_t value = 0;
  part.offsetX = layout.GetAttribute(kLayoutAttrOffsetX, value) ? value : 0;
  part.offsetY = layout.GetAttribute(kLayoutAttrOffsetY, value) ? value : 0;
  part.paddingX = paddingX;
  part.bayerMosaicParity = current.GetAttribute(kLayoutAttrBayerParity, value) ? value : -1;
  const int format = layout.GetPixelFormat();
  part.bytesPerPixel = CImageLayout2D::GetBytesPerPixel(format);
  part.channelCount = CImageLayout2D::GetChannelCount(format);
  // The lists are filled in step, so index c means the same channel in each of them. The bit depth
  // is asked for per format and is thus equal for all channels.
  for (int c = 0; c < part.channelCount; ++c) {
    part.channelDesc.push_back(CImageLayout2D::GetChannelDesc(format, c));
    part.linePitch.push_back(layout.GetLinePitch(c));
    part.channelBitDepth.push_back(CImageLayout2D::GetChannelBitDepth(format));
    part.pixelPitch.push_back(CImageLayout2D::GetPixelPitch(format, c));
    part.channelOffset.push_back(layout.GetChannelOffset(c));
  }
  return part;
}

BufferPartDescription JpegPart() {
  BufferPartDescription part;
  part.address = const_cast<uint8_t*>(StaticJpegData());
  part.dataSize = int64_t(StaticJpegSize());
  part.dataType = kDataTypeJpeg;
  int width = 0, height = 0;
  // The result is not checked: if no size is found, the part is described as 0 by 0.
  JpegSize(width, height);
  part.width = width;
  part.height = height;
  part.channelCount = 3;
  part.bytesPerPixel = 3;
  return part;
}

BufferPartDescription RampPart() {
  BufferPartDescription part;
  // The table is a const object shared by the whole process. The cast only fits the type of the
  // address field, and writing through it would be undefined behaviour.
  part.address = const_cast<uint8_t*>(RampTable());
  // One byte per pixel and no padding give 256 * 64 = 16384 bytes, which agrees with the line
  // pitch of 256 below.
  part.dataSize = kRampWidth * kRampHeight;
  part.dataType = bpdt2DImage;
  part.pixelFormat = ibpfMono8;
  part.width = kRampWidth;
  part.height = kRampHeight;
  part.bytesPerPixel = 1;
  part.channelCount = 1;
  part.channelDesc = {"Mono8"};
  part.channelOffset = {0};
  part.channelBitDepth = {8};
  part.pixelPitch = {1};
  part.linePitch = {kRampWidth};
  return part;
}

}  // namespace

void CVirtualDeviceFunc::UpdateBufferParts(CProcHead* request, bool layoutOnly) {
  CData& data = DataOf(request);
  const int count = data.bufferPartCount;
  // A negative count is treated as 0, since the conversion to unsigned would otherwise ask for a
  // huge list.
  request->ResizeBufferPartList(unsigned(count > 0 ? count : 0));
  if (count <= 0) {
    request->SetSelectedBufferPart(-1);
    return;
  }
  // The generator may have put the image into the application's layout: describe that one.
  const CImageLayout2D* current = request->GetImageLayout();
  const CImageLayout2D& layout = layoutOnly ? data.layoutOnly : (current ? *current : data.layout);
  request->UpdateBufferPartProperties(0, ImagePart(layout, data.paddingX, current ? *current : layout), true);
  request->SetSelectedBufferPart(0);
  // Parts 1 and 2 are set through the derived request type; another kind of request gets its image
  // part and nothing more. A count of 2 adds the JPEG picture, and 3 adds the ramp as well.
  auto* parts = dynamic_cast<ProcHeadVirtualDevice*>(request);
  if (!parts) return;
  if (count >= 2) parts->SetBufferPart(1, JpegPart());
  if (count >= 3) parts->SetBufferPart(2, RampPart());
}

}  // namespace zo
