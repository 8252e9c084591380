// Pixel-format conversion filter: packing into Mono12Packed_V1/_V2 and the chains that lead there.
#include "filters/flt_format_convert.h"
#include "flt_format_convert_support.h"

namespace zo {

using namespace fc;

namespace {

// Channel orders for the grey conversion: RGB sources are passed kReverse and BGR888 is passed
// kKeep.
const int kReverse[3] = {2, 1, 0};
const int kKeep[3] = {0, 1, 2};

// Each writer changes only the bits of pixel n in the byte it shares with its neighbour.
void WriteMono12Packed_V1Sample(std::uint8_t* stream, std::int64_t n, std::uint16_t sample) {
  // Two pixels share three bytes, so pixel 5 belongs to pair 2, which starts at byte 6.
  std::uint8_t* p = stream + 3 * (n / 2);
  // Bits above the twelfth are dropped, not clamped, so samples must already be scaled to 12 bits.
  const unsigned v = sample & 0xFFFu;
  if (n & 1) {
    p[1] = std::uint8_t((p[1] & 0x0F) | ((v & 0x0F) << 4));
    p[2] = std::uint8_t(v >> 4);
  } else {
    // The even pixel puts its low 8 bits first and its high 4 bits in the low half of the shared
    // byte. The pair 0xABC, 0x123 is stored as BC 3A 12.
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t((p[1] & 0xF0) | (v >> 8));
  }
}

// Differs from the V1 writer only for the even pixel, whose high 8 bits come first and whose low 4
// bits go to the shared byte. The pair 0xABC, 0x123 is stored as AB 3C 12.
void WriteMono12Packed_V2Sample(std::uint8_t* stream, std::int64_t n, std::uint16_t sample) {
  std::uint8_t* p = stream + 3 * (n / 2);
  const unsigned v = sample & 0xFFFu;
  if (n & 1) {
    p[1] = std::uint8_t((p[1] & 0x0F) | ((v & 0x0F) << 4));
    p[2] = std::uint8_t(v >> 4);
  } else {
    p[0] = std::uint8_t(v >> 4);
    p[1] = std::uint8_t((p[1] & 0xF0) | (v & 0x0F));
  }
}

using SampleWriter = void (*)(std::uint8_t*, std::int64_t, std::uint16_t);

// The line that holds the first pixel of a pair writes the whole pair, also when its second pixel
// begins the next line, so no byte of the stream is written by two threads.
void Mono12ToMono12Packed(CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
                          SampleWriter writer) {
  RequireBuffers(Name("Mono12ToMono12Packed"), source, destination);
  // Comes after the buffer check, so missing buffers are reported even for an empty image.
  if (width <= 0 || height <= 0) return;
  // The output is one continuous stream without padding between lines; the destination's pitch
  // plays no part.
  std::uint8_t* stream = Data(destination);
  const std::int64_t w = width;
  const std::int64_t total = w * height;
  // Finds line and column from the running pixel number, because the second pixel of a pair may
  // lie in the line after y.
  auto sample = [&](std::int64_t n) { return LineAs<const std::uint16_t>(source, int(n / w))[n % w]; };
  ForLines(width, height, [&](int y) {
    const std::int64_t begin = y * w;
    for (std::int64_t n = begin + (begin & 1); n < begin + w; n += 2) {
      writer(stream, n, sample(n));
      // With an odd number of pixels the last one has no partner. Its shared byte is then half
      // written, and the upper four bits keep what the destination held.
      if (n + 1 < total) writer(stream, n + 1, sample(n + 1));
    }
  });
}

}  // namespace

void CFltFormatConvert::PackToMono12Packed_V1(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
  Mono12ToMono12Packed(source, destination, width, height, &WriteMono12Packed_V1Sample);
  // The label is set after the samples are packed, and on the destination only.
  Relabel(destination, ibpfMono12Packed_V1);
}

void CFltFormatConvert::PackToMono12Packed_V2(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                              int height) {
  Mono12ToMono12Packed(source, destination, width, height, &WriteMono12Packed_V2Sample);
  Relabel(destination, ibpfMono12Packed_V2);
}

void CFltFormatConvert::HandleMono12PackedConversions(DriverServices* driver, CImageLayout2D& source,
                                                      int sourceFormat, PackRoutine unpack) {
  const int f = m_outputFormat;
  // Equal formats return at once, without touching Out().
  if (f == sourceFormat) return;
  if (f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16) {
    // These targets have 2 bytes per sample, so the output itself can hold the unpacked 12-bit
    // image. It is then passed on as the source of the remaining step, which saves a scratch
    // layout.
    unpack(source, Out(), m_regionWidth, m_regionHeight);
    return Handle2ByteMonoConversions(driver, Out());
  }
  // The second scratch layout: the mono dispatcher uses the first for its own steps.
  ScratchScope s2(driver, Scratch(1), ibpfMono12, source.GetWidth(), source.GetHeight());
  unpack(source, *s2, m_regionWidth, m_regionHeight);
  Handle2ByteMonoConversions(driver, *s2);
}

void CFltFormatConvert::Mono8ToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                            PackRoutine pack) {
  ScratchScope s1(driver, Scratch(0), ibpfMono12, source.GetWidth(), source.GetHeight());
  // Shift 4 scales 8 bits to 12, so 255 becomes 4080.
  Mono8ToMono16(source, *s1, source.GetWidth(), source.GetHeight(), 4);
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::Mono16ToMono12Packed(CImageLayout2D& source, PackRoutine pack) {
  // The writers keep only the low 12 bits, so other depths must be scaled first: a 16-bit 0xABCD
  // would be stored as 0xBCD without the shift, and as 0xABC with it.
  if (Depth(source) != 12) Shift(source, 1, 12, ibpfMono12);
  pack(source, Out(), m_regionWidth, m_regionHeight);
}

// --- colour and YUV sources

void CFltFormatConvert::ConvertViaMono8ToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                      MonoStep toMono8, PackRoutine pack) {
  // The common chain for sources whose grey step takes just a source and a destination: grey in 8
  // bits, widening to 12 bits, then packing. Both scratch layouts are in use at the same time, so
  // they need different slots.
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
  (this->*toMono8)(source, *s1);
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  Mono8ToMono16(*s1, *s2, w, h, 4);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::RGB888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                   PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
  // This grey step also needs the driver and a channel order, so it does not fit the MonoStep call
  // and the chain is written out here.
  RGBPackedToMonoNoAlpha(source, *s1, driver, kReverse);
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  Mono8ToMono16(*s1, *s2, w, h, 4);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::BGR888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                   PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
  // The same chain as for RGB888, with kKeep because the channels are stored in the opposite
  // order.
  RGBPackedToMonoNoAlpha(source, *s1, driver, kKeep);
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  Mono8ToMono16(*s1, *s2, w, h, 4);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::RGBx888PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                    PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
  RGBx888PackedToMono8(source, *s1);
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  Mono8ToMono16(*s1, *s2, w, h, 4);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::RGBx888PlanarToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                    PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  // Here the grey image takes slot 1, since slot 0 is needed twice: for the packed colour image
  // and later for the 12-bit one. The inner block ends the first use before the second begins, so
  // the grey image must be declared outside it.
  ScratchScope s2(driver, Scratch(1), ibpfMono8, w, h);
  {
    ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
    RGBx888PlanarToRGB888Packed(source, *s1);
    RGBPackedToMonoNoAlpha(*s1, *s2, driver, kReverse);
  }
  ScratchScope s1(driver, Scratch(0), ibpfMono12, w, h);
  Mono8ToMono16(*s2, *s1, w, h, unsigned(12 - 8));
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::RGB16PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                  PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  RGBPackedToMonoNoAlpha(source, *s2, driver, kReverse);
  // The grey samples still have the source's depth although the scratch layout is labelled Mono12,
  // so the shift is worked out from the source. A depth of 10 gives 2, and 16 gives -4, which
  // turns 65535 into 4095.
  if (Depth(source) != 12) Mono16ToMono16(*s2, w, h, 12 - Depth(source), ibpfMono12);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::BGR101010Packed_V2ToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                         PackRoutine pack) {
  // The grey image goes to a scratch layout, so a failing step leaves the source as it came.
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s2(driver, Scratch(1), ibpfRGB101010Packed, w, h);
  UnpackBGR101010Packed_V2(source, *s2, m_regionWidth, m_regionHeight, kReverse);
  ScratchScope s1(driver, Scratch(0), ibpfMono12, w, h);
  RGBPackedToMonoNoAlpha(*s2, *s1, driver, kReverse);
  // From 10 to 12 bits, in place: 1023 becomes 4092.
  Mono16ToMono16(*s1, w, h, 2, ibpfMono12);
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::YUV444PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                   const int order[3], PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
  // Only the first entry of order is used, the place of luma; the grey image is the luma channel
  // and chroma is ignored.
  YUV444PackedToMono(source, *s1, order[0]);
  ScratchScope s2(driver, Scratch(1), ibpfMono12, w, h);
  Mono8ToMono16(*s1, *s2, w, h, 4);
  pack(*s2, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::YUV444_10PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                      const int order[3], PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono10, w, h);
  YUV444PackedToMono(source, *s1, order[0]);
  // Scales and relabels the scratch layout in place, so the 10-bit image becomes the 12-bit one
  // and no second slot is needed.
  Mono16ToMono16(*s1, w, h, 2, ibpfMono12);
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::YUV422_10PackedToMono12Packed(DriverServices* driver, CImageLayout2D& source,
                                                      PackRoutine pack) {
  const int w = source.GetWidth(), h = source.GetHeight();
  ScratchScope s1(driver, Scratch(0), ibpfMono10, w, h);
  // Luma is taken at its 10-bit depth, which avoids the loss of two bits that a detour through
  // Mono8 would bring.
  YUV422PackedToMono(source, *s1);
  Mono16ToMono16(*s1, w, h, 2, ibpfMono12);
  pack(*s1, Out(), m_regionWidth, m_regionHeight);
}

}  // namespace zo
