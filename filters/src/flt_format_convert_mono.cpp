// Pixel-format conversion filter: mono sources (bit depths, mono into colour and YUV, the Mono8 table).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "filters/flt_format_convert.h"
#include "flt_format_convert_support.h"
#include "platform/ipp/arithmetic.h"
#include "platform/ipp/color.h"
#include "platform/ipp/copy.h"
#include "platform/ipp/cpu.h"
#include "simd_target.h"

namespace zo {

using namespace fc;
namespace ipp = platform::ipp;

namespace {

// Raises with the fixed code -1 under the name that Name builds. The callers put no return after
// the call, so their range checks rely on the raise leaving the routine.
void RaiseShiftError(const char* routine, const std::string& information) {
  CFltBase::RaiseProcessingErrorWithCode(Name(routine), -1, information);
}

// Outputs of this many bytes or more are written with streamed stores where they and their source
// outgrow the last-level cache: a plain store first reads the line it writes, and an output that
// stays in the cache is read again from it.
constexpr std::int64_t kStreamBytes = std::int64_t(1) << 22;
// Both conditions must hold. A 2048 x 2048 conversion from 16 to 8 bits writes 4194304 bytes,
// which just reaches kStreamBytes, and reads 8388608; it is streamed only if the last-level cache
// is smaller than the sum, 12582912 bytes.
bool StreamOutput(std::int64_t sourceBytes, std::int64_t outputBytes) {
  return outputBytes >= kStreamBytes && sourceBytes + outputBytes > ipp::LastLevelCacheBytes();
}

// Fetch distance of the input lines, and the touch of an output page two pages ahead of the
// stores, once per page (its address translation is then ready when the stores reach it).
constexpr int kReadAhead = 2048;
// The step is the number of bytes the caller's output advances between two calls. With 32-byte
// steps just one position in each 4096-byte page has an offset below 32, so a smaller argument
// would skip pages and a larger one would repeat the touch. A prefetch is only a hint and does not
// fault, so an address beyond the end of the output does no harm.
inline void TouchPageAhead(const void* out, std::uintptr_t step) {
  if ((reinterpret_cast<std::uintptr_t>(out) & 4095u) < step)
    _mm_prefetch(static_cast<const char*>(out) + 8192, _MM_HINT_NTA);
}

// Samples before out + x is `align`-byte aligned (out is sampleBytes-aligned), at most n.
inline int StreamHead(const void* out, int sampleBytes, int n, unsigned align = 16) {
  // The mask works only for an alignment that is a power of two. An address 6 bytes past a 16-byte
  // boundary with 2-byte samples gives (16 - 6) / 2 = 5 samples; an aligned address gives 0, and a
  // line of 3 samples caps the result at 3.
  const unsigned offset = unsigned(reinterpret_cast<std::uintptr_t>(out) & (align - 1));
  return std::min(offset ? int((align - offset) / unsigned(sampleBytes)) : 0, n);
}

// out[x] = in[x] << shift for x < n, 16 samples per step in 16-bit lanes (shift <= 8, so nothing
// is lost). Stream: out is 2-byte aligned; the caller fences after its last line.
template <bool Stream = false>
void WidenLine(const std::uint8_t* in, std::uint16_t* out, int n, unsigned shift) {
  // The shift instructions take one count for all lanes from the low half of a register, which
  // lets the amount be a run-time value.
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  // Interleaving with zero bytes extends each unsigned sample to a 16-bit lane, so 200 stays 200
  // and does not turn negative.
  const __m128i zero = _mm_setzero_si128();
  int x = 0;
  // The streamed store needs a 16-byte aligned address and faults on any other, so single samples
  // are written until out + x reaches one. The vector loop then carries on from that x.
  if constexpr (Stream)
    for (const int head = StreamHead(out, 2, n); x < head; ++x) out[x] = std::uint16_t(unsigned(in[x]) << shift);
  // The test on x + 16 keeps loads and stores inside the line; nothing is read or written beyond
  // sample n - 1.
  for (; x + 16 <= n; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i lo = _mm_sll_epi16(_mm_unpacklo_epi8(v, zero), count);
    const __m128i hi = _mm_sll_epi16(_mm_unpackhi_epi8(v, zero), count);
    if constexpr (Stream) {
      if ((x & 63) == 0) _mm_prefetch(reinterpret_cast<const char*>(in + x) + kReadAhead, _MM_HINT_T0);
      // The step is 32 because 16 samples of 2 bytes are written in each round.
      TouchPageAhead(out + x, 32);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), lo);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x + 8), hi);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), hi);
    }
  }
  // Finishes the last 0 to 15 samples, and does the whole line when it is narrower than 16.
  for (; x < n; ++x) out[x] = std::uint16_t(unsigned(in[x]) << shift);
}

// The scalar twin of the vector steps, used for line heads and tails, so both must clamp alike.
// With shift 4, 4095 gives 255, and 4096 gives 256, which is held at 255 where a bare cast would
// wrap it to 0.
inline std::uint8_t Narrow(std::uint16_t v, unsigned shift) {
  return std::uint8_t(std::min<unsigned>(unsigned(v) >> shift, 255u));
}

// NarrowLine enters this region only after ipp::HasAvx2 has reported true; on a processor without
// AVX2 these instructions would fault.
ZO_SIMD_TARGET_BEGIN("avx2")
// NarrowLine's steps from x on, 32 samples each; returns where they end. Stream: out + x is 32-byte
// aligned.
template <bool Stream>
int NarrowBlocks32(const std::uint16_t* in, std::uint8_t* out, int x, int n, unsigned shift) {
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  const __m256i top = _mm256_set1_epi16(255);
  // Stops as soon as fewer than 32 samples remain. The caller continues from the returned x with
  // its 16-sample and single-sample loops.
  for (; x + 32 <= n; x += 32) {
    if constexpr (Stream) {
      // 32 input samples are 64 bytes, a full cache line, so every round fetches one and no test
      // on x is needed.
      _mm_prefetch(reinterpret_cast<const char*>(in + x) + kReadAhead, _MM_HINT_T0);
      TouchPageAhead(out + x, 32);
    }
    // A logical shift brings in zeros, so samples of 32768 and above are treated as unsigned.
    __m256i a = _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x)), count);
    __m256i b = _mm256_srl_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x + 16)), count);
    // The clamp has to come before the pack, which reads its lanes as signed. Without it, 40000 at
    // shift 0 would count as negative and be packed to 0, not 255.
    a = _mm256_min_epu16(a, top);
    b = _mm256_min_epu16(b, top);
    // The pack works per 128-bit half: its quarters come as a0 b0 a1 b1.
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    // The streamed store needs 32-byte alignment. The caller's head loop provides it, and each
    // round keeps it by advancing 32 bytes.
    if constexpr (Stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), v);
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
  }
  // Also right when no round ran: x then comes back unchanged.
  return x;
}
ZO_SIMD_TARGET_END

// out[x] = min(in[x] >> shift, 255) for x < n, 32 samples per step with AVX2, else 16, in 16-bit
// lanes. Stream: the caller fences after its last line.
template <bool Stream = false>
void NarrowLine(const std::uint16_t* in, std::uint8_t* out, int n, unsigned shift) {
  // The processor is asked once for each instantiation, on the first call; C++ makes this
  // initialisation safe when several threads arrive together.
  static const bool avx2 = ipp::HasAvx2();
  const __m128i count = _mm_cvtsi32_si128(int(shift));
  const __m128i top = _mm_set1_epi16(255);
  int x = 0;
  // With AVX2 the head runs to a 32-byte boundary. This also serves the 16-byte stores further
  // down, since the blocks between them advance by 32. A single sample is one byte, so any start
  // address can be brought to the boundary.
  if constexpr (Stream)
    for (const int head = StreamHead(out, 1, n, avx2 ? 32 : 16); x < head; ++x) out[x] = Narrow(in[x], shift);
  if (avx2) x = NarrowBlocks32<Stream>(in, out, x, n, shift);
  // Handles the whole line without AVX2; after the AVX2 blocks fewer than 32 samples are left, so
  // it runs at most once.
  for (; x + 16 <= n; x += 16) {
    if constexpr (Stream) {
      if ((x & 31) == 0) _mm_prefetch(reinterpret_cast<const char*>(in + x) + kReadAhead, _MM_HINT_T0);
      TouchPageAhead(out + x, 16);
    }
    // Plain SSE2 has no unsigned 16-bit minimum, hence the two subtractions that follow. A lane of
    // 40000 gives 40000 - 255 = 39745 and then 40000 - 39745 = 255; a lane of 200 saturates to 0
    // in the first step and stays 200.
    __m128i a = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), count);
    __m128i b = _mm_srl_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x + 8)), count);
    // min(v, 255) = v - max(v - 255, 0), which the signed pack then keeps exactly.
    a = _mm_sub_epi16(a, _mm_subs_epu16(a, top));
    b = _mm_sub_epi16(b, _mm_subs_epu16(b, top));
    if constexpr (Stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(a, b));
  }
  // Takes the last 0 to 15 samples with the same clamp as the vector steps.
  for (; x < n; ++x) out[x] = Narrow(in[x], shift);
}

// Runs line(y) for every line on the primitives' thread team (chunks of lines go to whichever
// thread is free); streamed chunks each end with a store fence.
template <class LineFn>
void ForStreamedLines(const std::string& routine, int width, int height, bool stream, LineFn line) {
  ForChunks(routine, "lines", width, height, [&](int first, int lines) {
    // The choice is handed to the line function as a type, so its body can pick the streamed or
    // plain template at compile time and the inner loops carry no test for it.
    if (stream) {
      for (int y = first; y < first + lines; ++y) line(y, std::true_type{});
      // Streamed stores are weakly ordered, and a fence covers only the thread that runs it. It
      // therefore belongs here, in the worker and ahead of its return, so that the lines are
      // visible before the chunk counts as done.
      _mm_sfence();
    } else {
      for (int y = first; y < first + lines; ++y) line(y, std::false_type{});
    }
    // The line functions report no status, so a chunk that has run its lines always counts as a
    // success.
    return platform::ipp::StsNoErr;
  });
}

// True when the layout has data and lines of at least width samples of `bytes` bytes.
bool HoldsLines(const CImageLayout2D& layout, int width, int height, int bytes) {
  // The product is taken in 64 bits, so a very large width cannot overflow and pass as a small
  // one. For 1000 samples of 2 bytes the pitch must be at least 2000; zero and negative pitches
  // are refused.
  const int pitch = Pitch(layout);
  return Data(layout) && width > 0 && height > 0 && pitch > 0 &&
         std::int64_t(pitch) >= std::int64_t(bytes) * width;
}

}  // namespace

// Gives out = in << shift by one of two routes. Arguments that pass the checks take the single
// pass on the thread team; all others go to the primitives, whose status turns into the error
// message. Both routes must keep producing the same samples.
void CFltFormatConvert::Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                      int height, unsigned shift) {
  if (shift <= 8 && HoldsLines(source, width, height, 1) && HoldsLines(destination, width, height, 2)) {
    // Widening and shifting in one pass; the two-step form below reports bad arguments.
    const bool aligned =
        (reinterpret_cast<std::uintptr_t>(Data(destination)) | std::uintptr_t(Pitch(destination))) % 2 == 0;
    // Counted in 64 bits, because the byte sizes of a large image can exceed the range of int.
    const std::int64_t pixels = std::int64_t(width) * height;
    // Line y starts at base + y * pitch, so every line is 2-byte aligned only if both numbers are
    // even; the OR of the two is even in just that case. Otherwise no head of whole samples could
    // reach a 16-byte boundary, and plain stores are used.
    ForStreamedLines(Name("Mono8ToMono16"), width, height, aligned && StreamOutput(pixels, 2 * pixels),
                     [&](int y, auto stream) {
                       WidenLine<decltype(stream)::value>(Line(source, y), LineAs<std::uint16_t>(destination, y),
                                                          width, shift);
                     });
    return;
  }
  const std::string routine = Name("Mono8ToMono16");
  // Runs ahead of the shift check, so bad buffers or sizes are reported before a bad shift. If
  // only the shift is wrong, the destination already holds the unshifted samples when the error is
  // raised.
  CheckStatus(
      routine,
      ipp::Convert_8u16u_C1R(Data(source), Pitch(source), reinterpret_cast<std::uint16_t*>(Data(destination)),
                             Pitch(destination), {width, height}),
      "ippiConvert_8u16u_C1R");
  if (shift > 8)
    RaiseShiftError("Mono8ToMono16",
                    "Invalid shift value: " + std::to_string(shift) + ", valid range: 0 ... 8");
  // The second step works in place on the samples just widened, so it must follow the conversion.
  CheckStatus(routine,
              ipp::LShiftC_16u_C1IR(shift, reinterpret_cast<std::uint16_t*>(Data(destination)),
                                    Pitch(destination), {width, height}),
              "ippiLShiftC_16u_C1IR");
}

void CFltFormatConvert::Mono8ToMono16(CImageLayout2D& source, CImageLayout2D& destination, unsigned shift) {
  Mono8ToMono16(source, destination, m_regionWidth, m_regionHeight, shift);
}

// Changes the depth in place: a positive shift goes left, a negative one right, and zero only
// changes the label. Going from 10 to 12 bits takes shift 2, which turns 1023 into 4092; from 14
// to 12 bits takes -2, which turns 16383 into 4095. There is no clamp as in Mono16ToMono8, so the
// samples must fit their stated depth.
void CFltFormatConvert::Mono16ToMono16(CImageLayout2D& layout, int width, int height, int shift,
                                       int newFormat) {
  const std::string routine = Name("Mono16ToMono16");
  if (shift < -8 || shift > 8)
    RaiseShiftError("Mono16ToMono16",
                    ": Invalid shift value: " + std::to_string(shift) + ", valid range: -8 ... 8");
  if (shift != 0) {
    const bool left = shift > 0;
    const unsigned amount = unsigned(left ? shift : -shift);
    // Each chunk shifts its own group of whole lines, so no sample is shifted twice.
    ForChunks(routine, left ? "ippiLShiftC_16u_C1IR" : "ippiRShiftC_16u_C1IR", width, height,
              [&](int first, int lines) {
                std::uint16_t* p = LineAs<std::uint16_t>(layout, first);
                return left ? ipp::LShiftC_16u_C1IR(amount, p, Pitch(layout), {width, lines})
                            : ipp::RShiftC_16u_C1IR(amount, p, Pitch(layout), {width, lines});
              });
  }
  // The label follows the shift, so the layout does not claim the new depth before its samples
  // have it.
  Relabel(layout, newFormat);
}

// Samples that are still above 255 after the shift are clamped, not wrapped. Unlike in
// Mono8ToMono16, the shift is checked before anything is written.
void CFltFormatConvert::Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                      int height, unsigned shift) {
  if (shift > 8)
    RaiseShiftError("Mono16ToMono8",
                    "Invalid shift value: " + std::to_string(shift) + ", valid range: 0 ... 8");
  RequireBuffers(Name("Mono16ToMono8"), source, destination);
  const std::int64_t pixels = std::int64_t(width) * height;
  // No alignment test is needed for streaming here: the output samples are single bytes, so the
  // head loop can reach a boundary from any address.
  ForStreamedLines(Name("Mono16ToMono8"), width, height, StreamOutput(2 * pixels, pixels), [&](int y, auto stream) {
    NarrowLine<decltype(stream)::value>(LineAs<std::uint16_t>(source, y), Line(destination, y), width, shift);
  });
}

void CFltFormatConvert::Mono16ToMono8(CImageLayout2D& source, CImageLayout2D& destination, unsigned shift) {
  Mono16ToMono8(source, destination, m_regionWidth, m_regionHeight, shift);
}

// The sign runs opposite to Mono16ToMono16: here a positive shift goes right and a negative one
// left.
void CFltFormatConvert::Mono32ToMono16(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                       int height, int shift) {
  RequireBuffers(Name("Mono32ToMono16"), source, destination);
  ForLines(width, height, [&](int y) {
    const std::uint32_t* in = LineAs<std::uint32_t>(source, y);
    std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = in[x];
      std::uint32_t r = v;
      // C++ leaves a shift of a 32-bit value by 32 or more undefined, so such amounts are given
      // the result 0 explicitly, in both directions.
      if (shift > 0) r = shift >= 32 ? 0 : v >> shift;
      if (shift < 0) r = -shift >= 32 ? 0 : v << -shift;
      // Keeps the low 16 bits without a clamp: 0x12345 gives 0x2345 at shift 0 and 0x1234 at shift
      // 4. The caller has to choose a shift that brings the values into range.
      out[x] = std::uint16_t(r);
    }
  });
}

void CFltFormatConvert::Mono32ToMono32(CImageLayout2D& source, CImageLayout2D& destination, int width,
                                       int height) {
  RequireBuffers(Name("Mono32ToMono32"), source, destination);
  // Copying line by line lets the two pitches differ and leaves the padding after each destination
  // line untouched.
  ForLines(width, height,
           [&](int y) { std::memcpy(Line(destination, y), Line(source, y), size_t(width) * 4); });
}

void CFltFormatConvert::Mono8ToRGB888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // One grey plane serves as all three colour planes. The channels come out equal, so the result
  // is the same for RGB and BGR order, and ConvertMono8 sends both here.
  const std::uint8_t* planes[3] = {Data(source), Data(source), Data(source)};
  CheckStatus(Name("Mono8ToRGB888Packed"),
              ipp::Copy_8u_P3C3R(planes, Pitch(source), Data(destination), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_P3C3R");
}

void CFltFormatConvert::Mono8ToRGBx888Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  // The fourth byte of each pixel also receives the grey value, not a constant.
  const std::uint8_t* planes[4] = {Data(source), Data(source), Data(source), Data(source)};
  CheckStatus(Name("Mono8ToRGBx888Packed"),
              ipp::Copy_8u_P4C4R(planes, Pitch(source), Data(destination), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_P4C4R");
}

void CFltFormatConvert::Mono8ToRGBx888Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  // Fills three planes only, which is why ConvertMono8 can use it for the RGBx and the RGB planar
  // format alike. All three are written with the same destination pitch.
  for (int c = 0; c < 3; ++c)
    CheckStatus(Name("Mono8ToRGBx888Planar"),
                ipp::Copy_8u_C1R(Data(source), Pitch(source), Line(destination, 0, c), Pitch(destination),
                                 {m_regionWidth, m_regionHeight}),
                "ippiCopy_8u_C1R");
}

// The samples are copied without a shift, so they keep the depth of the source.
void CFltFormatConvert::Mono16ToRGB16Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const auto* in = reinterpret_cast<const std::uint16_t*>(Data(source));
  const std::uint16_t* planes[3] = {in, in, in};
  CheckStatus(Name("Mono16ToRGB16Packed"),
              ipp::Copy_16u_P3C3R(planes, Pitch(source), reinterpret_cast<std::uint16_t*>(Data(destination)),
                                  Pitch(destination), {m_regionWidth, m_regionHeight}),
              "ippiCopy_16u_P3C3R");
}

// Provides a plane of neutral chroma that is kept between calls. It grows when a larger size is
// asked for and does not shrink, so repeated conversions of the same size neither allocate nor
// fill again. With fill set, size must cover pitch times height of the layout, since that many
// bytes are written.
void CFltFormatConvert::PrepareUVMonoBuffer(int size, bool fill, const CImageLayout2D& layout) {
  // A negative size would become a huge number in the cast to size_t.
  if (size < 0) size = 0;
  if (m_neutralChroma.size() < size_t(size)) {
    // assign overwrites the whole buffer with zeros, so an earlier fill is lost and the flag must
    // be cleared with it. It may also move the storage, so pointers taken earlier are no longer
    // valid.
    m_neutralChroma.assign(size_t(size), 0);
    m_neutralChromaFilled = false;
  }
  if (!fill || m_neutralChromaFilled) return;
  const int pitch = Pitch(layout);
  CheckStatus(Name("PrepareUVMonoBuffer"),
              ipp::Set_8u_C1R(128, m_neutralChroma.data(), pitch, {pitch, layout.GetHeight()}),
              "ippiSet_8u_C1R");
  // Set only once CheckStatus has returned, so a fill that raised an error is tried again on the
  // next call.
  m_neutralChromaFilled = true;
}

void CFltFormatConvert::Mono8ToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  const int pitch = Pitch(destination);
  // Must come before data() is read below, because the buffer may be reallocated here.
  PrepareUVMonoBuffer(pitch * destination.GetHeight(), true, destination);
  // U and V are both the neutral 128, so one buffer can stand for both planes. It uses the pitch
  // of the packed output, which is more than a half-width chroma line needs.
  const std::uint8_t* planes[3] = {Data(source), m_neutralChroma.data(), m_neutralChroma.data()};
  const int steps[3] = {Pitch(source), pitch, pitch};
  CheckStatus(
      Name("Mono8ToYUV422Packed"),
      ipp::YCbCr422_8u_P3C2R(planes, steps, Data(destination), pitch, {m_regionWidth, m_regionHeight}),
      "ippiYCbCr422_8u_P3C2R");
}

void CFltFormatConvert::Mono8ToYUV422Planar(CImageLayout2D& source, CImageLayout2D& destination) {
  const std::string routine = Name("Mono8ToYUV422Planar");
  CheckStatus(routine,
              ipp::Copy_8u_C1R(Data(source), Pitch(source), Line(destination, 0, 0), Pitch(destination, 0),
                               {m_regionWidth, m_regionHeight}),
              "ippiCopy_8u_C1R");
  // Chroma has half the width, rounded down: a region 5 pixels wide has 2 chroma columns, and one
  // of width 1 has none. The primitive reports an error for an empty size, so that case ends after
  // the luma copy.
  if (m_regionWidth / 2 == 0) return;
  for (int c = 1; c < 3; ++c)
    CheckStatus(routine,
                ipp::Set_8u_C1R(128, Line(destination, 0, c), Pitch(destination, c),
                                {m_regionWidth / 2, m_regionHeight}),
                "ippiSet_8u_C1R");
}

// positions[0] is the place of the luma byte within each group of three, and the other two entries
// are the chroma places. With {1, 0, 2}, luma goes to byte 1 and 128 to bytes 0 and 2. The
// primitives write every third byte, so offsetting the start pointer selects the channel and
// leaves the other two alone.
void CFltFormatConvert::Mono8ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                            const int positions[3], int width, int height) {
  const std::string routine = Name("Mono8ToYUV444Packed");
  std::uint8_t* out = Data(destination);
  const int pitch = Pitch(destination);
  CheckStatus(routine,
              ipp::Copy_8u_C1C3R(Data(source), Pitch(source), out + positions[0], pitch, {width, height}),
              "ippiCopy_8u_C1C3R");
  CheckStatus(routine, ipp::Set_8u_C3CR(128, out + positions[1], pitch, {width, height}), "ippiSet_8u_C3CR");
  CheckStatus(routine, ipp::Set_8u_C3CR(128, out + positions[2], pitch, {width, height}), "ippiSet_8u_C3CR");
}

void CFltFormatConvert::Mono16ToYUV444Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                             const int positions[3], int width, int height) {
  const std::string routine = Name("Mono16ToYUV444Packed");
  auto* out = reinterpret_cast<std::uint16_t*>(Data(destination));
  const int pitch = Pitch(destination);
  // Neutral chroma is half of full scale at the source's depth: 512 for 10 bits, 2048 for 12 and
  // 32768 for 16. A depth below 8 would make the shift count negative, so callers must pass at
  // least 8 bits.
  const auto chroma = std::uint16_t(128u << (Depth(source) - 8));
  CheckStatus(routine,
              ipp::Copy_16u_C1C3R(reinterpret_cast<const std::uint16_t*>(Data(source)), Pitch(source),
                                  out + positions[0], pitch, {width, height}),
              "ippiCopy_16u_C1C3R");
  CheckStatus(routine, ipp::Set_16u_C3CR(chroma, out + positions[1], pitch, {width, height}),
              "ippiSet_16u_C3CR");
  CheckStatus(routine, ipp::Set_16u_C3CR(chroma, out + positions[2], pitch, {width, height}),
              "ippiSet_16u_C3CR");
}

void CFltFormatConvert::Mono8ToYUV411_UYYVYY_Packed(CImageLayout2D& source, CImageLayout2D& destination) {
  RequireBuffers(Name("Mono8ToYUV411_UYYVYY_Packed"), source, destination);
  // Places of the four luma bytes in a 6-byte U Y Y V Y Y group that covers four pixels.
  static const int kYOffset[4] = {1, 2, 4, 5};
  const int width = source.GetWidth();
  const int lineBytes = width * 3 / 2;  // a partial last group keeps to the bytes of its line
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint8_t* in = Line(source, y);
    std::uint8_t* out = Line(destination, y);
    // Sets the entire line to neutral first; the loop then overwrites the luma places, which
    // leaves 128 in bytes 0 and 3 of each group.
    std::memset(out, 128, size_t(lineBytes));
    for (int x = 0; x < width; ++x) {
      const int at = 6 * (x / 4) + kYOffset[x % 4];
      // A line of 6 pixels has 9 bytes, and pixel 5 goes to 6 + 2 = 8, the last one. A line of 7
      // pixels has 10 bytes, and pixel 6 would go to 6 + 4 = 10, so it is dropped and does not
      // spill into the next line.
      if (at < lineBytes) out[at] = in[x];
    }
  });
}

void CFltFormatConvert::MonoToYUV422Packed(CImageLayout2D& source, CImageLayout2D& destination,
                                           bool lumaFirst) {
  RequireBuffers(Name("MonoToYUV422Packed"), source, destination);
  const int depth = Depth(source);
  // Checked before the shift below, where a depth of 0 would give a negative count.
  if (depth < 1 || depth > 17) throw std::invalid_argument("shift value too large for this data type");
  const auto chroma = std::uint16_t(1u << (depth - 1));
  const int width = source.GetWidth();
  // Each pixel takes two 16-bit samples, and this is the index of luma within the pair. U and V
  // have the same neutral value, so their alternation needs no handling.
  const int luma = lumaFirst ? 0 : 1;
  ForLines(source.GetWidth(), source.GetHeight(), [&](int y) {
    const std::uint16_t* in = LineAs<std::uint16_t>(source, y);
    std::uint16_t* out = LineAs<std::uint16_t>(destination, y);
    for (int x = 0; x < width; ++x) {
      out[2 * x + luma] = in[x];
      out[2 * x + 1 - luma] = chroma;
    }
  });
}

void CFltFormatConvert::MonoToYUV444_10Packed(CImageLayout2D& source, const int positions[3]) {
  // The depth must be matched first, because the next call derives its neutral chroma from
  // Depth(source). Shift is given the source itself, and the next call reads that same layout.
  if (Bits(m_outputFormat) != Depth(source)) Shift(source, 1, Bits(m_outputFormat), ibpfMono10);
  Mono16ToYUV444Packed(source, Out(), positions, m_regionWidth, m_regionHeight);
}

void CFltFormatConvert::MonoToYUV444Packed(DriverServices* driver, CImageLayout2D& source,
                                           const int positions[3]) {
  ScratchScope s1(driver, Scratch(0), ibpfMono8, source.GetWidth(), source.GetHeight());
  // The difference in depth is the shift: 12 bits to 8 gives 4. A source with fewer bits than the
  // output would wrap to a huge unsigned number, which the range check in Mono16ToMono8 rejects.
  Mono16ToMono8(source, *s1, unsigned(Depth(source) - Bits(m_outputFormat)));
  Mono8ToYUV444Packed(*s1, Out(), positions, (*s1).GetWidth(), (*s1).GetHeight());
}

// Picks the route from Mono8 to the output format. Formats with a direct routine are written
// straight into Out(); the wider colour and YUV formats are first built in 8 bits in the first
// scratch layout and then passed to Widen.
void CFltFormatConvert::ConvertMono8(DriverServices* driver, CImageLayout2D& source) {
  static const int yuv[3] = {0, 1, 2};
  static const int uyv[3] = {1, 0, 2};
  const int w = source.GetWidth();
  const int h = source.GetHeight();
  CImageLayout2D& out = Out();
  switch (m_outputFormat) {
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      // The shift is the number of added bits, so Mono12 uses 4 and white, 255, becomes 4080
      // rather than 4095.
      return Mono8ToMono16(source, out, unsigned(Bits(m_outputFormat) - 8));
    case ibpfRGBx888Packed:
      return Mono8ToRGBx888Packed(source, out);
    case ibpfRGB888Packed:
    case ibpfBGR888Packed:
      return Mono8ToRGB888Packed(source, out);
    case ibpfRGBx888Planar:
    case ibpfRGB888Planar:
      return Mono8ToRGBx888Planar(source, out);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed: {
      ScratchScope s1(driver, Scratch(0), ibpfRGB888Packed, w, h);
      Mono8ToRGB888Packed(source, *s1);
      // The second argument matches the samples per pixel of the format: 3 here and for YUV444, 2
      // for YUV422.
      return Widen(*s1, 3);
    }
    case ibpfBGR101010Packed_V2:
      return PackToBGR101010Packed_V2_FromMono8(source, out, m_regionWidth, m_regionHeight);
    case ibpfYUV422Packed:
      return Mono8ToYUV422Packed(source, out);
    case ibpfYUV422_UYVYPacked:
      Mono8ToYUV422Packed(source, out);
      // Works on the output itself, so it has to follow the conversion that fills it.
      return YUV422PackedFormatFlip(out, false);
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: {
      ScratchScope s1(driver, Scratch(0), ibpfYUV422Packed, w, h);
      Mono8ToYUV422Packed(source, *s1);
      // The byte order is changed while the samples are still 8 bits wide, before Widen reads
      // them.
      if (m_outputFormat == ibpfYUV422_UYVY_10Packed) YUV422PackedFormatFlip(*s1, false);
      return Widen(*s1, 2);
    }
    case ibpfYUV422Planar:
      return Mono8ToYUV422Planar(source, out);
    case ibpfYUV444_UYVPacked:
      return Mono8ToYUV444Packed(source, out, uyv, w, h);
    case ibpfYUV444Packed:
      return Mono8ToYUV444Packed(source, out, yuv, w, h);
    case ibpfYUV444_UYV_10Packed:
    case ibpfYUV444_10Packed: {
      ScratchScope s1(driver, Scratch(0), m_outputFormat, w, h);
      Mono8ToYUV444Packed(source, *s1, m_outputFormat == ibpfYUV444_10Packed ? yuv : uyv, w, h);
      return Widen(*s1, 3);
    }
    case ibpfYUV411_UYYVYY_Packed:
      return Mono8ToYUV411_UYYVYY_Packed(source, out);
    case ibpfMono12Packed_V2:
      // Both packed versions share one chain and differ only in the pack routine passed along.
      return Mono8ToMono12Packed(driver, source, &PackToMono12Packed_V2);
    case ibpfMono12Packed_V1:
      return Mono8ToMono12Packed(driver, source, &PackToMono12Packed_V1);
    default:
      // ibpfMono8 has no case above, so a request for the source's own format also ends here.
      RaiseConversionError(Name("DoExecute"), __LINE__, source.GetPixelFormat(), out.GetPixelFormat());
  }
}

}  // namespace zo
