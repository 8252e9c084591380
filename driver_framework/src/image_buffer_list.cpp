// The request's "Image" list: template, pixel-format property and the description keeper.
#include "driver_framework/image_buffer_list.h"

#include <algorithm>
#include <iterator>

#include "driver_framework/image_layout_2d.h"
#include "prop_access.h"
#include "support/access_layer.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

using detail::EntryAt;
using detail::RegisterInt;
using detail::RegisterPointer;
using detail::RegisterString;

namespace {

constexpr int kReadOnly = cfReadAccess | cfFixedSize;
constexpr int kChannelList = kReadOnly | cfShouldBeDisplayedAsList;

// Change-mask bits.
constexpr uint32_t kData = 0x2, kSize = 0x4, kFooter = 0x8, kFooterSize = 0x10, kWidthTotal = 0x20,
                   kHeightTotal = 0x40, kWidth = 0x80, kHeight = 0x100, kOffsetX = 0x200, kOffsetY = 0x400,
                   kPixelFormat = 0x800, kBytesPerPixel = 0x1000, kBayerParity = 0x2000, kChannelCount = 0x4000,
                   kChannelDesc = 0x8000, kPixelPitch = 0x10000, kLinePitch = 0x20000, kBitDepth = 0x40000,
                   kChannelOffset = 0x80000;
constexpr uint32_t kAllChannelBits = kChannelCount | kChannelDesc | kPixelPitch | kLinePitch | kBitDepth |
                                     kChannelOffset;

// Dictionary order of "PixelFormat".
constexpr int kPixelFormatOrder[] = {
    ibpfRaw,           ibpfMono8,           ibpfMono10,
    ibpfMono12,        ibpfMono12Packed_V1, ibpfMono12Packed_V2,
    ibpfMono14,        ibpfMono16,          ibpfMono32,
    ibpfBGR888Packed,  ibpfBGR101010Packed_V2, ibpfRGB888Packed,
    ibpfRGB101010Packed, ibpfRGB121212Packed, ibpfRGB141414Packed,
    ibpfRGB161616Packed, ibpfRGBx888Packed,  ibpfRGB888Planar,
    ibpfRGBx888Planar, ibpfYUV411_UYYVYY_Packed, ibpfYUV422Packed,
    ibpfYUV422_UYVYPacked, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed,
    ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed, ibpfYUV444Packed,
    ibpfYUV444_10Packed, ibpfYUV422Planar,   ibpfYUV444Planar};

// Position of each bound part entry in a "BufferPart" list.
constexpr unsigned int kPartPositions[] = {0, 1, 3, 4, 5, 6, 7, 8, 10, 9, 15, 11, 12, 16, 14, 13};

void AddDict(HOBJ property, const char* text, int64_t value) { detail::AddTranslationEntry(property, text, value); }

void RegisterImageBufferEntries(HOBJ l) {
  auto vis = [](HOBJ h, int visibility) { ComponentRef(h).setVisibility(visibility); };
  const HOBJ mode = RegisterInt(l, "MemoryMode", kReadOnly, rimmAuto, "The memory mode this request is configured for",
                                ibeMemoryMode);
  AddDict(mode, "Auto", rimmAuto);
  AddDict(mode, "User", rimmUser);
  detail::WriteInteger(mode, rimmAuto);
  vis(mode, cvGuru);
  RegisterPointer(l, "Data", kReadOnly, "The address of the first byte of captured data in memory", ibeData);
  RegisterInt(l, "Size", kReadOnly, 0, "The size of the captured image(in bytes)", ibeSize);
  RegisterPointer(l, "Footer", kReadOnly, "The base address of the image footer(0 if there is no footer)", ibeFooter);
  RegisterInt(l, "FooterSize", kReadOnly, 0, "The size of the image footer(in bytes)(0 if there is no footer)",
              ibeFooterSize);
  vis(RegisterInt(l, "WidthTotal", kReadOnly, 0,
                  "If this buffer is part of a larger image, this property will contain the full image width",
                  ibeWidthTotal),
      cvExpert);
  vis(RegisterInt(l, "HeightTotal", kReadOnly, 0,
                  "If this buffer is part of a larger image, this property will contain the full image height",
                  ibeHeightTotal),
      cvExpert);
  RegisterInt(l, "Width", kReadOnly, 0, "The width of the image(in pixel)", ibeWidth);
  RegisterInt(l, "Height", kReadOnly, 0, "The height of the image(in pixel)", ibeHeight);
  RegisterInt(l, "OffsetX", kReadOnly, 0, "The horizontal offset from the origin to the AOI(in pixel)", ibeOffsetX);
  RegisterInt(l, "OffsetY", kReadOnly, 0, "The vertical offset from the origin to the AOI(in pixel)", ibeOffsetY);
  CreatePixelFormatProperty(l, ibePixelFormat);
  vis(RegisterInt(l, "BytesPerPixel", kReadOnly, 0, "The size of a single pixel(in bytes)", ibeBytesPerPixel),
      cvExpert);
  const HOBJ parity = RegisterInt(l, "BayerMosaicParity", kReadOnly, -1,
                                  "The type of color filter that is applied to the image", ibeBayerMosaicParity);
  AddBayerParityDictionary(parity);
  detail::WriteInteger(parity, -1);
  vis(parity, cvExpert);
  RegisterInt(l, "ChannelCount", kReadOnly, 1, "The number of channels of the image", ibeChannelCount);
  RegisterString(l, "ChannelDesc", kChannelList, "", "A string describing each channel of the image", ibeChannelDesc);
  RegisterInt(l, "PixelPitch", kChannelList, 0, "The distance between two consecutive pixels of the image(in bytes)",
              ibePixelPitch);
  RegisterInt(l, "LinePitch", kChannelList, 0, "The distance between two consecutive lines of the image(in bytes)",
              ibeLinePitch);
  RegisterInt(l, "ChannelBitDepth", kChannelList, 0,
              "The amount of bits occupied by each pixel in a channel(in bits)", ibeChannelBitDepth);
  RegisterInt(l, "ChannelOffset", kChannelList, 0,
              "The offset of a channel relative to the first byte of the first channel of the image(in bytes)",
              ibeChannelOffset);
}

}  // namespace

HOBJ CreatePixelFormatProperty(HOBJ list, int position) {
  const HOBJ p = RegisterInt(list, "PixelFormat", kReadOnly, ibpfRaw, "The pixel format of this buffer", position);
  for (int format : kPixelFormatOrder) AddDict(p, CImageLayout2D::GetPixelFormatAsString_Stripped(format), format);
  detail::WriteInteger(p, ibpfRaw);
  return p;
}

void AddBayerParityDictionary(HOBJ property) {
  AddDict(property, "Undefined", -1);
  AddDict(property, "Green-red", 0);
  AddDict(property, "Red-green", 1);
  AddDict(property, "Blue-green", 2);
  AddDict(property, "Green-blue", 3);
}

HOBJ CreateImageBufferList(HOBJ parent) {
  ComponentRef list = ComponentRef(parent).createList("ImageBuffer", 0, cfReadAccess);
  try {
    list.setDocString("The list contains features describing the captured image data");
    RegisterImageBufferEntries(list.handle());
  } catch (...) {
    list.deleteListIfValid();
    throw;
  }
  return list.handle();
}

// ---------------------------------------------------------------------------------------------
// CImageBuffer

CImageBuffer::CImageBuffer(HOBJ templateList, HOBJ requestList, const std::string& name, LogMsgWriter* log,
                           int position)
    : m_log(log) {
  std::fill(std::begin(m_entries), std::end(m_entries), ComponentRef::kNoObject);
  std::fill(std::begin(m_partEntries), std::end(m_partEntries), ComponentRef::kNoObject);
  m_hList = ComponentRef(requestList).cloneList(ComponentRef(templateList), name, position).handle();
  for (unsigned int i = 0; i < ibeEntryCount; ++i) m_entries[i] = EntryAt(m_hList, i);
}

CImageBuffer::~CImageBuffer() = default;

void CImageBuffer::SetImageLayout(CImageLayout2D* layout) {
  m_pLayout = layout;
  if (!layout) return;
  RefreshBasics(*layout);
  RefreshChannels(*layout);
  int32_t parity = -1;
  if (!layout->GetAttribute(kLayoutAttrBayerParity, parity)) parity = -1;
  Store(m_bayerParity, parity, kBayerParity);
}

void CImageBuffer::RefreshBasics(const CImageLayout2D& layout) {
  const CBuffer* buffer = layout.GetBuffer();
  if (buffer) Store(m_data, buffer->GetBufferPointer(), kData);
  Store(m_size, int64_t(layout.GetDataSize()), kSize);
  void* footer = nullptr;
  if (buffer && buffer->GetBufferPointer()) footer = static_cast<char*>(buffer->GetBufferPointer()) + layout.GetDataSize();
  Store(m_footer, footer, kFooter);
  Store(m_footerSize, int64_t(layout.GetFooterSize()), kFooterSize);
  int32_t value = 0;
  Store(m_offsetX, layout.GetAttribute(kLayoutAttrOffsetX, value) ? value : 0, kOffsetX);
  Store(m_offsetY, layout.GetAttribute(kLayoutAttrOffsetY, value) ? value : 0, kOffsetY);
  Store(m_width, layout.GetWidth(), kWidth);
  Store(m_height, layout.GetHeight(), kHeight);
  Store(m_widthTotal, layout.GetAttribute(kLayoutAttrTotalWidth, value) ? value : layout.GetWidth(), kWidthTotal);
  Store(m_heightTotal, layout.GetAttribute(kLayoutAttrTotalHeight, value) ? value : layout.GetHeight(),
        kHeightTotal);
}

void CImageBuffer::RefreshChannels(const CImageLayout2D& layout) {
  const int format = layout.GetPixelFormat();
  const int32_t count = std::min(CImageLayout2D::GetChannelCount(format), kMaxChannels);
  if (count != m_channelCount) {
    m_channelCount = count;
    m_changeMask |= kAllChannelBits;
  }
  Store(m_pixelFormat, int32_t(format), kPixelFormat);
  Store(m_bytesPerPixel, int32_t(layout.GetBytesPerPixelOfLayout()), kBytesPerPixel);
  for (int i = 0; i < count; ++i) {
    Channel& c = m_channels[i];
    Store(c.linePitch, int32_t(layout.GetLinePitch(i)), kLinePitch);
    Store(c.description, CImageLayout2D::GetChannelDesc(format, i), kChannelDesc);
    Store(c.offset, int32_t(layout.GetChannelOffset(i)), kChannelOffset);
    Store(c.bitDepth, int32_t(layout.GetChannelBitDepthOfLayout(i)), kBitDepth);
    Store(c.pixelPitch, int32_t(CImageLayout2D::GetPixelPitch(format, i)), kPixelPitch);
  }
}

CImageLayout2D* CImageBuffer::DetachLayout() {
  CImageLayout2D* layout = m_pLayout;
  m_pLayout = nullptr;
  return layout;
}

void CImageBuffer::ResetCaches() {
  const bool userMemory = ComponentRef(m_entries[ibeMemoryMode]).readI() == rimmUser;
  if (!userMemory) {
    Store(m_data, static_cast<void*>(nullptr), kData);
    Store(m_size, int64_t(0), kSize);
  }
  Store(m_footer, static_cast<void*>(nullptr), kFooter);
  Store(m_footerSize, int64_t(0), kFooterSize);
  Store(m_offsetX, 0, kOffsetX);
  Store(m_offsetY, 0, kOffsetY);
  Store(m_width, 0, kWidth);
  Store(m_height, 0, kHeight);
  Store(m_widthTotal, 0, kWidthTotal);
  Store(m_heightTotal, 0, kHeightTotal);
  Store(m_pixelFormat, 0, kPixelFormat);
  Store(m_bytesPerPixel, 0, kBytesPerPixel);
  Store(m_channelCount, 1, kAllChannelBits);
  Channel& c = m_channels[0];
  Store(c.pixelPitch, 0, kPixelPitch);
  Store(c.linePitch, 0, kLinePitch);
  Store(c.offset, 0, kChannelOffset);
  Store(c.bitDepth, 0, kBitDepth);
  Store(c.description, std::string(), kChannelDesc);
  Store(m_bayerParity, -1, kBayerParity);
}

void CImageBuffer::UpdateProps(HOBJ selectedPart) {
  if (!m_pLayout) ResetCaches();
  try {
    if (selectedPart != m_hPart) BindPart(selectedPart);
    if (m_hPart != ComponentRef::kNoObject && detail::IsLive(m_hPart)) WritePart();
    WriteImageEntries();
  } catch (const Ezo& e) {
    if (m_log) {
      m_log->writeError("%s: ERROR!!! Writing image buffer properties failed(%s/%d)\n", "zo::CImageBuffer::UpdateProps",
                        e.message().c_str(), e.code());
    }
    return;
  }
  m_changeMask = 0;
}

void CImageBuffer::BindPart(HOBJ part) {
  m_hPart = part;
  const bool valid = part != ComponentRef::kNoObject && detail::IsLive(part);
  for (unsigned int i = 0; i < peCount; ++i) {
    m_partEntries[i] = valid ? EntryAt(part, kPartPositions[i]) : ComponentRef::kNoObject;
  }
}

void CImageBuffer::WritePart() {
  auto entry = [this](PartEntry e) { return ComponentRef(m_partEntries[e]); };
  entry(pePixelFormat).writeI(m_pixelFormat);
  detail::WritePointer(m_partEntries[peAddress], m_data);
  entry(peDataSize).writeI64(m_size);
  entry(peOffsetX).writeI64(m_offsetX);
  entry(peOffsetY).writeI64(m_offsetY);
  entry(peWidth).writeI64(m_width);
  entry(peHeight).writeI64(m_height);
  entry(peBytesPerPixel).writeI64(m_bytesPerPixel);
  entry(peChannelCount).writeI64(m_channelCount);
  for (PartEntry e : {pePixelPitch, peLinePitch, peChannelOffset, peChannelBitDepth, peChannelDesc}) {
    detail::SetValueCount(m_partEntries[e], unsigned(m_channelCount));
  }
  for (int i = 0; i < m_channelCount; ++i) {
    const Channel& c = m_channels[i];
    entry(pePixelPitch).writeI64(c.pixelPitch, i);
    entry(peLinePitch).writeI64(c.linePitch, i);
    entry(peChannelOffset).writeI64(c.offset, i);
    entry(peChannelBitDepth).writeI64(c.bitDepth, i);
    entry(peChannelDesc).writeS(c.description, i);
  }
  entry(peBayerMosaicParity).writeI64(m_bayerParity);
}

void CImageBuffer::WriteImageEntries() {
  auto entry = [this](TImageBufferEntry e) { return ComponentRef(m_entries[e]); };
  const uint32_t m = m_changeMask;
  if (m & kPixelFormat) entry(ibePixelFormat).writeI(m_pixelFormat);
  if (m & kData) detail::WritePointer(m_entries[ibeData], m_data);
  if (m & kSize) entry(ibeSize).writeI(int32_t(m_size));
  if (m & kFooter) detail::WritePointer(m_entries[ibeFooter], m_footer);
  if (m & kFooterSize) entry(ibeFooterSize).writeI(int32_t(m_footerSize));
  if (m & kOffsetX) entry(ibeOffsetX).writeI(m_offsetX);
  if (m & kOffsetY) entry(ibeOffsetY).writeI(m_offsetY);
  if (m & kWidth) entry(ibeWidth).writeI(m_width);
  if (m & kHeight) entry(ibeHeight).writeI(m_height);
  if (m & kWidthTotal) entry(ibeWidthTotal).writeI(m_widthTotal);
  if (m & kHeightTotal) entry(ibeHeightTotal).writeI(m_heightTotal);
  if (m & kBytesPerPixel) entry(ibeBytesPerPixel).writeI(m_bytesPerPixel);
  WriteChannelEntries();
  if (m & kBayerParity) entry(ibeBayerMosaicParity).writeI(m_bayerParity);
}

void CImageBuffer::WriteChannelEntries() {
  auto entry = [this](TImageBufferEntry e) { return ComponentRef(m_entries[e]); };
  const uint32_t m = m_changeMask;
  if (m & kChannelCount) {
    entry(ibeChannelCount).writeI(m_channelCount);
    for (TImageBufferEntry e : {ibeChannelDesc, ibePixelPitch, ibeLinePitch, ibeChannelBitDepth, ibeChannelOffset}) {
      detail::SetValueCount(m_entries[e], unsigned(m_channelCount));
    }
  }
  for (int i = 0; i < m_channelCount; ++i) {
    const Channel& c = m_channels[i];
    if (m & kPixelPitch) entry(ibePixelPitch).writeI(c.pixelPitch, i);
    if (m & kLinePitch) entry(ibeLinePitch).writeI(c.linePitch, i);
    if (m & kChannelOffset) entry(ibeChannelOffset).writeI(c.offset, i);
    if (m & kBitDepth) entry(ibeChannelBitDepth).writeI(c.bitDepth, i);
    if (m & kChannelDesc) entry(ibeChannelDesc).writeS(c.description, i);
  }
}

void CImageBuffer::SetUserBufferEntriesWritable(bool writable) {
  for (TImageBufferEntry e : {ibeMemoryMode, ibeData, ibeSize}) ComponentRef(m_entries[e]).setFlag(writable, cfWriteAccess);
}

void CImageBuffer::SetListInvisible(bool invisible) { ComponentRef(m_hList).setFlag(invisible, cfInvisible); }

void CImageBuffer::SetChannelDescription(const std::string& text, int channel) {
  if (channel < 0 || channel >= kMaxChannels) return;
  Store(m_channels[channel].description, text, kChannelDesc);
}

}  // namespace zo
