// Pixel-format conversion filter: RGB and BGR sources, BGR101010Packed_V2 and their tables.
#include <cmath>
#include <vector>

#include "filters/flt_format_convert.h"
#include "flt_format_convert_support.h"
#include "platform/ipp/color.h"
#include "platform/ipp/color_order.h"
#include "platform/ipp/copy.h"

namespace zo {

using namespace fc;
namespace ipp = platform::ipp;

namespace {

// Each table is its own inverse, so the same one can serve as a read order when packing and as a
// write position when unpacking. kReverse goes with RGB888Packed, whose bytes lie B, G, R in
// memory; kKeep goes with BGR888Packed, whose bytes lie R, G, B, the order the IPP colour calls
// expect by default.
const int kReverse[3] = {2, 1, 0};
const int kKeep[3] = {0, 1, 2};
// Exchanges the first two channels, so a Y, U, V result is written as U, Y, V.
const int kUYV[3] = {1, 0, 2};

std::uint8_t* Plane(const CImageLayout2D& layout, int channel) { return Line(layout, 0, channel); }

// RGB to YUV 4:4:4 with the channels of source and result in the given orders.
void ToYUV444(const std::string& routine, const CImageLayout2D& source, CImageLayout2D& destination,
              ipp::Size roi, const int* sourceOrder, const int* resultOrder) {
  // Both orders are applied within the one call, so neither the source nor the result needs a
  // separate swap pass. An RGB888Packed source passes kReverse and a BGR888Packed source kKeep,
  // while the result order chooses between YUV and UYV.
  CheckStatus(routine,
              ipp::RGBToYUV_8u_C3R(Data(source), Pitch(source), Data(destination), Pitch(destination), roi,
                                   sourceOrder, resultOrder),
              "ippiRGBToYUV_8u_C3R");
}

// These depths are reached by computing 8-bit grey first and widening it afterwards.
bool IsDeepMono(int f) { return f == ibpfMono10 || f == ibpfMono12 || f == ibpfMono14 || f == ibpfMono16; }
// The packed colour formats whose samples each take a 16-bit word, whatever their nominal depth.
bool IsRGB16(int f) {
  return f == ibpfRGB101010Packed || f == ibpfRGB121212Packed || f == ibpfRGB141414Packed ||
         f == ibpfRGB161616Packed;
}

}  // namespace

// --- colour to grey

void CFltFormatConvert::RGBPackedToMonoNoAlpha(CImageLayout2D& source, CImageLayout2D& destination,
                                               DriverServices* /*driver*/, const int order[3]) {
  const std::string routine = Name("RGBPackedToMonoNoAlpha");
  const ipp::Size roi{m_regionWidth, m_regionHeight};
  // Every depth other than 8 is read and written as 16-bit samples, so source and destination must
  // both store their samples in two bytes in that case. The order argument tells the call where
  // red, green and blue lie, because the three carry different weights in the grey value.
  if (Depth(source) == 8) {
    CheckStatus(routine,
                ipp::RGBToGray_8u_C3C1R(Data(source), Pitch(source), Data(destination), Pitch(destination), roi,
                                        order),
                "ippiRGBToGray_8u_C3C1R");
    return;
  }
  CheckStatus(routine,
              ipp::RGBToGray_16u_C3C1R(reinterpret_cast<const std::uint16_t*>(Data(source)), Pitch(source),
                                       reinterpret_cast<std::uint16_t*>(Data(destination)), Pitch(destination),
                                       roi, order),
              "ippiRGBToGray_16u_C3C1R");
}

void CFltFormatConvert::RGBx888PackedToMono8(CImageLayout2D& source, CImageLayout2D& destination) {
  // AC4 in the IPP name means four channels with the fourth ignored, so the padding byte of each
  // pixel does not affect the grey value.
  CheckStatus(Name("RGBx888PackedToMono8"),
              ipp::RGBToGray_8u_AC4C1R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                       {m_regionWidth, m_regionHeight}, kReverse),
              "ippiRGBToGray_8u_AC4C1R");
}

// --- reordering and copies

void CFltFormatConvert::RGB888PackedToBGR888Packed(CImageLayout2D& layout) {
  const int w = m_regionWidth;
  // The swap works in place on chunks of whole lines. Each call gets its first line and line count
  // and touches no other lines, so the chunks don't depend on one another.
  auto swapAll = [&layout, w](int height) {
    ForChunks(Name("RGB888PackedToBGR888Packed"), "ippiSwapChannels_8u_C3IR", w, height,
              [&](int first, int lines) {
                return ipp::SwapChannels_8u_C3IR(Line(layout, first), Pitch(layout), {w, lines}, kReverse);
              });
  };
  swapAll(m_regionHeight);
  const int h = m_regionHeight;
  // Swapping the outer channels twice gives back the original order, so the action handed over
  // here undoes the swap above. It holds its own copies of width and height but only a reference
  // to the layout, which must therefore still exist when the action runs.
  NoteSourceChange(layout, [swapAll, h] { swapAll(h); });
}

void CFltFormatConvert::RGB888PackedToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // The three colour bytes keep their order. An AC4 destination has its fourth byte left alone, so
  // the padding keeps whatever it held before.
  CheckStatus(Name("RGB888PackedToRGBx888Packed"),
              ipp::Copy_8u_C3AC4R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                  {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_C3AC4R");
}

void CFltFormatConvert::RGBx888PackedToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  CheckStatus(Name("RGBx888PackedToRGB888Packed"),
              ipp::Copy_8u_AC4C3R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                  {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_AC4C3R");
}

void CFltFormatConvert::RGB888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  // The source bytes come as B, G, R, so the first goes to plane 2 and the third to plane 0, which
  // makes the planes R, G, B. One pitch is passed for all three planes, so they must share it.
  std::uint8_t* const planes[3] = {Plane(destination, 2), Plane(destination, 1), Plane(destination, 0)};
  CheckStatus(Name("RGB888PackedToRGBx888Planar"),
              ipp::Copy_8u_C3P3R(Data(source), Pitch(source), planes, Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_C3P3R");
}

void CFltFormatConvert::BGR888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  // The source bytes already come as R, G, B, so they map straight onto planes 0, 1 and 2.
  std::uint8_t* const planes[3] = {Plane(destination, 0), Plane(destination, 1), Plane(destination, 2)};
  CheckStatus(Name("BGR888PackedToRGBx888Planar"),
              ipp::Copy_8u_C3P3R(Data(source), Pitch(source), planes, Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_C3P3R");
}

void CFltFormatConvert::RGBx888PackedToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  // The fourth bytes go to the fourth plane an RGBx888Planar buffer reserves, never into a colour plane.
  const int pitch = Pitch(destination);
  // The four-channel split writes to four addresses, so a target for the padding bytes has to
  // exist even when the destination has no room for them. The vector is declared at this level
  // because it must live until the copy has finished.
  std::vector<std::uint8_t> sink;
  std::uint8_t* fourth = nullptr;
  // With a pitch of 100 and 10 lines, four planes need 4000 bytes. A 3000-byte buffer fails this
  // test and the sink is used; in a 4000-byte buffer with plane 2 at offset 2000, the fourth plane
  // starts at 3000.
  if (destination.GetPixelFormat() == ibpfRGBx888Planar &&
      destination.GetDataSize() >= size_t(4) * size_t(pitch) * size_t(m_regionHeight) && Data(destination))
    fourth = Data(destination) + destination.GetChannelOffset(2) + std::ptrdiff_t(pitch) * m_regionHeight;
  // The size test alone doesn't prove that the block fits, because plane 2 may start later than
  // tightly packed planes would. At offset 2100 in the example above, the fourth block would end
  // at 4100, past the 4000 bytes, so the sink takes over.
  if (!fourth ||
      fourth + std::ptrdiff_t(pitch) * m_regionHeight > Data(destination) + destination.GetDataSize()) {
    // The sink uses the destination's pitch because the copy applies a single pitch to all four
    // planes.
    sink.resize(size_t(pitch) * size_t(m_regionHeight));
    fourth = sink.data();
  }
  std::uint8_t* const planes[4] = {Plane(destination, 2), Plane(destination, 1), Plane(destination, 0),
                                   fourth};
  CheckStatus(Name("RGBx888PackedToRGBx888Planar"),
              ipp::Copy_8u_C4P4R(Data(source), Pitch(source), planes, pitch, {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_C4P4R");
}

void CFltFormatConvert::RGBx888PlanarToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::uint8_t* const planes[3] = {Plane(source, 2), Plane(source, 1), Plane(source, 0)};
  CheckStatus(Name("RGBx888PlanarToRGB888Packed"),
              ipp::Copy_8u_P3C3R(planes, Pitch(source), Data(destination), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_P3C3R");
}

void CFltFormatConvert::RGBx888PlanarToBGR888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::uint8_t* const planes[3] = {Plane(source, 0), Plane(source, 1), Plane(source, 2)};
  CheckStatus(Name("RGBx888PlanarToBGR888Packed"),
              ipp::Copy_8u_P3C3R(planes, Pitch(source), Data(destination), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_P3C3R");
}

void CFltFormatConvert::RGBx888PlanarToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // The four-plane call needs a fourth input, so plane 0 is passed twice and the padding byte
  // repeats red. A pixel with R 10, G 20 and B 30 is stored as 30, 20, 10, 10.
  const std::uint8_t* const planes[4] = {Plane(source, 2), Plane(source, 1), Plane(source, 0),
                                         Plane(source, 0)};
  CheckStatus(Name("RGBx888PlanarToRGBx888Packed"),
              ipp::Copy_8u_P4C4R(planes, Pitch(source), Data(destination), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_P4C4R");
}

void CFltFormatConvert::CopyPlanes(CImageLayout2D& source, CImageLayout2D& destination) {
  // The check comes first because the copy below writes through raw line addresses.
  RequireBuffers(Name("CopyPlanes"), source, destination);
  // The size comes from the source layout, not from the region members, so the destination must be
  // at least as large. Each line is addressed on its own in both layouts, so their pitches and
  // plane offsets may differ; only the width in bytes is copied, never the line padding. A fourth
  // plane is not written.
  const int width = source.GetWidth();
  for (int c = 0; c < 3; ++c)
    ForLines(source.GetWidth(), source.GetHeight(),
             [&](int y) { std::memcpy(Line(destination, y, c), Line(source, y, c), size_t(width)); });
}

// --- colour to YUV

void CFltFormatConvert::BGR888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // No order is passed, because BGR888Packed already has the R, G, B byte order that the encoder
  // takes by default.
  CheckStatus(Name("BGR888PackedToYUV422Packed"),
              ipp::RGBToYUV422_8u_C3C2R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                        {m_regionWidth, m_regionHeight}),
              "ippiRGBToYUV422_8u_C3C2R");
}

void CFltFormatConvert::BGR888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  std::uint8_t* const planes[3] = {Plane(destination, 0), Plane(destination, 1), Plane(destination, 2)};
  // Each plane gets its own pitch, since in 4:2:2 the two chroma planes have half the horizontal
  // resolution of the luma plane.
  const int steps[3] = {Pitch(destination, 0), Pitch(destination, 1), Pitch(destination, 2)};
  CheckStatus(
      Name("BGR888PackedToYUV422Planar"),
      ipp::RGBToYUV422_8u_C3P3R(Data(source), Pitch(source), planes, steps, {m_regionWidth, m_regionHeight}),
      "ippiRGBToYUV422_8u_C3P3R");
}

void CFltFormatConvert::BGR888PackedToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  CheckStatus(Name("BGR888PackedToYUV444Packed"),
              ipp::RGBToYUV_8u_C3R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                   {m_regionWidth, m_regionHeight}),
              "ippiRGBToYUV_8u_C3R");
}

void CFltFormatConvert::RGB888PackedToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // The encoder reads B, G, R pixels in their order, which saves the swap pass over the source.
  CheckStatus(Name("RGB888PackedToYUV422Packed"),
              ipp::RGBToYUV422_8u_C3C2R(Data(source), Pitch(source), Data(destination), Pitch(destination),
                                        {m_regionWidth, m_regionHeight}, kReverse),
              "ippiRGBToYUV422_8u_C3C2R");
}

void CFltFormatConvert::RGB888PackedToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::string routine = Name("RGB888PackedToYUV422Planar");
  // Unlike the packed encoder, the planar one is given no channel order here, so the source itself
  // is reordered to R, G, B. This must happen before the encoding, and code that reads the source
  // afterwards finds the swapped order.
  SwapInPlace(routine, source, kReverse);
  std::uint8_t* const planes[3] = {Plane(destination, 0), Plane(destination, 1), Plane(destination, 2)};
  const int steps[3] = {Pitch(destination, 0), Pitch(destination, 1), Pitch(destination, 2)};
  CheckStatus(
      routine,
      ipp::RGBToYUV422_8u_C3P3R(Data(source), Pitch(source), planes, steps, {m_regionWidth, m_regionHeight}),
      "ippiRGBToYUV422_8u_C3P3R");
}

void CFltFormatConvert::RGBx888PlanarToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::uint8_t* const in[3] = {Plane(source, 0), Plane(source, 1), Plane(source, 2)};
  std::uint8_t* const planes[3] = {Plane(destination, 0), Plane(destination, 1), Plane(destination, 2)};
  const int steps[3] = {Pitch(destination, 0), Pitch(destination, 1), Pitch(destination, 2)};
  CheckStatus(Name("RGBx888PlanarToYUV422Planar"),
              ipp::RGBToYUV422_8u_P3R(in, Pitch(source), planes, steps, {m_regionWidth, m_regionHeight}),
              "ippiRGBToYUV422_8u_P3R");
}

void CFltFormatConvert::RGBToYUV444Pixel(int r, int g, int b, std::uint16_t* y, std::uint16_t* u,
                                         std::uint16_t* v, int offset, int maximum) {
  // Chroma is computed from the unrounded luma, and each result is cut towards zero before the
  // offset is added. For r 255, g 0, b 0 with offset 128 and maximum 255, luma is 76.245, so y is
  // 76; u is 128 - 37 = 91; v is 128 + 156 = 284, which is clamped to 255.
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  // Clamping is done in the wide type, before narrowing, so negative or oversized values settle at
  // the limits and don't wrap round. The maximum itself must fit in 16 bits.
  const auto clamp = [maximum](long long value) {
    return std::uint16_t(value < 0 ? 0 : (value > maximum ? maximum : value));
  };
  *y = clamp(static_cast<long long>(luma));
  *u = clamp(offset + static_cast<long long>(0.492 * (b - luma)));
  *v = clamp(offset + static_cast<long long>(0.877 * (r - luma)));
}

// --- BGR101010Packed_V2

namespace {

template <class Sample, class Word>
void PackLoop(const char* routine, CImageLayout2D& source, CImageLayout2D& destination, int width, int height,
              int pixelStep, Word word) {
  // Shared loop of the three packers: the caller's word function builds one 32-bit value from the
  // samples of one pixel. The pixel step counts samples, not bytes: 1 for grey, 3 for packed
  // colour and 4 for colour with padding.
  RequireBuffers(Name(routine), source, destination);
  ForLines(width, height, [&](int y) {
    const int n = width, step = pixelStep;
    const Sample* s = LineAs<Sample>(source, y);
    std::uint8_t* out = Line(destination, y);
    // Three 10-bit fields fill 30 bits, and the mask keeps the top two bits of each word zero. It
    // does not separate the fields from one another; that is up to the word function.
    for (int x = 0; x < n; ++x, s += step) Store32(out + 4 * x, word(s) & 0x3FFFFFFFu);
  });
}

}  // namespace

void CFltFormatConvert::PackToBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination,
                                                 int width, int height, const int order[3], int pixelStep) {
  // order[0] names the sample for the lowest field and order[2] the one for the highest.
  const int o0 = order[0], o1 = order[1], o2 = order[2];
  PackLoop<std::uint16_t>("PackToBGR101010Packed_V2", source, destination, width, height, pixelStep,
                          [=](const std::uint16_t* s) {
                            // Samples must not exceed 1023, since larger ones would run into the
                            // next field. With kKeep, the samples 1023, 512, 1 give 0x1803FF.
                            return (std::uint32_t(s[o2]) << 20) | (std::uint32_t(s[o1]) << 10) | s[o0];
                          });
}

void CFltFormatConvert::PackToBGR101010Packed_V2_FromRGB888(CImageLayout2D& source,
                                                            CImageLayout2D& destination, int width,
                                                            int height, const int order[3], int pixelStep) {
  const int o0 = order[0], o1 = order[1], o2 = order[2];
  PackLoop<std::uint8_t>("PackToBGR101010Packed_V2_FromRGB888", source, destination, width, height, pixelStep,
                         [=](const std::uint8_t* s) {
                           // Each 8-bit sample is placed two bits up within its 10-bit field,
                           // which multiplies it by four: 255 becomes 1020. The highest field ends
                           // at bit 29, so nothing is lost to the mask.
                           return (std::uint32_t(s[o2]) << 22) | (std::uint32_t(s[o1]) << 12) |
                                  (std::uint32_t(s[o0]) << 2);
                         });
}

void CFltFormatConvert::PackToBGR101010Packed_V2_FromMono8(CImageLayout2D& source,
                                                           CImageLayout2D& destination, int width,
                                                           int height) {
  // The factor has bits 2, 12 and 22 set, so one multiplication puts four times the grey value in
  // all three fields. The copies are ten bits apart and eight bits wide, so they can't carry into
  // each other: 255 gives 0x3FCFF3FC.
  PackLoop<std::uint8_t>("PackToBGR101010Packed_V2_FromMono8", source, destination, width, height, 1,
                         [](const std::uint8_t* s) { return std::uint32_t(*s) * 0x401004u; });
}

void CFltFormatConvert::UnpackBGR101010Packed_V2(CImageLayout2D& source, CImageLayout2D& destination,
                                                 int width, int height, const int positions[3]) {
  RequireBuffers(Name("UnpackBGR101010Packed_V2"), source, destination);
  // The positions say where each field is written, starting with the lowest, which mirrors the
  // read order of the packer. Packing and unpacking with the same table therefore restores the
  // original channel order.
  const int p0 = positions[0], p1 = positions[1], p2 = positions[2];
  ForLines(width, height, [&](int y) {
    const std::uint8_t* in = Line(source, y);
    std::uint16_t* d = LineAs<std::uint16_t>(destination, y);
    for (int x = 0; x < width; ++x, d += 3) {
      const std::uint32_t w = Load32(in + 4 * x);
      // The results are right-aligned 10-bit values from 0 to 1023 in 16-bit words; deeper formats
      // need a further step afterwards.
      d[p0] = std::uint16_t(w & 0x3FF);
      d[p1] = std::uint16_t((w >> 10) & 0x3FF);
      d[p2] = std::uint16_t((w >> 20) & 0x3FF);
    }
  });
}

void CFltFormatConvert::UnpackBGR101010Packed_V2_ToRGB888(CImageLayout2D& source, CImageLayout2D& destination,
                                                          int width, int height, const int positions[3]) {
  RequireBuffers(Name("UnpackBGR101010Packed_V2_ToRGB888"), source, destination);
  const int p0 = positions[0], p1 = positions[1], p2 = positions[2];
  ForLines(width, height, [&](int y) {
    const int n = width;
    const std::uint8_t* in = Line(source, y);
    std::uint8_t* d = Line(destination, y);
    for (int x = 0; x < n; ++x, d += 3) {
      const std::uint32_t w = Load32(in + 4 * x);
      // The shift drops the two lowest bits of the field and the cast drops everything above it,
      // leaving its upper eight bits: 1023 becomes 255 and 515 becomes 128. Values packed from
      // 8-bit samples come back unchanged.
      d[p0] = std::uint8_t(w >> 2);
      d[p1] = std::uint8_t(w >> 12);
      d[p2] = std::uint8_t(w >> 22);
    }
  });
}

// --- the tables of the colour sources

void CFltFormatConvert::ConvertRGBx888Packed(DriverServices* driver, CImageLayout2D& source) {
  // Direct routes come first; whatever remains is copied to RGB888Packed and passed to that
  // format's table, which still writes for the same output format.
  const int w = source.GetWidth(), h = source.GetHeight();
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  if (f == ibpfMono8) return RGBx888PackedToMono8(source, out);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, Scratch(0), ibpfMono8, w, h);
    RGBx888PackedToMono8(source, *s1);
    // The second argument of Widen follows the samples per pixel: 1 for grey, 2 for YUV 4:2:2 and
    // 3 for RGB or YUV 4:4:4. The call completes before the scratch scope ends, so its input is
    // still held while it runs.
    return Widen(*s1, 1);
  }
  switch (f) {
    case ibpfRGB888Packed:
      return RGBx888PackedToRGB888Packed(source, out);
    case ibpfBGR888Packed:
      RGBx888PackedToRGB888Packed(source, out);
      // The swap runs on the output after the copy, so the source keeps its order.
      return RGB888PackedToBGR888Packed(out);
    case ibpfRGBx888Planar:
      return RGBx888PackedToRGBx888Planar(source, out);
    case ibpfBGR101010Packed_V2:
      // A step of 4 passes over the padding byte, so no 3-byte copy is needed first.
      return PackToBGR101010Packed_V2_FromRGB888(source, out, m_regionWidth, m_regionHeight, kReverse, 4);
    case ibpfMono12Packed_V2:
      // The packer is passed as a function pointer, so both 12-bit layouts share the same route to
      // grey.
      return RGBx888PackedToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return RGBx888PackedToMono12Packed(driver, source, &PackToMono12Packed_V1);
    case ibpfYUV444Planar:
    case ibpfMono32:
      // Raising here reports the real source format. Further down, the source would already be the
      // RGB888Packed scratch and the error would name that instead.
      RaiseConversionError(Name("DoExecute"), __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  // The rest start from an RGB888Packed copy, so the source itself is never reordered.
  ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
  RGBx888PackedToRGB888Packed(source, *s1);
  // The scratch is now the source, which is why the called table asks for a free scratch and
  // doesn't take the first one.
  ConvertRGB888Packed(driver, *s1);
}

void CFltFormatConvert::ConvertRGB888Packed(DriverServices* driver, CImageLayout2D& source) {
  const int w = source.GetWidth(), h = source.GetHeight();
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const std::string doExecute = Name("DoExecute");
  if (f == ibpfMono8) return RGBPackedToMonoNoAlpha(source, out, driver, kReverse);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, FreeScratch(source), ibpfMono8, w, h);
    RGBPackedToMonoNoAlpha(source, *s1, driver, kReverse);
    return Widen(*s1, 1);
  }
  // Widening keeps the channel order, so RGB888Packed can go straight to the 16-bit RGB formats.
  if (IsRGB16(f)) return Widen(source, 3);
  // Works on a scratch when the source itself already lies in the first scratch layout.
  auto viaYUV422 = [&](auto last) {
    ScratchScope s(driver, FreeScratch(source), ibpfYUV422Packed, w, h);
    RGB888PackedToYUV422Packed(source, *s);
    last(*s);
  };
  const ipp::Size roi{m_regionWidth, m_regionHeight};
  // The UYV variant is ordered during encoding, so no flip pass follows before widening.
  auto viaYUV444 = [&](bool uyv) {
    ScratchScope s(driver, FreeScratch(source), ibpfYUV444Packed, w, h);
    ToYUV444(doExecute, source, *s, roi, kReverse, uyv ? kUYV : kKeep);
    Widen(*s, 3);
  };
  switch (f) {
    case ibpfBGR888Packed:
      // The result stays in the source layout and the output is not written. Callers that pass a
      // scratch must handle BGR888Packed themselves, as the RGBx888 and planar tables do.
      return RGB888PackedToBGR888Packed(source);
    case ibpfRGBx888Packed:
      return RGB888PackedToRGBx888Packed(source, out);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return RGB888PackedToRGBx888Planar(source, out);
    case ibpfBGR101010Packed_V2:
      return PackToBGR101010Packed_V2_FromRGB888(source, out, m_regionWidth, m_regionHeight, kReverse, 3);
    case ibpfYUV422Packed:
      return RGB888PackedToYUV422Packed(source, out);
    case ibpfYUV422_UYVYPacked:
      RGB888PackedToYUV422Packed(source, out);
      // The encoder delivers one byte order only, so the UYVY form is made by flipping the
      // finished output in place.
      return YUV422PackedFormatFlip(out, false);
    case ibpfYUV422_10Packed:
      return viaYUV422([&](CImageLayout2D& s) { Widen(s, 2); });
    case ibpfYUV422_UYVY_10Packed:
      return viaYUV422([&](CImageLayout2D& s) {
        // The flip comes before widening, while the samples are still single bytes.
        YUV422PackedFormatFlip(s, false);
        Widen(s, 2);
      });
    case ibpfYUV422Planar:
      return RGB888PackedToYUV422Planar(source, out);
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked:
      return ToYUV444(doExecute, source, out, roi, kReverse, f == ibpfYUV444_UYVPacked ? kUYV : kKeep);
    case ibpfYUV444_10Packed:
      return viaYUV444(false);
    case ibpfYUV444_UYV_10Packed:
      return viaYUV444(true);
    case ibpfYUV411_UYYVYY_Packed:
      return viaYUV422([&](CImageLayout2D& s) { YUV422PackedToYUV411_UYYVYY_Packed(s, out, true); });
    case ibpfMono12Packed_V2:
      return RGB888PackedToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return RGB888PackedToMono12Packed(driver, source, &PackToMono12Packed_V1);
    default:
      RaiseConversionError(doExecute, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
  }
}

void CFltFormatConvert::ConvertBGR888Packed(DriverServices* driver, CImageLayout2D& source) {
  // Works like the RGB888Packed table, but with kKeep, as the bytes already lie R, G, B. Most YUV
  // routes therefore need no reordering at all.
  const int w = source.GetWidth(), h = source.GetHeight();
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  const std::string doExecute = Name("DoExecute");
  if (f == ibpfMono8) return RGBPackedToMonoNoAlpha(source, out, driver, kKeep);
  if (IsDeepMono(f)) {
    ScratchScope s1(driver, FreeScratch(source), ibpfMono8, w, h);
    RGBPackedToMonoNoAlpha(source, *s1, driver, kKeep);
    return Widen(*s1, 1);
  }
  if (IsRGB16(f)) {
    // The 16-bit targets use the RGB888Packed channel order, so the source is swapped in place
    // before it is widened.
    RGB888PackedToBGR888Packed(source);
    return Widen(source, 3);
  }
  switch (f) {
    case ibpfRGB888Packed:
      return RGB888PackedToBGR888Packed(source);
    case ibpfRGBx888Packed:
      // The swap must come first, because the copy that adds the padding byte keeps the order it
      // finds.
      RGB888PackedToBGR888Packed(source);
      return RGB888PackedToRGBx888Packed(source, out);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return BGR888PackedToRGBx888Planar(source, out);
    case ibpfBGR101010Packed_V2:
      return PackToBGR101010Packed_V2_FromRGB888(source, out, m_regionWidth, m_regionHeight, kKeep, 3);
    case ibpfYUV422Packed:
      return BGR888PackedToYUV422Packed(source, out);
    case ibpfYUV422_UYVYPacked:
      BGR888PackedToYUV422Packed(source, out);
      return YUV422PackedFormatFlip(out, false);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: {
      ScratchScope s1(driver, FreeScratch(source), ibpfYUV422Packed, w, h);
      BGR888PackedToYUV422Packed(source, *s1);
      if (f == ibpfYUV422_UYVY_10Packed) YUV422PackedFormatFlip(*s1, false);
      return Widen(*s1, 2);
    }
    case ibpfYUV422Planar:
      return BGR888PackedToYUV422Planar(source, out);
    case ibpfYUV444Packed:
      return BGR888PackedToYUV444Packed(source, out);
    case ibpfYUV444_UYVPacked:
      // The encoder without an order argument can't write UYV, so the version that takes both
      // orders is used.
      return ToYUV444(doExecute, source, out, {m_regionWidth, m_regionHeight}, kKeep, kUYV);
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed: {
      ScratchScope s1(driver, FreeScratch(source), ibpfYUV444Packed, w, h);
      ToYUV444(doExecute, source, *s1, {m_regionWidth, m_regionHeight}, kKeep,
               f == ibpfYUV444_UYV_10Packed ? kUYV : kKeep);
      return Widen(*s1, 3);
    }
    case ibpfYUV411_UYYVYY_Packed: {
      ScratchScope s1(driver, FreeScratch(source), ibpfYUV422Packed, w, h);
      BGR888PackedToYUV422Packed(source, *s1);
      return YUV422PackedToYUV411_UYYVYY_Packed(*s1, out, true);
    }
    case ibpfMono12Packed_V2:
      return BGR888PackedToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return BGR888PackedToMono12Packed(driver, source, &PackToMono12Packed_V1);
    default:
      RaiseConversionError(doExecute, __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
  }
}

void CFltFormatConvert::ConvertPlanarRGB(DriverServices* driver, CImageLayout2D& source) {
  // Planes hold R, G and B in that order. Formats without a direct route are interleaved into a
  // scratch and then handled by one of the packed tables.
  const int w = source.GetWidth(), h = source.GetHeight();
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  switch (f) {
    case ibpfRGB888Packed:
      return RGBx888PlanarToRGB888Packed(source, out);
    case ibpfBGR888Packed:
      return RGBx888PlanarToBGR888Packed(source, out);
    case ibpfRGBx888Packed:
      if (source.GetPixelFormat() == ibpfRGB888Planar) {
        // An RGB888Planar source is first brought into the RGBx888Planar layout, and the
        // four-channel merge then reads from that scratch.
        ScratchScope s1(driver, Scratch(0), ibpfRGBx888Planar, w, h);
        CopyPlanes(source, *s1);
        return RGBx888PlanarToRGBx888Packed(*s1, out);
      }
      return RGBx888PlanarToRGBx888Packed(source, out);
    case ibpfRGBx888Planar:
      return CopyPlanes(source, out);
    case ibpfRGB888Planar:
      // Both planar formats keep their three colour planes in the same order, so a change of label
      // is requested here and no conversion routine is called.
      return Relabel(source, ibpfRGB888Planar);
    case ibpfYUV422Planar:
      return RGBx888PlanarToYUV422Planar(source, out);
    case ibpfMono12Packed_V2:
      return RGBx888PlanarToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return RGBx888PlanarToMono12Packed(driver, source, &PackToMono12Packed_V1);
    case ibpfYUV444Packed:
    case ibpfYUV444_UYVPacked:
    case ibpfYUV444_10Packed:
    case ibpfYUV444_UYV_10Packed: {
      // YUV 4:4:4 goes through BGR888Packed because its R, G, B byte order is what the encoder
      // expects, so no swap is needed.
      ScratchScope s1(driver, Scratch(0), ibpfBGR888Packed, w, h);
      RGBx888PlanarToBGR888Packed(source, *s1);
      return ConvertBGR888Packed(driver, *s1);
    }
    case ibpfYUV444Planar:
    case ibpfMono32:
      RaiseConversionError(Name("DoExecute"), __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
    default:
      break;
  }
  // Mono, 3 x 16-bit, BGR101010Packed_V2 and packed YUV 4:2:2 / 4:1:1 go through RGB888Packed.
  ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
  RGBx888PlanarToRGB888Packed(source, *s1);
  ConvertRGB888Packed(driver, *s1);
}

void CFltFormatConvert::ConvertBGR101010Packed_V2(DriverServices* driver, CImageLayout2D& source) {
  const int f = m_outputFormat;
  CImageLayout2D& out = Out();
  if (f == ibpfMono8) {
    // An 8-bit result needs only the upper eight bits of each field, so the fields are cut to
    // bytes before the grey conversion.
    ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, source.GetWidth(), source.GetHeight());
    UnpackBGR101010Packed_V2_ToRGB888(source, *s1, source.GetWidth(), source.GetHeight(), kReverse);
    return RGBPackedToMonoNoAlpha(*s1, out, driver, kReverse);
  }
  if (IsRGB16(f)) {
    UnpackBGR101010Packed_V2(source, out, m_regionWidth, m_regionHeight, kReverse);
    // Unpacking leaves 10-bit values, so deeper formats get an in-place pass with the missing bits
    // as its argument: 2 for a 12-bit format, 6 for a 16-bit one. The width is tripled because the
    // pass treats every channel sample as a grey pixel. At 10 bits it is skipped.
    if (Bits(f) > 10) Mono16ToMono16(out, 3 * out.GetWidth(), out.GetHeight(), Bits(f) - 10, f);
    return;
  }
  if (f == ibpfMono12Packed_V2)
    return BGR101010Packed_V2ToMono12Packed(driver, source, &PackToMono12Packed_V2);
  if (f == ibpfMono12Packed_V1)
    return BGR101010Packed_V2ToMono12Packed(driver, source, &PackToMono12Packed_V1);
  // The remaining formats continue from a 16-bit copy with 10-bit values. It takes the second
  // scratch, which leaves the first one unclaimed here, and it stays in scope until the follow-up
  // conversion returns.
  ScratchScope s2(driver, Scratch(1), ibpfRGB101010Packed, source.GetWidth(), source.GetHeight());
  UnpackBGR101010Packed_V2(source, *s2, m_regionWidth, m_regionHeight, kReverse);
  Handle2ByteRGBConversions(driver, *s2);
}

}  // namespace zo
