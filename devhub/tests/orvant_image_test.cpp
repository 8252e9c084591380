// Buffers of the older image library through the exported functions, against the stand-in pk_base.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devhub/devhub.h"
#include "pk_base_stand_in.h"
#include "test_driver_model.h"
#include "devhub_test_support.h"

namespace {

using namespace zo::devhub::test;

using testing::ElementsAre;
using testing::ElementsAreArray;

// The same folders serve two uses: as LD_LIBRARY_PATH for the device manager and, with a file name
// added, as the path the tests pass to dlopen.
std::string standInDirectory(const char* name) { return (outputDirectory() / name).string(); }

std::string ptr(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// The control functions of the stand-in that the device manager loads: the same module, opened here too.
class StandIn {
 public:
  // The module is opened on the first call and kept for the rest of the process. A function-local
  // static is initialised once even if several threads arrive together, which matters to the
  // threaded test.
  static StandIn& instance() {
    static StandIn standIn;
    return standIn;
  }
  // False if the file could not be opened and also if one of the control functions was not found,
  // because bind() then clears m_module. The other methods call through the pointers unchecked, so
  // ask this first.
  bool loaded() const { return m_module != nullptr; }
  void reset() const { m_reset(); }
  // The calls received since the mark (a call count), or since the last reset.
  std::vector<std::string> calls(int mark = 0) const {
    // Each text is copied into a std::string, so the list stays valid after a later reset(). A
    // mark equal to the current count gives an empty list.
    std::vector<std::string> result;
    for (int i = mark; i < m_callCount(); ++i) result.emplace_back(m_call(i));
    return result;
  }
  int mark() const { return m_callCount(); }
  // Arms a failure for the named entry point. The code given here is the one the tests later look
  // for in the error text, as in "(code: 77)".
  void failNext(const char* entryPoint, int code) const { m_failNext(entryPoint, code); }
  // EXPECT is used because an ASSERT cannot stand in a function that returns a value. After an
  // unknown handle the test therefore goes on, with a record that started out zeroed.
  PkStandInBuffer buffer(int handle) const {
    PkStandInBuffer b{};
    EXPECT_EQ(m_getBuffer(handle, &b), 1) << "no live buffer " << handle;
    return b;
  }
  int liveBuffers() const { return m_liveBuffers(); }
  int outstandingPointers() const { return m_outstanding(); }

 private:
  StandIn() {
    // A full path makes this open independent of LD_LIBRARY_PATH, which the tests change. The
    // handle is not closed again, so the module and its recorded calls outlive each DMR_Close;
    // that is why start() has to reset them.
    const std::string file = standInDirectory("pkbase-stand-in") + "/libpk_base.so";
    m_module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) return;
    bind("PkStandIn_Reset", m_reset);
    bind("PkStandIn_CallCount", m_callCount);
    bind("PkStandIn_Call", m_call);
    bind("PkStandIn_FailNext", m_failNext);
    bind("PkStandIn_GetBuffer", m_getBuffer);
    bind("PkStandIn_LiveBuffers", m_liveBuffers);
    bind("PkStandIn_OutstandingPointers", m_outstanding);
  }
  template <typename F>
  void bind(const char* name, F& target) {
    // F is deduced from the member, so the cast follows the declared signature of the function.
    // One missing symbol is enough to make loaded() false, even if the following ones are found.
    target = reinterpret_cast<F>(dlsym(m_module, name));
    if (!target) m_module = nullptr;
  }

  void* m_module = nullptr;
  decltype(&PkStandIn_Reset) m_reset = nullptr;
  decltype(&PkStandIn_CallCount) m_callCount = nullptr;
  decltype(&PkStandIn_Call) m_call = nullptr;
  decltype(&PkStandIn_FailNext) m_failNext = nullptr;
  decltype(&PkStandIn_GetBuffer) m_getBuffer = nullptr;
  decltype(&PkStandIn_LiveBuffers) m_liveBuffers = nullptr;
  decltype(&PkStandIn_OutstandingPointers) m_outstanding = nullptr;
};

// An image of the device manager's own layout for the format, every byte a pattern of its index.
struct Image {
  // Fills the buffer with i * 7 + 3 modulo 256: 3, 10, 17, 24 and so on, reaching 255 at index 36
  // and 6 at index 37. As 7 is odd, any 256 bytes in a row are all different, so a sample read
  // from a nearby wrong place shows up.
  Image(TImageBufferPixelFormat format, int width, int height) {
    EXPECT_EQ(DMR_AllocImageBuffer(&buffer, format, width, height), DMR_NO_ERROR) << format;
    if (!buffer) return;
    auto* bytes = static_cast<std::uint8_t*>(buffer->vpData);
    for (int i = 0; i < buffer->iSize; ++i) bytes[i] = std::uint8_t(i * 7 + 3);
    // The copy is needed because a build with mode bit 1 may rearrange the image in place.
    // Expected samples are computed from this copy, not from vpData.
    original.assign(bytes, bytes + buffer->iSize);
  }
  // The image owns its buffer, hence the deleted copies: two owners would release it twice. A
  // buffer built on caller memory points into this image, so its planes must be read before the
  // image goes away.
  ~Image() { DMR_ReleaseImageBuffer(&buffer); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // at() throws for an offset past the end, so a mistake in a layout formula does not go by as a
  // stray value.
  std::uint8_t byte(std::size_t at) const { return original.at(at); }
  // Low byte first: the pattern bytes 3 and 10 at offset 0 give 3 + 10 * 256 = 2563.
  std::uint32_t word(std::size_t at) const { return original.at(at) | original.at(at + 1) << 8; }
  std::uint32_t dword(std::size_t at) const { return word(at) | word(at + 2) << 16; }
  // Byte offset of line y, using the pitch of channel 0. It suits the packed formats, whose
  // samples share that one channel layout.
  std::size_t row(int y) const { return std::size_t(y) * std::size_t(buffer->pChannels[0].iLinePitch); }

  ImageBuffer* buffer = nullptr;
  std::vector<std::uint8_t> original;
};

// What the planes of a buffer built from the image must hold: plane k at (x, y), from the image's
// original bytes (an independent reading of each layout).
std::uint32_t expectedSample(const Image& image, int k, int x, int y) {
  // The layout is worked out here by hand instead of by calling the library, so the two can
  // disagree. Width and format are read from the record at the time of the call, while the bytes
  // come from the saved copy.
  const ImageBuffer& b = *image.buffer;
  const std::size_t w = std::size_t(b.iWidth);
  // Index of the pixel when lines follow each other without padding; the mono and planar cases
  // rely on this, the packed ones use row().
  const std::size_t n = std::size_t(y) * w + std::size_t(x);
  // For plane k, the position of its sample within a pixel. With rgb, plane 0 is the third sample
  // in memory and plane 2 the first; with uyv, plane 0 is the middle one, the luminance.
  const int rgb[3] = {2, 1, 0}, same[3] = {0, 1, 2}, uyv[3] = {1, 0, 2};
  switch (b.pixelFormat) {
    case ibpfMono8:
      return image.byte(n);
    case ibpfMono10:
    case ibpfMono12:
    case ibpfMono14:
    case ibpfMono16:
      // All 16 bits are expected, also for the 10, 12 and 14 bit formats: the pattern sets the
      // upper bits too, and the copy must carry them over unmasked.
      return image.word(2 * n);
    case ibpfMono32:
      return image.dword(4 * n);
    case ibpfMono12Packed_V1:
    case ibpfMono12Packed_V2: {
      // Two pixels share three bytes, so pixels 0, 1, 2, 3 start at bytes 0, 1, 3, 4. The odd
      // pixel begins in the byte it shares with the even one before it.
      const std::size_t at = n + n / 2;
      const std::uint32_t lo = image.byte(at), hi = image.byte(at + 1);
      // With the bytes 3, 10, 17, pixel 0 is 3 + 10 * 256 = 2563 in V1 and 3 * 16 + 10 = 58 in V2.
      // Pixel 1 is 17 * 16 + 0 = 272 in both: the two layouts differ in the even pixels alone.
      if (b.pixelFormat == ibpfMono12Packed_V1) return n % 2 == 0 ? lo | (hi & 0x0F) << 8 : lo >> 4 | hi << 4;
      return n % 2 == 0 ? lo << 4 | (hi & 0x0F) : hi << 4 | lo >> 4;
    }
    case ibpfRGB888Packed:
      return image.byte(image.row(y) + 3 * x + rgb[k]);
    case ibpfBGR888Packed:
    case ibpfYUV444Packed:
      return image.byte(image.row(y) + 3 * x + same[k]);
    case ibpfYUV444_UYVPacked:
      return image.byte(image.row(y) + 3 * x + uyv[k]);
    case ibpfRGBx888Packed:
      return image.byte(image.row(y) + 4 * x + rgb[k]);
    case ibpfRGB101010Packed:
    case ibpfRGB121212Packed:
    case ibpfRGB141414Packed:
    case ibpfRGB161616Packed:
      return image.word(image.row(y) + 6 * x + 2 * rgb[k]);
    case ibpfYUV444_10Packed:
      return image.word(image.row(y) + 6 * x + 2 * same[k]);
    case ibpfYUV444_UYV_10Packed:
      return image.word(image.row(y) + 6 * x + 2 * uyv[k]);
    case ibpfBGR101010Packed_V2:
      // Three 10 bit samples in one 32 bit word, plane 0 in the lowest bits. The shift binds
      // tighter than the mask: 0x18110A03 gives 515 for plane 0 and 66 for plane 1.
      return image.dword(image.row(y) + 4 * x) >> (10 * k) & 0x3FF;
    case ibpfRGB888Planar:
    case ibpfRGBx888Planar:
    case ibpfYUV444Planar:
      // Each plane starts at its own channel offset and holds iWidth bytes per line.
      return image.byte(std::size_t(b.pChannels[k].iChannelOffset) + n);
    case ibpfYUV422Packed:
    case ibpfYUV422_UYVYPacked: {
      const bool uyvy = b.pixelFormat == ibpfYUV422_UYVYPacked;
      // Two neighbouring pixels share four bytes: two luminance samples and one of each chroma.
      // Pixel 3 without uyvy has its group at byte 4 and reads luminance at 6 and chroma at 5 and
      // 7; with uyvy these are 7, 4 and 6.
      const std::size_t pair = image.row(y) + 4 * std::size_t(x / 2);
      const int yAt = uyvy ? 1 + 2 * (x % 2) : 2 * (x % 2);
      return image.byte(pair + (k == 0 ? yAt : k == 1 ? (uyvy ? 0 : 1) : (uyvy ? 2 : 3)));
    }
    case ibpfYUV422_10Packed:
    case ibpfYUV422_UYVY_10Packed: {
      const bool uyvy = b.pixelFormat == ibpfYUV422_UYVY_10Packed;
      // The same order as in the 8 bit case but in 16 bit samples, so a pair takes 8 bytes and
      // each index is doubled.
      const std::size_t pair = image.row(y) + 8 * std::size_t(x / 2);
      const int yAt = uyvy ? 1 + 2 * (x % 2) : 2 * (x % 2);
      return image.word(pair + 2 * (k == 0 ? yAt : k == 1 ? (uyvy ? 0 : 1) : (uyvy ? 2 : 3)));
    }
    case ibpfYUV411_UYYVYY_Packed: {
      // Four pixels share six bytes, with chroma at positions 0 and 3 and luminance at 1, 2, 4 and
      // 5. Pixel 5 lies in the second group, so its luminance is byte 6 + 2 = 8 of the line.
      const std::size_t group = image.row(y) + 6 * std::size_t(x / 4);
      const int yAt[4] = {1, 2, 4, 5};
      return image.byte(group + (k == 0 ? yAt[x % 4] : k == 1 ? 0 : 3));
    }
    case ibpfYUV422Planar: {
      // Luminance lines are taken as iWidth bytes long. The chroma planes go by their own offset
      // and pitch, with one sample for two columns, hence x / 2.
      if (k == 0) return image.byte(n);
      const ChannelData& c = b.pChannels[k];
      return image.byte(std::size_t(c.iChannelOffset) + std::size_t(y) * std::size_t(c.iLinePitch) + x / 2);
    }
    default:
      // A format put into a test without a formula here fails with this message; the 0 merely
      // satisfies the return type.
      ADD_FAILURE() << "no reference for " << b.pixelFormat;
      return 0;
  }
}

std::uint32_t planeSample(const PkStandInBuffer& b, int k, int x, int y) {
  const std::size_t at = std::size_t(y) * std::size_t(b.pitch) + std::size_t(x);
  const auto* plane = static_cast<const std::uint8_t*>(b.planes[k]);
  if (b.dataType == 2) return plane[at];
  if (b.dataType == 4) {
    std::uint16_t v;
    std::memcpy(&v, plane + 2 * at, 2);
    return v;
  }
  std::uint32_t v;
  std::memcpy(&v, plane + 4 * at, 4);
  return v;
}

// Compares every pixel of every plane the buffer has. The number of planes comes from the buffer,
// not from the format, so a test that cares about it checks bands separately.
void expectPlanesHold(const Image& image, const PkStandInBuffer& b) {
  int wrong = 0;
  for (int k = 0; k < b.bands; ++k) {
    for (int y = 0; y < image.buffer->iHeight; ++y) {
      for (int x = 0; x < image.buffer->iWidth; ++x) {
        // The counter moves on a mismatch alone, because && stops at equal samples. Three reports
        // per image are enough to fail the test without flooding the log.
        if (planeSample(b, k, x, y) != expectedSample(image, k, x, y) && wrong++ < 3) {
          ADD_FAILURE() << "format " << image.buffer->pixelFormat << " plane " << k << " at (" << x << ","
                        << y << "): " << planeSample(b, k, x, y) << " instead of "
                        << expectedSample(image, k, x, y);
        }
      }
    }
  }
}

// Puts an environment variable back at the end of the scope. The value is copied, since a later
// setenv may invalidate what getenv returned; the name is kept as a pointer and has to outlive the
// object, as string literals do.
class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : m_name(name) {
    if (const char* value = std::getenv(name)) m_value = value;
  }
  ~SavedVariable() {
    if (m_value.empty())
      unsetenv(m_name);
    else
      setenv(m_name, m_value.c_str(), 1);
  }

 private:
  const char* m_name;
  std::string m_value;
};

// The device manager started with the given stand-in directory on the library path (none: pk_base
// is missing); the last DMR_Close at the end destroys the builder.
class OrvantImage : public testing::Test {
 protected:
  // If an ASSERT in start() fails, GoogleTest skips the test body and still runs TearDown().
  void SetUp() override { start("pkbase-stand-in"); }
  void TearDown() override { closeAll(); }
  static void closeAll() {
    // DMR_Close is repeated until it reports an error, so the manager ends up fully closed however
    // many times it was initialised. Calling this with nothing open is fine: the loop ends at
    // once.
    while (DMR_Close() == DMR_NO_ERROR) {
    }
  }
  void start(const char* standInFolder) {
    ASSERT_TRUE(StandIn::instance().loaded());
    // Set before DMR_Init, so the whole run of the manager sees one value. To change it in the
    // middle of a test, go through restart().
    if (standInFolder)
      setenv("LD_LIBRARY_PATH", standInDirectory(standInFolder).c_str(), 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    HDMR hDmr = 0;
    ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
    // Comes last, so that calls() starts empty. The tests that expect handle 1 for their first
    // buffer also depend on this reset.
    StandIn::instance().reset();
  }
  // Closing first is essential: what the manager found out about pk_base holds until the last
  // DMR_Close, so a new folder would otherwise have no effect.
  void restart(const char* standInFolder) {
    closeAll();
    start(standInFolder);
  }
  // Mode is a set of bits: 1 uses the image's own memory instead of a copy, 2 keeps the buffer
  // already in *handle, and 3 does both. The last two arguments are reserved and have to be null
  // and 0.
  static int build(const Image& image, int* handle, int mode) {
    return DMR_BuildOrvantImage(image.buffer, handle, mode, nullptr, 0);
  }
  const StandIn& standIn = StandIn::instance();
  // As a member it is constructed before SetUp() and destroyed after TearDown(), so the variable
  // gets its old value back once the manager is closed.
  SavedVariable m_libraryPath{"LD_LIBRARY_PATH"};
};

struct FormatCase {
  TImageBufferPixelFormat format;
  int dataType;
  int bands;
  int bitsPerSample;
};

// Every format the builder handles: buffer geometry, bits per sample and every sample of every plane.
TEST_F(OrvantImage, BuildsEveryHandledFormatWithItsSizesTypesAndSamples) {
  const FormatCase cases[] = {
      {ibpfMono8, 2, 1, 0},
      {ibpfMono10, 4, 1, 10},
      {ibpfMono12, 4, 1, 12},
      {ibpfMono14, 4, 1, 14},
      {ibpfMono16, 4, 1, 16},
      {ibpfMono12Packed_V1, 4, 1, 12},
      {ibpfMono12Packed_V2, 4, 1, 12},
      {ibpfMono32, 6, 1, 0},
      {ibpfRGB888Packed, 2, 3, 0},
      {ibpfBGR888Packed, 2, 3, 0},
      {ibpfRGBx888Packed, 2, 3, 0},
      {ibpfYUV444Packed, 2, 3, 0},
      {ibpfYUV444_UYVPacked, 2, 3, 0},
      {ibpfRGB888Planar, 2, 3, 0},
      {ibpfRGBx888Planar, 2, 3, 0},
      {ibpfYUV444Planar, 2, 3, 0},
      {ibpfRGB101010Packed, 4, 3, 10},
      {ibpfRGB121212Packed, 4, 3, 12},
      {ibpfRGB141414Packed, 4, 3, 14},
      {ibpfRGB161616Packed, 4, 3, 16},
      {ibpfYUV444_10Packed, 4, 3, 10},
      {ibpfYUV444_UYV_10Packed, 4, 3, 10},
      {ibpfBGR101010Packed_V2, 4, 3, 10},
      {ibpfYUV422Packed, 2, 3, 0},
      {ibpfYUV422_UYVYPacked, 2, 3, 0},
      {ibpfYUV422Planar, 2, 3, 0},
      {ibpfYUV411_UYYVYY_Packed, 2, 3, 0},
      {ibpfYUV422_10Packed, 4, 3, 0},
      {ibpfYUV422_UYVY_10Packed, 4, 3, 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    // A width of 8 is a whole number of pixel groups in each layout, of two pixels for 4:2:2 and
    // of four for 4:1:1. Widths that leave a remainder have a test of their own.
    Image image(c.format, 8, 3);
    ASSERT_NE(image.buffer, nullptr);
    // A handle of -1 stands for no buffer yet, so this build allocates without freeing anything.
    int handle = -1;
    ASSERT_EQ(build(image, &handle, 0), DMR_NO_ERROR) << lastError().second;
    const PkStandInBuffer b = standIn.buffer(handle);
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(b.height, 3);
    EXPECT_EQ(b.bands, c.bands);
    EXPECT_EQ(b.dataType, c.dataType);
    EXPECT_EQ(b.usageType, 1);
    EXPECT_EQ(b.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(b.userData, nullptr);
    expectPlanesHold(image, b);
    // Without mode bit 1 the source image must come out unchanged, byte for byte.
    EXPECT_EQ(image.original, std::vector<std::uint8_t>(
                                  static_cast<std::uint8_t*>(image.buffer->vpData),
                                  static_cast<std::uint8_t*>(image.buffer->vpData) + image.buffer->iSize));
    // The same buffer is accepted again with mode bit 2 (4:1:1 has no reuse entry).
    const int again = build(image, &handle, 2);
    if (c.format == ibpfYUV411_UYYVYY_Packed) {
      EXPECT_EQ(again, DEV_INTERNAL_ERROR);
      EXPECT_EQ(lastError().second, "Unhandled pixel format(is: 29)");
    } else {
      EXPECT_EQ(again, DMR_NO_ERROR) << lastError().second;
      // The samples are compared again because the second build refills the same buffer.
      expectPlanesHold(image, standIn.buffer(handle));
    }
    // Each plane pointer taken from the library during the two builds must have been given back.
    EXPECT_EQ(standIn.outstandingPointers(), 0);
  }
}

TEST_F(OrvantImage, PassesTheExactArgumentsOfEachCall) {
  Image mono(ibpfMono12, 8, 3);
  int handle = -1;
  ASSERT_EQ(build(mono, &handle, 0), DMR_NO_ERROR);
  // The bits per sample are set between allocation and copy. The copy gets the image's own
  // address, so these pixels go to the library without an intermediate buffer.
  EXPECT_THAT(standIn.calls(),
              ElementsAre("PKL_BufAlloc2D(&h,8,3,4,1,null)", "PKL_BufControl(1,21,12)",
                          "PKL_PutBufDataEx(1,0,0,0,0,0,8,3,0,8," + ptr(mono.buffer->vpData) + ",4)"));
  // Without mode bit 2 the old buffer is freed and replaced.
  Image rgb(ibpfRGB888Packed, 8, 3);
  int mark = standIn.mark();
  ASSERT_EQ(build(rgb, &handle, 0), DMR_NO_ERROR);
  EXPECT_EQ(handle, 2);
  const PkStandInBuffer b = standIn.buffer(handle);
  // The old buffer is freed before the new one is allocated. The list is compared in order, so
  // swapping the two steps fails the test.
  std::vector<std::string> expected{"PKL_BufFree(1)", "PKL_BufAlloc(&h,8,3,3,1,1,2,1,null)"};
  for (int k = 0; k < 3; ++k)
    expected.push_back("PKL_GetPtrEx(2,2,0,0," + std::to_string(k) + ",0,0,8,3,&pitch,&p)");
  // A second loop is needed because all three pointers are taken before the first is released. The
  // release must name the very address that was handed out for the plane.
  for (int k = 0; k < 3; ++k) {
    expected.push_back("PKL_ReleasePtrEx(2,2,0,0," + std::to_string(k) + ",0,0,8,3," + ptr(b.planes[k]) +
                       ")");
  }
  EXPECT_THAT(standIn.calls(mark), ElementsAreArray(expected));
  EXPECT_EQ(standIn.liveBuffers(), 1);
  // With mode bit 2 the kept buffer is checked, then refilled.
  Image mono8(ibpfMono8, 8, 3);
  ASSERT_EQ(build(mono8, &handle, 0), DMR_NO_ERROR);
  const int kept = handle;
  const std::string h = std::to_string(kept);
  // Taken after the first build, so that the list below shows the reuse alone: five inquiries and
  // one copy, with neither a free nor an allocation.
  mark = standIn.mark();
  ASSERT_EQ(build(mono8, &handle, 2), DMR_NO_ERROR) << lastError().second;
  EXPECT_EQ(handle, kept);
  EXPECT_THAT(
      standIn.calls(mark),
      ElementsAre("PKL_BufInquire(" + h + ",6,&r)", "PKL_BufInquire(" + h + ",0,&r)",
                  "PKL_BufInquire(" + h + ",1,&r)", "PKL_BufInquire(" + h + ",4,&r)",
                  "PKL_BufInquire(" + h + ",5,&r)",
                  "PKL_PutBufDataEx(" + h + ",0,0,0,0,0,8,3,0,8," + ptr(mono8.buffer->vpData) + ",2)"));
}

TEST_F(OrvantImage, CallerMemoryIsPassedAsRecordOrNewDataPointer) {
  Image mono(ibpfMono8, 8, 3);
  int handle = -1;
  ASSERT_EQ(build(mono, &handle, 1), DMR_NO_ERROR);
  // A single call: the address of the pixels travels in the record passed to the allocation, and
  // no copy follows.
  EXPECT_THAT(standIn.calls(),
              ElementsAre("PKL_BufAlloc2D(&h,8,3,2,1,{-1,0x200000," + ptr(mono.buffer->vpData) + "})"));
  EXPECT_EQ(standIn.buffer(handle).userData, mono.buffer->vpData);
  // A kept buffer is pointed at the new image's memory.
  Image other(ibpfMono8, 8, 3);
  // Mode 3 keeps the handle and swaps the memory behind it. Both images have to live as long as
  // the buffer is looked at, as its plane is simply their memory.
  ASSERT_EQ(build(other, &handle, 3), DMR_NO_ERROR) << lastError().second;
  EXPECT_EQ(standIn.calls().back(), "PKL_BufControl(1,208," + ptr(other.buffer->vpData) + ")");
  EXPECT_EQ(standIn.buffer(handle).planes[0], other.buffer->vpData);
}

TEST_F(OrvantImage, PackedRGBWithCallerMemoryLeavesTheImageAsRedGreenBluePlanes) {
  // One format with three bytes per pixel, one with four and one with two bytes per sample, which
  // are three different ways of turning pixels into planes within the same memory.
  for (TImageBufferPixelFormat format : {ibpfRGB888Packed, ibpfRGBx888Packed, ibpfRGB121212Packed}) {
    SCOPED_TRACE(format);
    Image image(format, 8, 3);
    int handle = -1;
    ASSERT_EQ(build(image, &handle, 1), DMR_NO_ERROR) << lastError().second;
    const PkStandInBuffer b = standIn.buffer(handle);
    EXPECT_EQ(b.userData, image.buffer->vpData);
    const int sample = format == ibpfRGB121212Packed ? 2 : 1;
    for (int k = 0; k < 3; ++k) {
      // The planes follow each other without gaps: 24 bytes each for 8 x 3 samples of one byte, so
      // they start at 0, 24 and 48, or at 0, 48 and 96 with two bytes per sample. This holds for
      // the four byte format too, although its image is larger.
      EXPECT_EQ(b.planes[k], static_cast<std::uint8_t*>(image.buffer->vpData) + k * 8 * 3 * sample);
    }
    // This works because the expected values come from the saved bytes; the image memory itself
    // now holds planes.
    expectPlanesHold(image, b);
  }
}

TEST_F(OrvantImage, SubsampledFormatsAreCopiedEvenWithModeBitOne) {
  Image image(ibpfYUV422Packed, 8, 3);
  int handle = -1;
  ASSERT_EQ(build(image, &handle, 1), DMR_NO_ERROR);
  const std::vector<std::string> calls = standIn.calls();
  // ASSERT, because the next line indexes into the list.
  ASSERT_EQ(calls.size(), 4u);
  // The last argument is null instead of a record: the library provides the memory even though the
  // caller asked for its own to be used.
  EXPECT_EQ(calls[0], "PKL_BufAlloc(&h,8,3,3,1,1,2,1,null)");
  const PkStandInBuffer b = standIn.buffer(handle);
  EXPECT_EQ(b.userData, nullptr);
  expectPlanesHold(image, b);
}

TEST_F(OrvantImage, KeptBufferThatDoesNotFitIsRefusedWithTheMismatch) {
  Image wide(ibpfMono8, 640, 2);
  Image narrow(ibpfMono8, 320, 2);
  int handle = -1;
  ASSERT_EQ(build(wide, &handle, 0), DMR_NO_ERROR);
  const int kept = handle;
  // In these texts "is" refers to the kept buffer and "must be" to the new image. Each image below
  // differs from the 640 x 2 mono buffer in one checked property, so it is clear which check
  // refuses it.
  EXPECT_EQ(build(narrow, &handle, 2), DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError(), std::make_pair(int(DEV_INTERNAL_ERROR),
                                        std::string("Buffer width mismatch(is: 640, must be 320)")));
  EXPECT_EQ(handle, kept);
  Image rgb(ibpfRGB888Packed, 640, 2);
  EXPECT_EQ(build(rgb, &handle, 2), DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError().second, "Buffer bands mismatch(is: 1, must be 3)");
  Image mono16(ibpfMono16, 640, 2);
  EXPECT_EQ(build(mono16, &handle, 2), DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError().second, "Buffer data type mismatch(is: 2, must be 4)");
  // The wide image does fit, so the armed failure is the one reason for this refusal. The usage
  // type is named because it is the first property asked for.
  standIn.failNext("PKL_BufInquire", 31);
  EXPECT_EQ(build(wide, &handle, 2), DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError().second, "Failed to call PKL_BufInquire for PKL_USAGETYPE(code: 31)");
  // After four refusals the buffer has been neither freed nor replaced.
  EXPECT_EQ(standIn.liveBuffers(), 1);
}

// One failing library call: the format to build, the entry point that fails and the complete error
// text, including the code at its end.
struct FailureCase {
  TImageBufferPixelFormat format;
  const char* entryPoint;
  const char* text;
};

TEST_F(OrvantImage, LibraryFailuresGiveTheirTextAndCodeAndReleaseEveryPointer) {
  const FailureCase cases[] = {
      {ibpfMono8, "PKL_BufAlloc2D", "Can't allocate buffer for pixel format 'ibpfMono8'(code: 77)"},
      {ibpfMono10, "PKL_BufAlloc2D",
       "(2 byte mono): Can't allocate buffer for pixel format 'ibpfMono10'(code: 77)"},
      {ibpfRGB888Packed, "PKL_BufAlloc",
       "(3 planes): Can't allocate buffer for pixel format 'ibpfRGB888Packed'(code: 77)"},
      {ibpfYUV422Packed, "PKL_BufAlloc",
       "Can't allocate buffer for pixel format 'ibpfYUV422Packed'(code: 77)"},
      {ibpfMono14, "PKL_BufControl",
       "(2 byte mono): Failed to set bits per sample property for pixel format 'ibpfMono14'(code: 77)"},
      {ibpfRGB161616Packed, "PKL_BufControl",
       "(3 planes): Failed to set bits per sample property for pixel format 'ibpfRGB161616Packed'(code: 77)"},
      {ibpfMono8, "PKL_PutBufDataEx", "Can't copy mono8 data(code: 77)"},
      {ibpfMono16, "PKL_PutBufDataEx", "Can't copy 2 byte per pixel mono data(code: 77)"},
      {ibpfMono32, "PKL_PutBufDataEx", "Can't copy ibpfMono32 data(code: 77)"},
      {ibpfRGB888Planar, "PKL_PutBufDataEx",
       "Can't copy plane 0 of pixel format 'ibpfRGB888Planar'(code: 77)"},
      {ibpfYUV422_10Packed, "PKL_PutBufDataEx",
       "Can't copy plane 0 of pixel format 'ibpfYUV422_10Packed'(code: 77)"},
      {ibpfYUV422Planar, "PKL_PutBufDataEx",
       "Can't copy plane 0 for pixel format 'ibpfYUV422Planar'(code: 77)"},
      {ibpfMono12Packed_V1, "PKL_PutBufDataEx",
       "Can't copy plane 0 for pixel format 'ibpfMono12Packed_V1'(code: 77)"},
      {ibpfRGB888Packed, "PKL_GetPtrEx",
       "Can't retrieve plane pointer for pixel format 'ibpfRGB888Packed'(code: 77)"},
      {ibpfBGR101010Packed_V2, "PKL_GetPtrEx",
       "Can't retrieve plane pointer for pixel format 'ibpfBGR101010Packed_V2'(code: 77)"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Each pass starts with no calls, buffers or pointers left from the pass before. The failure
    // is armed after this.
    standIn.reset();
    Image image(c.format, 8, 3);
    int handle = -1;
    standIn.failNext(c.entryPoint, 77);
    EXPECT_EQ(build(image, &handle, 0), DEV_INTERNAL_ERROR);
    EXPECT_EQ(lastError(), std::make_pair(int(DEV_INTERNAL_ERROR), std::string(c.text)));
    // Holds also when the filling breaks off: a pointer obtained before the failure has to be
    // released on the way out.
    EXPECT_EQ(standIn.outstandingPointers(), 0);
    // The error code is fetched last, after the failing call, and no other library call follows
    // it.
    EXPECT_EQ(standIn.calls().back(), "PKL_GetErrorCode()");
  }
  // A failed fill leaves the allocated buffer with the caller; a failed allocation leaves -1.
  standIn.reset();
  Image image(ibpfMono8, 8, 3);
  int handle = -1;
  standIn.failNext("PKL_PutBufDataEx", 1);
  EXPECT_EQ(build(image, &handle, 0), DEV_INTERNAL_ERROR);
  EXPECT_EQ(standIn.liveBuffers(), 1);
  EXPECT_NE(handle, -1);
  // The buffer left over from the failed copy can still be reused: it passes the checks of mode
  // bit 2, and the build gets as far as setting the new pointer.
  standIn.failNext("PKL_BufControl", 1);
  EXPECT_EQ(build(image, &handle, 3), DEV_INTERNAL_ERROR);
  EXPECT_EQ(lastError().second, "Failed to set new data pointer(code: 1)");
}

TEST_F(OrvantImage, RefusesFormatsAndArgumentsItCannotHandle) {
  int handle = -1;
  Image raw(ibpfMono8, 8, 3);
  // Changing the format number in a valid record isolates the format check, as everything else
  // about the image still fits.
  raw.buffer->pixelFormat = ibpfRaw;
  EXPECT_EQ(build(raw, &handle, 0), DEV_UNSUPPORTED_PARAMETER);
  EXPECT_EQ(lastError().second, "Pixel format 'ibpfRaw' is not supported by this function");
  // Numbers without a named format, one of them negative. They are reported by value, whereas
  // ibpfRaw is known by name and gets a different text.
  for (int value : {19, 31, -7}) {
    raw.buffer->pixelFormat = value;
    EXPECT_EQ(build(raw, &handle, 0), DEV_UNSUPPORTED_PARAMETER);
    EXPECT_EQ(lastError().second, "Unsupported pixel format value((" + std::to_string(value) + "))");
  }
  EXPECT_EQ(DMR_BuildOrvantImage(nullptr, &handle, 0, nullptr, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastError().second, "Invalid value for 'pSrcBuf'(NULL)");
  EXPECT_EQ(DMR_BuildOrvantImage(raw.buffer, nullptr, 0, nullptr, 0), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastError().second, "Invalid value for 'hDstBuf'(NULL)");
  int reserved = 0;
  // The record still carries the invalid format -7, yet the complaint is about the reserved
  // argument: the arguments are checked before the format.
  EXPECT_EQ(DMR_BuildOrvantImage(raw.buffer, &handle, 0, &reserved, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastError().second, "'pReserved' must be 0");
  EXPECT_EQ(DMR_BuildOrvantImage(raw.buffer, &handle, 0, nullptr, 4), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(lastError().second, "'reservedSize' must be 0");
  EXPECT_EQ(standIn.liveBuffers(), 0);
}

// Records whose sizes do not agree with their data are refused before pk_base is asked, and the
// caller's buffer is left as it was.
TEST_F(OrvantImage, RefusesRecordsWhoseSizesDoNotCoverTheirData) {
  Image kept(ibpfMono8, 8, 3);
  int handle = -1;
  ASSERT_EQ(build(kept, &handle, 0), DMR_NO_ERROR);
  // The handle refers to a live buffer, which a build with mode 0 would normally free. That makes
  // it visible if a refused record costs the caller the old buffer.
  const int before = handle;
  struct Case {
    TImageBufferPixelFormat format;
    // Changes the record of a good image. Lambdas without captures convert to this plain function
    // pointer.
    void (*spoil)(ImageBuffer&);
    const char* text;
  };
  // The sizes follow from 8 x 3 pixels: 24 * 2 = 48 bytes for 16 bit mono and 24 * 3 / 2 = 36 for
  // packed 12 bit. A pitch of 48 needs 2 * 48 + 24 = 120, as the last line needs just its pixels.
  // A plane of 24 bytes from offset 60 would end at 84, beyond 72.
  const Case cases[] = {
      {ibpfMono16, [](ImageBuffer& b) { b.iSize -= 1; },
       "'pSrcBuf->iSize'(47) is too small for pixel format 'ibpfMono16' of 8x3 pixels. Need at least 48 "
       "bytes"},
      {ibpfMono8, [](ImageBuffer& b) { b.iWidth = 0; },
       "Invalid value for 'pSrcBuf->iWidth'(0). Must be greater than 0"},
      {ibpfMono8, [](ImageBuffer& b) { b.vpData = nullptr; }, "Invalid value for 'pSrcBuf->vpData'(NULL)"},
      {ibpfRGB888Packed, [](ImageBuffer& b) { b.pChannels[0].iLinePitch = 20; },
       "Line pitch 20 of channel 0 is too small for 8 pixels of pixel format 'ibpfRGB888Packed'"},
      {ibpfRGB888Packed, [](ImageBuffer& b) { b.pChannels[0].iLinePitch = 48; },
       "'pSrcBuf->iSize'(72) is too small for pixel format 'ibpfRGB888Packed' of 8x3 pixels. Need at least "
       "120 bytes"},
      {ibpfRGB888Packed, [](ImageBuffer& b) { b.iChannelCount = 1; },
       "Invalid value for 'pSrcBuf->iChannelCount'(1). Pixel format 'ibpfRGB888Packed' needs 3 channels"},
      {ibpfRGB888Planar, [](ImageBuffer& b) { b.pChannels[2].iChannelOffset = 60; },
       "Channel offset 60 of channel 2 lies outside the 72 bytes of pixel format 'ibpfRGB888Planar'"},
      {ibpfRGB121212Packed, [](ImageBuffer& b) { b.pChannels[0].iLinePitch = 49; },
       "The data and the line pitch of pixel format 'ibpfRGB121212Packed' must be multiples of 2 bytes"},
      {ibpfMono12Packed_V2, [](ImageBuffer& b) { b.iSize = 35; },
       "'pSrcBuf->iSize'(35) is too small for pixel format 'ibpfMono12Packed_V2' of 8x3 pixels. Need at "
       "least 36 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Image image(c.format, 8, 3);
    // Needed because one case sets vpData to null, and the image's destructor releases the buffer
    // through this same record.
    const ImageBuffer saved = *image.buffer;
    c.spoil(*image.buffer);
    const int mark = standIn.mark();
    EXPECT_EQ(build(image, &handle, 0), DEV_INPUT_PARAM_INVALID);
    EXPECT_EQ(lastError().second, c.text);
    // An empty list also proves that the old buffer was not freed, which the unchanged handle
    // alone would not show.
    EXPECT_TRUE(standIn.calls(mark).empty());
    EXPECT_EQ(handle, before);
    *image.buffer = saved;  // released as it was made
  }
}

// A chroma line pitch beyond iWidth / 2 widens no more than iWidth / 2 samples per line.
TEST_F(OrvantImage, WidensYUV422PlanarChromaWithinTheLine) {
  Image image(ibpfYUV422Planar, 8, 3);
  ImageBuffer& b = *image.buffer;
  // Chroma lines of 8 bytes, both read from the bytes behind the luminance plane.
  b.pChannels[1].iChannelOffset = 24;
  // Sharing one offset makes the wider pitch fit: the lines start at 24, 32 and 40 and use four
  // bytes each, so the last read ends at 44. Both chroma planes must then hold equal samples.
  b.pChannels[2].iChannelOffset = 24;
  b.pChannels[1].iLinePitch = 8;
  b.pChannels[2].iLinePitch = 8;
  int handle = -1;
  ASSERT_EQ(build(image, &handle, 0), DMR_NO_ERROR) << lastError().second;
  expectPlanesHold(image, standIn.buffer(handle));
}

// Columns past the last whole pixel group repeat the last column converted, so no stale or
// uninitialised sample reaches the buffer.
TEST_F(OrvantImage, OddWidthsOfSubsampledFormatsRepeatTheLastConvertedColumn) {
  // converted is the width rounded down to whole groups: 7 becomes 6 and 5 becomes 4 with pairs, 6
  // becomes 4 with groups of four.
  struct Case {
    TImageBufferPixelFormat format;
    int width;
    int converted;
  };
  // Images 8 pixels wide whose records then claim fewer (4:1:1 images cannot be made 6 wide).
  for (const Case& c : {Case{ibpfYUV422Packed, 7, 6}, Case{ibpfYUV422_10Packed, 5, 4},
                        Case{ibpfYUV411_UYYVYY_Packed, 6, 4}}) {
    SCOPED_TRACE(c.format);
    Image image(c.format, 8, 2);
    ASSERT_NE(image.buffer, nullptr);
    // Just the claimed width shrinks. The pitch and the bytes stay those of 8 pixels, so row()
    // still finds each line.
    image.buffer->iWidth = c.width;
    int handle = -1;
    ASSERT_EQ(build(image, &handle, 0), DMR_NO_ERROR) << lastError().second;
    const PkStandInBuffer b = standIn.buffer(handle);
    for (int k = 0; k < 3; ++k) {
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < c.width; ++x) {
          // With width 7 and 6 converted columns, column 6 must repeat column 5; with 4:1:1 and
          // width 6, columns 4 and 5 repeat column 3.
          const int from = std::min(x, c.converted - 1);
          EXPECT_EQ(planeSample(b, k, x, y), expectedSample(image, k, from, y)) << k << "," << x << "," << y;
        }
      }
    }
    // Restores the record to what was allocated before the destructor releases it.
    image.buffer->iWidth = 8;
  }
}

TEST_F(OrvantImage, MissingLibraryGivesItsCodeAndTextAtEveryCallUntilTheLastClose) {
  restart(nullptr);
  Image image(ibpfMono8, 8, 3);
  int handle = -1;
  int reserved = 0;
  // Refused before pk_base is looked for.
  EXPECT_EQ(DMR_BuildOrvantImage(image.buffer, &handle, 0, &reserved, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(build(image, &handle, 0), DMR_LIBRARY_NOT_FOUND);
  EXPECT_EQ(lastError(),
            std::make_pair(int(DMR_LIBRARY_NOT_FOUND), std::string("'libpk_base.so' could not be loaded")));
  // This refusal puts another text in place of the last error, so the check below shows that the
  // next build reports the missing library anew.
  EXPECT_EQ(DMR_BuildOrvantImage(image.buffer, &handle, 0, &reserved, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(build(image, &handle, 0), DMR_LIBRARY_NOT_FOUND);
  EXPECT_EQ(lastError(), std::make_pair(int(DMR_LIBRARY_NOT_FOUND), std::string("'libpk_base.so' could not be loaded")))
      << "a later call does not leave the text of the failure before it";
  EXPECT_EQ(handle, -1);
  // The rest of the device manager works on.
  unsigned int count = 7;
  EXPECT_EQ(DMR_GetDeviceCount(&count), DMR_NO_ERROR);
  // Present again after the last DMR_Close.
  restart("pkbase-stand-in");
  EXPECT_EQ(build(image, &handle, 0), DMR_NO_ERROR);
  EXPECT_EQ(standIn.liveBuffers(), 1);
}

TEST_F(OrvantImage, MissingEntryPointGivesItsCode) {
  // This folder's library lacks PKL_ReleasePtrEx. A mono build does not call that function, yet it
  // is refused: the builder wants all its entry points before it does any work.
  restart("pkbase-stand-in-partial");
  Image image(ibpfMono8, 8, 3);
  int handle = -1;
  EXPECT_EQ(build(image, &handle, 0), DMR_EXPORTED_SYMBOL_NOT_FOUND);
  EXPECT_EQ(lastError().second, "The symbol 'PKL_ReleasePtrEx' couldn't be found in libpk_base.so");
  EXPECT_EQ(build(image, &handle, 0), DMR_EXPORTED_SYMBOL_NOT_FOUND);
  EXPECT_EQ(lastError().second, "The symbol 'PKL_ReleasePtrEx' couldn't be found in libpk_base.so");
}

// Builds on several threads at once, the first of them creating the builder: packed RGB with caller
// memory shares the temporary planes, mono copies take no builder lock. No OpenMP loop runs here.
TEST(OrvantImageThreads, ConcurrentBuildsEachGetTheirOwnCorrectBuffer) {
  // A plain TEST without the fixture, so it sets the path, starts, resets and closes by itself.
  // SavedVariable restores the path after the closing loop at the end.
  ASSERT_TRUE(StandIn::instance().loaded());
  SavedVariable libraryPath("LD_LIBRARY_PATH");
  setenv("LD_LIBRARY_PATH", standInDirectory("pkbase-stand-in").c_str(), 1);
  HDMR hDmr = 0;
  ASSERT_EQ(DMR_Init(&hDmr), DMR_NO_ERROR);
  StandIn::instance().reset();
  constexpr int kThreads = 4;
  // One counter per thread: each writes its own element, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value since the loop goes on changing it. failures can be a reference
    // because the threads are joined before it is read or destroyed.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 10; ++i) {
        // Odd threads copy mono images, even ones use packed RGB in caller memory. The widths 16
        // to 19 differ by thread, so a buffer mixed up with another thread's would hold the wrong
        // samples.
        Image image(t % 2 ? ibpfMono8 : ibpfRGB888Packed, 16 + t, 3);
        int handle = -1;
        if (DMR_BuildOrvantImage(image.buffer, &handle, t % 2 ? 0 : 1, nullptr, 0) != DMR_NO_ERROR) {
          ++failures[t];
        } else {
          // Has to happen inside the loop body: with mode 1 the planes lie in the image, which is
          // released at the end of the pass.
          expectPlanesHold(image, StandIn::instance().buffer(handle));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  // Each build starts from handle -1 and thus frees nothing, which leaves 4 * 10 = 40 buffers.
  EXPECT_EQ(StandIn::instance().liveBuffers(), kThreads * 10);
  while (DMR_Close() == DMR_NO_ERROR) {
  }
}

// Requests of the test driver (a ramp: byte k of a line is k + line for the first frame).
class OrvantRequestBuffer : public OrvantImage {
 protected:
  // The base class closes the manager first, so the test driver is no longer in use when its
  // variables disappear.
  void TearDown() override {
    OrvantImage::TearDown();
    for (const char* name :
         {"ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver_DEVICES", "zoTestDriver_IMAGE"}) {
      unsetenv(name);
    }
  }
  // Opens the test device with requests of this image ("format,width,height") and captures one.
  void openDevice(const char* image, const char* standInFolder = "pkbase-stand-in") {
    // The variables must be in place before the restart. SetUp() has already started the manager
    // without them, so opening the device without a restart would not find it.
    setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
    setenv("zoTestDriver_DEVICES", "PK-1,FamP,ProdP,1", 1);
    setenv("zoTestDriver_IMAGE", image, 1);
    restart(standInFolder);
    HDEV hDev = -1;
    ASSERT_EQ(DMR_GetDevice(&hDev, dmdsmSerial, "PK-1", 0, '*'), DMR_NO_ERROR);
    ASSERT_EQ(DMR_OpenDevice(hDev, &hDrv), DMR_NO_ERROR) << lastError().second;
  }
  // Returns the number of the finished request, or -1 if none arrived. The request stays locked; a
  // caller that needs it back in circulation unlocks it.
  int capture() {
    int used = -1;
    EXPECT_EQ(DMR_ImageRequestSingle(hDrv, 0, &used), DMR_NO_ERROR);
    int nr = -1;
    EXPECT_EQ(DMR_ImageRequestWaitFor(hDrv, 60000, 0, &nr), DMR_NO_ERROR);
    return nr;
  }
  // Gives every request's "Image" list a "BayerMosaicParity", before the device manager reads one.
  void addBayerParity(int parity) {
    // Covers Request0 to Request3, the four requests the driver has. As the capture may use any of
    // them, each one gets the property.
    for (int i = 0; i < 4; ++i) {
      HOBJ request = -1;
      ASSERT_EQ(zoPropListFindComp(&request, hDrv, ("Request" + std::to_string(i)).c_str(), 0, -1, 0), 0);
      ASSERT_NE(request, -1);
      test_driver::writeI(
          test_driver::registerProperty(test_driver::childOf(request, "Image"), "BayerMosaicParity", vtInt),
          parity);
    }
  }
  HDRV hDrv = -1;
};

TEST_F(OrvantRequestBuffer, RequestWithBayerParityGetsABayerBuffer) {
  openDevice("1,16,4");
  // Comes before capture(), so the property exists by the time the request is read.
  addBayerParity(2);
  const int nr = capture();
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBuffer(hDrv, nr, &handle), DMR_NO_ERROR) << lastError().second;
  const std::vector<std::string> calls = standIn.calls();
  ASSERT_EQ(calls.size(), 3u);
  // The usage type is 15 here, against 1 for a plain buffer, and the parity is set before the
  // pixels are copied.
  EXPECT_EQ(calls[0], "PKL_BufAlloc2D(&h,16,4,2,15,null)");
  EXPECT_EQ(calls[1], "PKL_BufControl(1,207,2)");
  // The address belongs to the driver's request and is not known here, so the text is compared up
  // to the start of the pointer.
  EXPECT_THAT(calls[2], testing::StartsWith("PKL_PutBufDataEx(1,0,0,0,0,0,16,4,0,16,0x"));
  const PkStandInBuffer b = standIn.buffer(handle);
  EXPECT_EQ(b.usageType, 15);
  EXPECT_EQ(b.bayerParity, 2);
  for (int y = 0; y < 4; ++y) {
    // The ramp for the first frame is x + y, at most 15 + 3 = 18, so it does not wrap at 256.
    for (int x = 0; x < 16; ++x) EXPECT_EQ(planeSample(b, 0, x, y), std::uint32_t(x + y));
  }
  // The Bayer buffer is accepted again for the same request.
  EXPECT_EQ(DMR_GetOrvantRequestBufferEx(hDrv, nr, &handle, 2, 0), DMR_NO_ERROR) << lastError().second;
  EXPECT_EQ(standIn.liveBuffers(), 1);
}

TEST_F(OrvantRequestBuffer, RequestWithoutBayerParityGetsAPlainBuffer) {
  openDevice("1,16,4");
  const int nr = capture();
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBuffer(hDrv, nr, &handle), DMR_NO_ERROR) << lastError().second;
  EXPECT_EQ(standIn.calls().front(), "PKL_BufAlloc2D(&h,16,4,2,1,null)");
  EXPECT_EQ(standIn.buffer(handle).usageType, 1);
  EXPECT_EQ(standIn.buffer(handle).bayerParity, -1);
}

TEST_F(OrvantRequestBuffer, YUV422RequestWithModeBitOneIsConvertedIntoOwnPlanes) {
  openDevice("4,8,2");
  const int nr = capture();
  int handle = -1;
  ASSERT_EQ(DMR_GetOrvantRequestBufferEx(hDrv, nr, &handle, 1, 0), DMR_NO_ERROR) << lastError().second;
  EXPECT_EQ(standIn.calls().front(), "PKL_BufAlloc(&h,8,2,3,1,1,2,1,null)");
  const PkStandInBuffer b = standIn.buffer(handle);
  EXPECT_EQ(b.userData, nullptr);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The line is the ramp itself, so a sample's value is its byte position plus y. For x = 3
      // and y = 1 the luminance is 6 + 1 = 7, and the chroma samples are 5 + 1 = 6 and 7 + 1 = 8.
      EXPECT_EQ(planeSample(b, 0, x, y), std::uint32_t(2 * x + y));
      EXPECT_EQ(planeSample(b, 1, x, y), std::uint32_t(4 * (x / 2) + 1 + y));
      EXPECT_EQ(planeSample(b, 2, x, y), std::uint32_t(4 * (x / 2) + 3 + y));
    }
  }
}

TEST_F(OrvantRequestBuffer, RefusesRequestNumbersAndHandlesThatDoNotExist) {
  openDevice("1,16,4");
  int handle = -1;
  // With four requests the valid numbers are 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(DMR_GetOrvantRequestBuffer(hDrv, 4, &handle), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(lastError().second, "Request number 4 is invalid. There are only 4 requests at the moment");
  // The text prints the number as unsigned, so -1 appears as 2^32 - 1 = 4294967295.
  EXPECT_EQ(DMR_GetOrvantRequestBufferEx(hDrv, -1, &handle, 0, 0), DEV_INVALID_REQUEST_NUMBER);
  EXPECT_EQ(lastError().second,
            "Request number 4294967295 is invalid. There are only 4 requests at the moment");
  EXPECT_EQ(DMR_GetOrvantRequestBuffer(hDrv + 1000, 0, &handle), DMR_DEV_NOT_FOUND);
  EXPECT_EQ(DMR_GetOrvantRequestBuffer(hDrv, 0, nullptr), DMR_INVALID_PARAMETER);
  EXPECT_EQ(lastError().second, "Invalid value for 'hDstBuf'(NULL)");
  // Each of these refusals came before the first call to pk_base.
  EXPECT_TRUE(standIn.calls().empty());
}

TEST_F(OrvantRequestBuffer, MissingLibraryGivesItsCodeAndTheDeviceWorksOn) {
  // A null folder removes the library path, while the test driver is still found and the device
  // opens.
  openDevice("1,16,4", nullptr);
  const int nr = capture();
  int handle = -1;
  EXPECT_EQ(DMR_GetOrvantRequestBuffer(hDrv, nr, &handle), DMR_LIBRARY_NOT_FOUND);
  // The failed build has not used up the request: it can be unlocked as usual, and another capture
  // succeeds.
  EXPECT_EQ(DMR_ImageRequestUnlock(hDrv, nr), DMR_NO_ERROR);
  EXPECT_GE(capture(), 0);
  EXPECT_EQ(handle, -1);
}

}  // namespace
