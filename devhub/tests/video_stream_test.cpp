// Video streams: files in each codec checked with ffprobe, the exported calls' codes, FFmpeg's absence.
#include <sys/mount.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devhub/devhub.h"
#include "ffmpeg_adapter.h"
#include "media_test_support.h"
#include "objmodel/objmodel.h"
#include "video_stream_manager.h"
#include "video_stream_writer.h"
#include "skip_policy.h"

using media_test::ImageHolder;
using media_test::TempDir;

namespace {

// The probe results below spell this size out as "64,48", so a change here has to be made there as
// well.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Frame n: a constant grey of 40 + 20n.
unsigned char frameLuma(int n) { return static_cast<unsigned char>(40 + 20 * n); }

void fillPacked(ImageHolder& image, int n) {
  // Two bytes per pixel, luma first. Chroma at 128 is neutral, so the picture is plain grey; frame
  // 3 has a luma of 100 everywhere.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    image.bytes()[2 * i] = frameLuma(n);
    image.bytes()[2 * i + 1] = 128;
  }
}

void fillPlanar(ImageHolder& image, int n) {
  std::memset(image.bytes(), frameLuma(n), kWidth * kHeight);
  // In 4:2:2 the two chroma planes are half as wide as the luma plane, so together they fill as
  // many bytes as it does: 3072 here.
  std::memset(image.bytes() + kWidth * kHeight, 128, kWidth * kHeight);
}

// codec_name,width,height,frames as ffprobe counts them.
std::string probe(const std::string& file) {
  // Errors go to /dev/null, so a missing or unreadable file gives an empty string, which fails the
  // caller's comparison. The trailing newline and comma are cut to leave text such as
  // "h264,64,48,8".
  std::string out = media_test::runCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,nb_read_frames "
      "-of csv=p=0 '" + file + "' 2>/dev/null");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// The mean luma of each decoded frame.
std::vector<double> decodedLuma(const std::string& file) {
  // Decoded as stored (4:2:2 planar), so the luma plane comes without a range conversion.
  const std::string raw =
      media_test::runCommand("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt yuv422p - 2>/dev/null");
  std::vector<double> means;
  const size_t lumaBytes = kWidth * kHeight;
  // A yuv422p frame takes 2 x 3072 = 6144 bytes with the luma plane first, so the loop averages
  // the first half of each step. An incomplete frame at the end is left out.
  for (size_t start = 0; start + 2 * lumaBytes <= raw.size(); start += 2 * lumaBytes) {
    double sum = 0;
    // The cast keeps values from 128 up positive where char is signed.
    for (size_t i = 0; i < lumaBytes; ++i) sum += static_cast<unsigned char>(raw[start + i]);
    means.push_back(sum / lumaBytes);
  }
  return means;
}

// The spaces around the name make it match as a whole word, so "libx264" is not found in
// "libx264rgb". Without an ffmpeg tool the list is empty and the answer is false.
bool encoderPresent(const char* name) {
  const std::string list = media_test::runCommand("ffmpeg -hide_banner -encoders 2>/dev/null");
  return list.find(std::string(" ") + name + " ") != std::string::npos;
}

// One codec to record with: encoder is the name FFmpeg lists and decides whether the case can run,
// and probedName is what ffprobe calls the result, which differs for H.265 ("hevc").
struct CodecCase {
  const char* name;
  TVideoCodec codec;
  const char* encoder;
  const char* extension;
  const char* probedName;
  TImageBufferPixelFormat format;
};

class VideoRecording : public testing::TestWithParam<CodecCase> {
 protected:
  // Runs after a failed assertion too, so the next case does not inherit this one's manager or a
  // stream it left open.
  void TearDown() override { zo::destroyVideoStreamManager(); }
};

// Records eight grey frames through the exported calls, then has the separate tools count, measure
// and decode the file, so the check does not rest on the library's own answers.
TEST_P(VideoRecording, WritesEveryFrameWithItsSizeAndCodec) {
  const CodecCase& param = GetParam();
  if (!media_test::haveTool("ffprobe") || !media_test::haveTool("ffmpeg")) ZO_SKIP_MISSING() << "ffprobe and ffmpeg needed";
  if (!encoderPresent(param.encoder)) ZO_SKIP_MISSING() << "FFmpeg has no " << param.encoder << " encoder here";
  TempDir dir;
  const std::string base = dir.file("clip");
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(base.c_str(), kWidth, kHeight, param.codec, 90, 4000, &stream), DMR_NO_ERROR)
      << media_test::lastErrorText();
  ASSERT_NE(stream, nullptr);
  ImageHolder image(param.format, kWidth, kHeight);
  constexpr int kFrames = 8;
  for (int n = 0; n < kFrames; ++n) {
    // The two fillers cover the input formats of the cases below; a case with a third format would
    // need a filler of its own.
    param.format == ibpfYUV422Packed ? fillPacked(image, n) : fillPlanar(image, n);
    // Frames 4 and 5 share a time stamp; both must reach the file.
    const int64_t timestamp = 1000000 + int64_t{n == 5 ? 4 : n} * 40000;
    // Frames 4 and 5 both carry 1000000 + 4 * 40000 = 1160000, and the later frames continue from
    // 1240000.
    ASSERT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, timestamp), DMR_NO_ERROR)
        << n << ": " << media_test::lastErrorText();
  }
  // The file is examined only after the close, which delivers what the encoder still holds and
  // finishes the container.
  ASSERT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR) << media_test::lastErrorText();
  const std::string file = base + param.extension;
  ASSERT_TRUE(std::filesystem::exists(file));
  // The frame count comes from decoding, so a frame dropped for its repeated time stamp would show
  // up here as 7.
  EXPECT_EQ(probe(file), std::string(param.probedName) + ",64,48," + std::to_string(kFrames));
  const std::vector<double> luma = decodedLuma(file);
  ASSERT_EQ(luma.size(), static_cast<size_t>(kFrames));
  // Neighbouring frames differ by 20 in luma, so a tolerance of 3 allows for coding loss but still
  // catches a frame that is swapped or repeated.
  for (int n = 0; n < kFrames; ++n) EXPECT_NEAR(luma[n], frameLuma(n), 3.0) << "frame " << n;
}

// H.265 is fed planar images and the others packed ones, so both input layouts go through the
// recording path.
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoRecording,
    testing::Values(CodecCase{"H264", vcH264, "libx264", ".mp4", "h264", ibpfYUV422Packed},
                    CodecCase{"H265", vcH265, "libx265", ".mp4", "hevc", ibpfYUV422Planar},
                    CodecCase{"MPEG2", vcMPEG2, "mpeg2video", ".m2v", "mpeg2video", ibpfYUV422Packed}),
    [](const testing::TestParamInfo<CodecCase>& p) { return p.param.name; });

// Gives each test an open MPEG-2 stream. When SetUp skips or fails, the test body does not run, so
// the tests use the stream without checking it.
class VideoStreamCalls : public testing::Test {
 protected:
  void SetUp() override {
    if (!encoderPresent("mpeg2video")) ZO_SKIP_MISSING() << "FFmpeg has no mpeg2video encoder here";
    ASSERT_EQ(DMR_OpenVideoStream(dir.file("calls").c_str(), kWidth, kHeight, vcMPEG2, 50, 2000, &stream),
              DMR_NO_ERROR)
        << media_test::lastErrorText();
  }
  void TearDown() override { zo::destroyVideoStreamManager(); }

  // Members are destroyed after TearDown, so the directory still exists while the manager is taken
  // down.
  TempDir dir;
  HVIDEOSTREAM stream = nullptr;
};

TEST_F(VideoStreamCalls, PauseAndResumeAnswerByState) {
  ImageHolder image(ibpfYUV422Packed, kWidth, kHeight);
  fillPacked(image, 0);
  // The answer is in the code: DMR_NO_ERROR means paused and DMR_NOT_INITIALIZED means running.
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream), DMR_NOT_INITIALIZED);
  EXPECT_EQ(DMR_ResumeVideoStream(stream), DMR_EXECUTION_PROHIBITED);
  EXPECT_EQ(media_test::lastErrorText(), "This stream is not paused right now thus it cannot be resumed");
  EXPECT_EQ(DMR_PauseVideoStream(stream), DMR_NO_ERROR);
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream), DMR_NO_ERROR);
  // A second pause is refused but leaves the stream paused, as the refused store after it shows.
  EXPECT_EQ(DMR_PauseVideoStream(stream), DMR_BUSY);
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1), DMR_EXECUTION_PROHIBITED);
  EXPECT_EQ(DMR_ResumeVideoStream(stream), DMR_NO_ERROR);
  EXPECT_EQ(DMR_IsVideoStreamPaused(stream), DMR_NOT_INITIALIZED);
  // Uses the time stamp of the store refused during the pause, which is accepted now.
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  // The first close removed the handle, so it is reported as unknown. The handle's value is only
  // looked up and printed.
  EXPECT_EQ(DMR_CloseVideoStream(stream), PROPHANDLING_INVALID_INPUT_PARAMETER);
  char expected[256];
  // Formatted with the same %p as the message, because the way a pointer is printed depends on the
  // C library.
  std::snprintf(expected, sizeof expected, "The supplied stream handle(%p) does not refer to a known video stream",
                static_cast<void*>(stream));
  EXPECT_EQ(media_test::lastErrorText(), expected);
}

TEST_F(VideoStreamCalls, RefusesBadImagesAndStaysUsable) {
  ImageHolder mono(ibpfMono8, kWidth, kHeight);
  std::memset(mono.bytes(), 0, kWidth * kHeight);
  // The stream encodes from planar 4:2:2, and there is no conversion from Mono8 to it. The text
  // names both formats with their numbers.
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, mono.buffer, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(media_test::lastErrorText(),
            "Unsupported pixel format value(ibpfMono8(1))! No conversion implemented to format AV_PIX_FMT_YUV422P(4) "
            "of FFmpeg so far");
  ImageHolder image(ibpfYUV422Packed, kWidth, kHeight);
  fillPacked(image, 1);
  // Each field is spoiled alone and put back afterwards, so each refusal has one cause and the
  // same image can be stored at the end.
  image.buffer->iWidth = 0;
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1), DEV_INPUT_PARAM_INVALID);
  image.buffer->iWidth = kWidth;
  // Records whose size or channels do not cover the image are refused, not read past their end.
  image.buffer->iSize = 100;
  // A packed image of 64 x 48 needs 6144 bytes, so a record that claims 100 does not cover it.
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1), DEV_INPUT_PARAM_INVALID);
  image.buffer->iSize = 2 * kWidth * kHeight;
  ImageHolder planar(ibpfYUV422Planar, kWidth, kHeight);
  // Planar 4:2:2 needs three channels to find its planes; with one, the chroma planes are not
  // described.
  planar.buffer->iChannelCount = 1;
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, planar.buffer, 1), DEV_INPUT_PARAM_INVALID);
  planar.buffer->iChannelCount = 3;
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(nullptr, image.buffer, 1), DMR_INVALID_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Invalid value for 'hVideoStream'(NULL)");
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, nullptr, 1), DMR_INVALID_PARAMETER);
  // After all the refusals the same stream must still take a good image.
  EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1), DMR_NO_ERROR) << media_test::lastErrorText();
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
}

TEST_F(VideoStreamCalls, OpenChecksItsArgumentsAndCodec) {
  // A marker value that is not used as a stream. The checks below compare it to show that a
  // refused open leaves the caller's handle alone.
  HVIDEOSTREAM other = reinterpret_cast<HVIDEOSTREAM>(0x1234);
  // 101 is the first value above the allowed range of 0 to 100.
  EXPECT_EQ(DMR_OpenVideoStream(dir.file("q").c_str(), kWidth, kHeight, vcH264, 101, 0, &other), DMR_INVALID_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Invalid value for 'quality_pc'. Must be in the range of 0 to 100.");
  EXPECT_EQ(other, reinterpret_cast<HVIDEOSTREAM>(0x1234));
  const std::string name = dir.file("codec1");
  // The value 1 names no codec, hence the "UNKNOWN" text in the message.
  EXPECT_EQ(DMR_OpenVideoStream(name.c_str(), kWidth, kHeight, static_cast<TVideoCodec>(1), 50, 0, &other),
            PROPHANDLING_INVALID_INPUT_PARAMETER);
  EXPECT_EQ(media_test::lastErrorText(), "Unsupported video codec(UNKNOWN TVideoCodec(1)(1)) for '" + name + "'");
  EXPECT_EQ(other, reinterpret_cast<HVIDEOSTREAM>(0x1234));
  // The codec is refused before anything is created on disk.
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_EQ(DMR_OpenVideoStream(nullptr, kWidth, kHeight, vcMPEG2, 50, 0, &other), DMR_INVALID_PARAMETER);
  EXPECT_EQ(DMR_OpenVideoStream(name.c_str(), kWidth, kHeight, vcMPEG2, 50, 0, nullptr), DMR_INVALID_PARAMETER);
  // All arguments are valid here, and only the directory is missing. The failure comes from
  // creating the file and therefore has a different code from the argument checks.
  EXPECT_EQ(DMR_OpenVideoStream(dir.file("nodir/x").c_str(), kWidth, kHeight, vcMPEG2, 50, 0, &other),
            DEV_INTERNAL_ERROR);
  // Only a null pointer together with 0 is accepted; the next two calls break one of the two at a
  // time.
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR);
  EXPECT_EQ(DMR_InitVideoStreamAPI(&other, 0), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 1), DEV_INPUT_PARAM_INVALID);
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
}

TEST_F(VideoStreamCalls, FileNamesGetTheCodecsExtension) {
  struct NameCase {
    const char* given;
    TVideoCodec codec;
    const char* written;
  };
  // The extension is added unless the name already ends in the codec's own one, compared with
  // case: "c.mp4" becomes "c.mp4.m2v" for MPEG-2, and "d.MP4" becomes "d.MP4.mp4" for H.264.
  const NameCase cases[] = {{"a", vcMPEG2, "a.m2v"},
                            {"b.m2v", vcMPEG2, "b.m2v"},
                            {"c.mp4", vcMPEG2, "c.mp4.m2v"},
                            {"d.MP4", vcH264, "d.MP4.mp4"},
                            {"e.mp4", vcH264, "e.mp4"}};
  for (const NameCase& c : cases) {
    // Only the H.264 rows depend on libx264; the MPEG-2 rows run regardless, since SetUp has
    // checked their encoder.
    if (c.codec == vcH264 && !encoderPresent("libx264")) continue;
    HVIDEOSTREAM named = nullptr;
    ASSERT_EQ(DMR_OpenVideoStream(dir.file(c.given).c_str(), kWidth, kHeight, c.codec, 50, 1000, &named), DMR_NO_ERROR)
        << c.given << ": " << media_test::lastErrorText();
    EXPECT_EQ(DMR_CloseVideoStream(named), DMR_NO_ERROR);
    EXPECT_TRUE(std::filesystem::exists(dir.file(c.written))) << c.written;
  }
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
}

TEST(VideoStreamText, CrfCodecAndErrorNames) {
  // The scale runs backwards from 0 (best) to 51. The values fit 51 * (100 - quality) / 100,
  // rounded: 99 gives 0.51 and so "1", 50 gives 25.5 and so "26", 2 gives 49.98 and so "50".
  // Cutting off the fraction would give 0, 25 and 49.
  EXPECT_EQ(zo::qualityInPercentToCRFString(100), "0");
  EXPECT_EQ(zo::qualityInPercentToCRFString(99), "1");
  EXPECT_EQ(zo::qualityInPercentToCRFString(50), "26");
  EXPECT_EQ(zo::qualityInPercentToCRFString(2), "50");
  EXPECT_EQ(zo::qualityInPercentToCRFString(0), "51");
  EXPECT_STREQ(zo::videoCodecToString(vcH265), "vcH265");
  EXPECT_STREQ(zo::videoCodecToString(7), "UNKNOWN TVideoCodec(7)");
  EXPECT_STREQ(ffmpeg::errorCodeToString(-541478725), "AVERROR_EOF");
  // A code without a name is shown as its 32-bit pattern, so -12 appears as 0xfffffff4.
  EXPECT_STREQ(ffmpeg::errorCodeToString(-12), "UNKNOWN ERROR CODE(0xfffffff4)");
  EXPECT_STREQ(ffmpeg::pixelFormatToString(4), "AV_PIX_FMT_YUV422P");
  EXPECT_STREQ(ffmpeg::pixelFormatToString(2), "UNKNOWN/UNSUPPORTED PIXEL FORMAT(0x00000002(2))");
}

// FFmpeg found nowhere, then in a directory with only two of its libraries, then in one with all three.
TEST(VideoStreamLibraries, MissingFFmpegGivesFeatureNotAvailableAndALaterCallLoadsIt) {
  // Earlier tests may have loaded FFmpeg already. The manager goes first and the adapter second,
  // so that the search below starts from nothing.
  zo::destroyVideoStreamManager();
  ffmpeg::LibraryAdapter::destroyInstance();
  TempDir empty;
  TempDir partial;
  TempDir complete;
  const std::string system = "/usr/lib/x86_64-linux-gnu/";
  for (const char* name : {"libavcodec.so.59", "libavformat.so.59", "libavutil.so.57"}) {
    // A skip here comes before the search setting and the environment are changed, so there is
    // nothing to restore.
    if (!std::filesystem::exists(system + name)) ZO_SKIP_MISSING() << "Debian's FFmpeg 5 libraries are needed";
    std::filesystem::create_symlink(system + name, complete.path() / name);
    // The partial directory lacks libavutil, so two of the three libraries can be found there.
    if (std::string(name) != "libavutil.so.57") std::filesystem::create_symlink(system + name, partial.path() / name);
  }
  // Keeps the system's own FFmpeg from being found, so only the directory in the environment
  // variable counts.
  ffmpeg::LibraryAdapter::setDefaultSearchEnabled(false);
  setenv("ZOORVANT_DUZUDAV_FFMPEG_DIR", empty.path().c_str(), 1);
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE);
  const std::string prefix = empty.path().string() + "/";
  EXPECT_EQ(media_test::lastErrorText(),
            "None of the supported locations did contain a matching version of all the FFmpeg libraries needed. Tried '" +
                prefix + "' to find version 4.x without success. Tried '" + prefix +
                "' to find version 5.x without success.");
  // Only the call that searched reports the places it tried; repeating it gives the short text
  // with the same code.
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_FEATURE_NOT_AVAILABLE);
  EXPECT_EQ(media_test::lastErrorText(), "The video stream API could not be loaded/located.");
  HVIDEOSTREAM stream = nullptr;
  // The path could not be opened either, but the absent libraries are reported first.
  EXPECT_EQ(DMR_OpenVideoStream("/nonexistent/x", kWidth, kHeight, vcMPEG2, 50, 0, &stream), DMR_FEATURE_NOT_AVAILABLE);

  setenv("ZOORVANT_DUZUDAV_FFMPEG_DIR", partial.path().c_str(), 1);
  EXPECT_EQ(DMR_OpenVideoStream("/nonexistent/x", kWidth, kHeight, vcMPEG2, 50, 0, &stream), DMR_FEATURE_NOT_AVAILABLE);
  // The load states seen in this test are 1 after a failed load, 0 with the libraries loaded and 2
  // once the manager has been destroyed.
  EXPECT_EQ(ffmpeg::LibraryAdapter::instance()->loadState(), 1);

  // Without a trailing separator the directory still gets one.
  setenv("ZOORVANT_DUZUDAV_FFMPEG_DIR", complete.path().c_str(), 1);
  EXPECT_EQ(ffmpeg::LibraryAdapter::instance()->searchDirectories(),
            std::vector<std::string>{complete.path().string() + "/"});
  TempDir out;
  // The earlier failures do not stick: once the variable names a complete directory, an open loads
  // the libraries by itself, without an init call.
  EXPECT_EQ(DMR_OpenVideoStream(out.file("x").c_str(), kWidth, kHeight, vcMPEG2, 50, 1000, &stream), DMR_NO_ERROR)
      << media_test::lastErrorText();
  EXPECT_EQ(ffmpeg::LibraryAdapter::instance()->loadState(), 0);
  EXPECT_EQ(ffmpeg::LibraryAdapter::instance()->packageVersion().package, 5u);
  EXPECT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  zo::destroyVideoStreamManager();
  EXPECT_EQ(ffmpeg::LibraryAdapter::instance()->loadState(), 2);
  // The variable and the search setting hold for the whole process, so both are put back for the
  // tests that run after this one.
  unsetenv("ZOORVANT_DUZUDAV_FFMPEG_DIR");
  ffmpeg::LibraryAdapter::setDefaultSearchEnabled(true);
}

}  // namespace

namespace {

// Threads that start together create one manager and record their own streams side by side.
TEST(VideoStreamThreads, ConcurrentFirstCallsShareOneManager) {
  if (!encoderPresent("mpeg2video") || !media_test::haveTool("ffprobe")) ZO_SKIP_MISSING() << "mpeg2video and ffprobe needed";
  // Removes a manager left by earlier tests; otherwise the threads would find one and not race to
  // create it.
  zo::destroyVideoStreamManager();
  TempDir dir;
  constexpr int kThreads = 4;
  // Each thread writes only its own element, and they are read after the joins, so no lock is
  // needed.
  int results[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes t while the threads run.
    threads.emplace_back([&, t] {
      HVIDEOSTREAM stream = nullptr;
      int result = DMR_OpenVideoStream(dir.file("thread" + std::to_string(t)).c_str(), kWidth, kHeight, vcMPEG2, 50,
                                       1000, &stream);
      ImageHolder image(ibpfYUV422Packed, kWidth, kHeight);
      // Stops at the first failure, so result keeps the code that explains it.
      for (int n = 0; n < 5 && result == DMR_NO_ERROR; ++n) {
        fillPacked(image, n);
        result = DMR_SaveImageBufferToVideoStream(stream, image.buffer, 1 + n * 40000);
      }
      // The stream is closed only when everything before it succeeded, and an earlier error is not
      // overwritten by the close's code.
      if (stream) result = result ? result : DMR_CloseVideoStream(stream);
      results[t] = result;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(results[t], DMR_NO_ERROR) << t;
    // Five frames of the right size in each file show that the streams did not mix or lose images.
    EXPECT_EQ(probe(dir.file("thread" + std::to_string(t) + ".m2v")), "mpeg2video,64,48,5") << t;
  }
  zo::destroyVideoStreamManager();
}

}  // namespace

namespace {

// What a child process wrote on its full disk.
struct FullDiskRun {
  // Stays -1 when no store fails, which the parent reports as a disk that never filled.
  int stored = -1;         // images stored before the first failing store
  int firstFailure = 0;    // its code
  bool laterFail = false;  // every store after it failed as well
  int closed = 0;          // the close's code
  std::string text;        // the first failure's last error text
};

// In a child process with a mount namespace of its own: a 64 KiB tmpfs at full, a stream in it that
// takes images until a store fails and three more after it, then the close; the file is copied to copy.
// Exits 90 when the tmpfs cannot be mounted.
void RecordOntoFullDisk(const std::filesystem::path& full, const std::filesystem::path& report,
                        const std::filesystem::path& copy, TVideoCodec codec, const char* extension) {
  // Making the mounts private keeps the tmpfs out of the parent's view, and it goes away when the
  // child, the last user of the namespace, ends.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    _exit(90);
  FullDiskRun run;
  HVIDEOSTREAM stream = nullptr;
  const std::string base = (full / "clip").string();
  // A code other than 90, so the parent treats this as a failure and not as a reason to skip.
  if (DMR_OpenVideoStream(base.c_str(), kWidth, kHeight, codec, 50, 2000, &stream) != DMR_NO_ERROR) _exit(91);
  ImageHolder image(ibpfYUV422Packed, kWidth, kHeight);
  // -1 until a store fails, then the number of stores tried since; the loop ends at 3.
  int after = -1;
  // The upper limit ends the loop even if no store ever fails.
  for (int n = 0; n < 20000 && after < 3; ++n) {
    // The grey repeats after nine frames, so luma runs from 40 to 200 and stays within a byte.
    fillPacked(image, n % 9);
    const int code = DMR_SaveImageBufferToVideoStream(stream, image.buffer, int64_t{n} * 40000);
    if (after >= 0) {
      // Starts as true at the first failure and turns false for good if one later store returns a
      // different code.
      run.laterFail = run.laterFail && code == DMR_INTERNAL_ERROR;
      ++after;
    } else if (code != DMR_NO_ERROR) {
      // Images 0 to n - 1 were accepted, so n is also their count.
      run.stored = n;
      run.firstFailure = code;
      // Read at once, because later calls may replace the last error text.
      run.text = media_test::lastErrorText();
      run.laterFail = true;
      after = 0;
    }
  }
  run.closed = DMR_CloseVideoStream(stream);
  std::error_code ignored;
  // The tmpfs is gone when the child exits, so the file is copied to the parent's directory. A
  // failed copy is not reported here; it shows as a missing frame count in the MPEG-2 case.
  std::filesystem::copy_file(base + extension, copy, ignored);
  // Four numbers on one line and the text on the next; the parent reads them back in this order.
  std::ofstream(report) << run.stored << ' ' << run.firstFailure << ' ' << run.laterFail << ' ' << run.closed << '\n'
                        << run.text << '\n';
  // Leaves without running the exit handlers and destructors that the child inherited from the
  // test process.
  _exit(0);
}

struct FullDiskCase {
  const char* name;
  TVideoCodec codec;
  const char* encoder;
  const char* extension;
};

class VideoStreamFullDisk : public testing::TestWithParam<FullDiskCase> {
 protected:
  void TearDown() override { zo::destroyVideoStreamManager(); }
};

// A store on a full disk returns the error at the image whose packets no longer fit, and so does every
// later one and the close: the stores before it have their images in the file (MPEG-2 is counted; an MP4
// without its closing index is not readable).
TEST_P(VideoStreamFullDisk, TheStoreThatMeetsAFullDiskFailsAndSoDoTheLaterOnesAndTheClose) {
  const FullDiskCase& param = GetParam();
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer does not run threads started after a fork of a threaded process";
#endif
  // Both the separate mount namespace and the mount itself need privileges.
  if (geteuid() != 0) ZO_SKIP_MISSING() << "root is needed for a small tmpfs in a mount namespace of its own";
  if (!encoderPresent(param.encoder) || !media_test::haveTool("ffprobe")) {
    ZO_SKIP_MISSING() << param.encoder << " and ffprobe needed";
  }
  // The child inherits the loaded libraries and does not have to search for them.
  ASSERT_EQ(DMR_InitVideoStreamAPI(nullptr, 0), DMR_NO_ERROR) << "FFmpeg loaded before the fork";
  TempDir dir;
  const std::filesystem::path full = dir.path() / "full";
  std::filesystem::create_directory(full);
  const std::string copy = dir.file(std::string("copy") + param.extension);
  const pid_t child = fork();
  // RecordOntoFullDisk ends in _exit on each path, so the child does not go on into the parent's
  // checks.
  if (child == 0) RecordOntoFullDisk(full, dir.path() / "report", copy, param.codec, param.extension);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died";
  if (WEXITSTATUS(status) == 90) ZO_SKIP_MISSING() << "no mount namespace with a tmpfs of its own";
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not open its stream";
  FullDiskRun run;
  std::ifstream report(dir.path() / "report");
  // std::ws skips the line break after the numbers; without it getline would read an empty text.
  report >> run.stored >> run.firstFailure >> run.laterFail >> run.closed >> std::ws;
  std::getline(report, run.text);
  ASSERT_GT(run.stored, 0) << "the disk never filled, or the first store failed";
  EXPECT_EQ(run.firstFailure, DMR_INTERNAL_ERROR);
  EXPECT_NE(run.text.find("No space left on device"), std::string::npos) << run.text;
  EXPECT_TRUE(run.laterFail) << "a store after the failure returned another code";
  EXPECT_EQ(run.closed, DMR_INTERNAL_ERROR);
  if (param.codec != vcMPEG2) return;
  const std::string probed = probe(copy);
  // Takes the field after the last comma: "mpeg2video,64,48,37" gives 37. Empty output has no
  // comma, and rfind's npos plus 1 wraps to 0, so the whole text is parsed and gives 0.
  const int frames = std::atoi(probed.substr(probed.rfind(',') + 1).c_str());
  // The encoder holds at most one image back (one B-frame), and the last written frame may be cut.
  EXPECT_GE(frames, run.stored - 2) << probed << ": images whose stores returned 0 are missing from the file";
  // The file must not hold more frames than there were successful stores; the image whose store
  // failed does not count as recorded.
  EXPECT_LE(frames, run.stored) << probed;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoStreamFullDisk,
                         testing::Values(FullDiskCase{"MPEG2", vcMPEG2, "mpeg2video", ".m2v"},
                                         FullDiskCase{"H264", vcH264, "libx264", ".mp4"}),
                         [](const testing::TestParamInfo<FullDiskCase>& p) { return p.param.name; });

}  // namespace
