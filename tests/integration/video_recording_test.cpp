// Videos recorded from the virtual device's YUV 4:2:2 images, read back with ffprobe: frame
// count, frame times and size; what a refused or failed open leaves; where FFmpeg's output goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "devhub_last_error.h"
#include "virtual_device_fixture.h"
#include "skip_policy.h"

using zo::devhub::test::lastErrorText;

namespace integration {
namespace {

std::string Run(const std::string& command, int* status = nullptr) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    const int result = pclose(pipe);
    if (status) *status = result;
  }
  return output;
}

bool HaveFfprobe() {
  int status = -1;
  Run("command -v ffprobe >/dev/null 2>&1", &status);
  return status == 0;
}

bool EncoderPresent(const char* name) {
  return Run("ffmpeg -hide_banner -encoders 2>/dev/null").find(std::string(" ") + name + " ") != std::string::npos;
}

// One stream entry of ffprobe ("key=value" lines), frames counted by decoding.
std::string ProbeStream(const std::string& file, const char* entries) {
  return Run(std::string("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=") + entries +
             " -of default=noprint_wrappers=1 '" + file + "' 2>/dev/null");
}

std::string Value(const std::string& probed, const std::string& key) {
  std::istringstream lines(probed);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// The presentation times of the decoded frames, in seconds, in display order.
std::vector<double> FrameTimes(const std::string& file) {
  std::istringstream lines(Run("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                               "-of csv=p=0 '" + file + "' 2>/dev/null"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  }
  return times;
}

// Everything written to the process's standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    m_path = std::filesystem::temp_directory_path() / ("video_stderr_" + std::to_string(getpid()));
    m_saved = dup(2);
    FILE* file = std::fopen(m_path.c_str(), "w");
    if (file) {
      dup2(fileno(file), 2);
      std::fclose(file);
    }
  }
  ~StderrCapture() { stop(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string stop() {
    if (m_saved >= 0) {
      std::fflush(stderr);
      dup2(m_saved, 2);
      close(m_saved);
      m_saved = -1;
      std::ifstream in(m_path);
      m_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      std::error_code ignored;
      std::filesystem::remove(m_path, ignored);
    }
    return m_text;
  }

 private:
  std::filesystem::path m_path;
  int m_saved = -1;
  std::string m_text;
};

std::string DeviceManagerLog() {
  const char* file = std::getenv("ZO_DEBUG_OUTPUT_FILE");
  if (!file) return "";
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class VideoRecording : public VirtualDevice {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveFfprobe()) << "ffprobe (Debian package ffmpeg) is needed to read the videos back";
    VirtualDevice::SetUp();
    if (HasFatalFailure()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "video_recording_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    Set("Camera/TestMode", kHorizontalMonoRamp);
    SetS("ImageDestination/PixelFormat", "YUV422Packed");
    // One image of the device, copied out of its request.
    ASSERT_EQ(DMR_ImageRequestSingle(m_drv, 0, nullptr), DMR_NO_ERROR);
    int nr = -1;
    ASSERT_EQ(DMR_ImageRequestWaitFor(m_drv, kWaitMs, 0, &nr), DMR_NO_ERROR);
    ImageBuffer* desc = nullptr;
    ASSERT_EQ(DMR_GetImageRequestBuffer(m_drv, nr, &desc), DMR_NO_ERROR);
    ASSERT_EQ(DMR_CopyImageBuffer(desc, &m_image, 0), DMR_NO_ERROR);
    DMR_ReleaseImageRequestBufferDesc(&desc);
    ASSERT_EQ(DMR_ImageRequestUnlock(m_drv, nr), DMR_NO_ERROR);
    ASSERT_EQ(m_image->pixelFormat, ibpfYUV422Packed);
  }
  void TearDown() override {
    if (m_image) DMR_ReleaseImageBuffer(&m_image);
    VirtualDevice::TearDown();
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }
  // Records the device's image once for every time stamp; the file's name. Each image must be stored, or,
  // with refused given, may be refused as not stored (counted there).
  std::string Record(const char* name, TVideoCodec codec, const std::vector<std::int64_t>& timestamps,
                     int* refused = nullptr) {
    const std::string base = (m_dir / name).string();
    HVIDEOSTREAM stream = nullptr;
    EXPECT_EQ(DMR_OpenVideoStream(base.c_str(), m_image->iWidth, m_image->iHeight, codec, 80, 4000, &stream),
              DMR_NO_ERROR)
        << lastErrorText();
    if (!stream) return "";
    for (const std::int64_t t : timestamps) {
      const int code = DMR_SaveImageBufferToVideoStream(stream, m_image, t);
      if (refused && code == DMR_EXECUTION_FAILED) {
        ++*refused;
        EXPECT_NE(lastErrorText().find("The image was not stored in"), std::string::npos) << lastErrorText();
        continue;
      }
      EXPECT_EQ(code, DMR_NO_ERROR) << t << ": " << lastErrorText();
    }
    EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR) << lastErrorText();
    return base + (codec == vcMPEG2 ? ".m2v" : ".mp4");
  }
  static std::vector<std::int64_t> Times(int count, std::int64_t step_us, std::int64_t first_us = 0) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i) times.push_back(first_us + i * step_us);
    return times;
  }
  void ExpectSize(const std::string& probed) const {
    EXPECT_EQ(Value(probed, "width"), std::to_string(m_image->iWidth));
    EXPECT_EQ(Value(probed, "height"), std::to_string(m_image->iHeight));
  }

  std::filesystem::path m_dir;
  ImageBuffer* m_image = nullptr;
};

// A first time stamp of 0 was taken as "none yet": the second image became zero time and got 1 µs.
TEST_F(VideoRecording, AFirstTimeStampOfZeroIsZeroTime) {
  if (!EncoderPresent("libx264")) ZO_SKIP_MISSING() << "FFmpeg has no libx264 encoder here";
  const std::string file = Record("from_zero", vcH264, Times(8, 40000));
  const std::vector<double> times = FrameTimes(file);
  ASSERT_EQ(times.size(), 8u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[i - 1], 0.04, 0.0005) << "frame " << i;
  }
  ExpectSize(ProbeStream(file, "width,height"));
}

// H.264 in MP4 keeps every image at its own time: 100 images a second play in one second.
TEST_F(VideoRecording, H264KeepsEveryImageAtItsTime) {
  if (!EncoderPresent("libx264")) ZO_SKIP_MISSING() << "FFmpeg has no libx264 encoder here";
  const std::string file = Record("h264_100fps", vcH264, Times(100, 10000, 5000000));
  const std::string probed = ProbeStream(file, "width,height,nb_read_frames");
  EXPECT_EQ(Value(probed, "nb_read_frames"), "100");
  ExpectSize(probed);
  const std::vector<double> times = FrameTimes(file);
  ASSERT_EQ(times.size(), 100u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    EXPECT_NEAR(times[i] - times[i - 1], 0.01, 0.0005) << "frame " << i;
  }
}

// MPEG-2 got microseconds as pts in its 1/25 s time base: every image became one frame, so 100 images a
// second played at a quarter of their speed. Rescaled, the stream plays in real time at its 25 fps; the
// images that fall between its frames are not stored, and each such call says so (they used to return 0).
TEST_F(VideoRecording, Mpeg2AtAHundredImagesASecondPlaysInRealTimeAndReportsTheImagesLeftOut) {
  if (!EncoderPresent("mpeg2video")) ZO_SKIP_MISSING() << "FFmpeg has no mpeg2video encoder here";
  int refused = 0;
  const std::string file = Record("mpeg2_100fps", vcMPEG2, Times(100, 10000, 5000000), &refused);
  const std::string probed = ProbeStream(file, "width,height,nb_read_frames,r_frame_rate");
  EXPECT_EQ(Value(probed, "r_frame_rate"), "25/1");
  const int frames = std::atoi(Value(probed, "nb_read_frames").c_str());
  // 0.99 s of images: the last one at frame 24.75, rounded to 25, so 26 frames (give or take one).
  EXPECT_GE(frames, 25);
  EXPECT_LE(frames, 27);
  EXPECT_EQ(frames + refused, 100) << "every image is in the file or its call reported it missing";
  ExpectSize(probed);
}

// The other way round: 10 images a second fill the 25 frames of each second by repeating an image.
TEST_F(VideoRecording, Mpeg2AtTenImagesASecondPlaysInRealTime) {
  if (!EncoderPresent("mpeg2video")) ZO_SKIP_MISSING() << "FFmpeg has no mpeg2video encoder here";
  const std::string file = Record("mpeg2_10fps", vcMPEG2, Times(20, 100000));
  const std::string probed = ProbeStream(file, "width,height,nb_read_frames");
  // 1.9 s of images: the last one at frame 47.5, rounded to 48, so 49 frames (give or take one).
  const int frames = std::atoi(Value(probed, "nb_read_frames").c_str());
  EXPECT_GE(frames, 48);
  EXPECT_LE(frames, 50);
  ExpectSize(probed);
}

// libx264 and libx265 take no 4:2:2 frame of odd width: refused before a file is made or an encoder
// opened (which used to fail with the encoder's own message on the standard error and leave an empty
// file behind). MPEG-2 records it, as before.
TEST_F(VideoRecording, AnOddWidthIsRefusedBeforeAnythingIsOpened) {
  for (const TVideoCodec codec : {vcH264, vcH265}) {
    const std::string base = (m_dir / ("odd_" + std::to_string(int(codec)))).string();
    HVIDEOSTREAM stream = nullptr;
    StderrCapture captured;
    EXPECT_EQ(DMR_OpenVideoStream(base.c_str(), 641, 480, codec, 80, 4000, &stream), -2029);
    const std::string errors = captured.stop();
    EXPECT_EQ(stream, nullptr);
    EXPECT_NE(lastErrorText().find("641x480"), std::string::npos) << lastErrorText();
    EXPECT_FALSE(std::filesystem::exists(base + ".mp4")) << codec;
    EXPECT_EQ(errors, "") << codec;
  }
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
  if (!EncoderPresent("mpeg2video")) return;
  const std::string base = (m_dir / "odd_mpeg2").string();
  HVIDEOSTREAM stream = nullptr;
  ASSERT_EQ(DMR_OpenVideoStream(base.c_str(), 641, 480, vcMPEG2, 80, 4000, &stream), DMR_NO_ERROR) << lastErrorText();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DMR_SaveImageBufferToVideoStream(stream, m_image, i * 40000), DMR_NO_ERROR);
  EXPECT_EQ(DMR_CloseVideoStream(stream), DMR_NO_ERROR);
  const std::string probed = ProbeStream(base + ".m2v", "width,height,nb_read_frames");
  EXPECT_EQ(Value(probed, "width"), "641");
  EXPECT_EQ(Value(probed, "nb_read_frames"), "3");
}

// An open that fails after the file was made (here the MPEG-2 encoder refusing a frame size beyond its
// 16383 pixels) used to leave the empty file.
TEST_F(VideoRecording, AFailedOpenRemovesTheFileItMade) {
  if (!EncoderPresent("mpeg2video")) ZO_SKIP_MISSING() << "FFmpeg has no mpeg2video encoder here";
  const std::string base = (m_dir / "too_wide").string();
  HVIDEOSTREAM stream = nullptr;
  EXPECT_EQ(DMR_OpenVideoStream(base.c_str(), 16384, 16, vcMPEG2, 80, 4000, &stream), -2124);
  EXPECT_EQ(stream, nullptr);
  EXPECT_NE(lastErrorText().find("Failed to open codec"), std::string::npos) << lastErrorText();
  EXPECT_FALSE(std::filesystem::exists(base + ".m2v"));
  EXPECT_TRUE(std::filesystem::is_empty(m_dir));
}

// FFmpeg's console output (the muxer's description, the encoders' reports) and libx264's go through
// av_log into the device manager's log; libx265's own is switched off. Nothing reaches the host's
// standard error.
TEST_F(VideoRecording, FFmpegsOutputGoesToTheLogNotToStandardError) {
  struct Case {
    TVideoCodec codec;
    const char* encoder;
    const char* inLog;
  };
  for (const Case& c : {Case{vcH264, "libx264", "libx264 @"}, Case{vcH265, "libx265", "Output #0, mp4"},
                        Case{vcMPEG2, "mpeg2video", "Output #0, mpeg2video"}}) {
    if (!EncoderPresent(c.encoder)) continue;
    SCOPED_TRACE(c.encoder);
    const std::size_t logBefore = DeviceManagerLog().size();
    StderrCapture captured;
    const std::string file = Record(c.encoder, c.codec, Times(5, 40000));
    const std::string errors = captured.stop();
    EXPECT_EQ(errors, "");
    const std::string log = DeviceManagerLog().substr(logBefore);
    EXPECT_NE(log.find("FFmpeg: "), std::string::npos);
    EXPECT_NE(log.find(c.inLog), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(Value(ProbeStream(file, "nb_read_frames"), "nb_read_frames"), "5");
  }
}

}  // namespace
}  // namespace integration
