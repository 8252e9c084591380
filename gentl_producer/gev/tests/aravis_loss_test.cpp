// Completion under loss at the camera's side, beside libaravis: one sim/gev camera whose link loses 5% of
// every packet it sends (leaders, trailers and resends included) streams the same blocks to libaravis'
// receiver, to ours through sockets and to ours through the capture driver, one after the other. The
// drops depend only on the block, the packet and its sending, so each receiver meets the same ones. Ours
// must complete at least as many images as libaravis, and every image it reports complete must hold the
// camera's pixels. ZO_GEV_LOSS_IMAGES sets the number of images (1000).
#include <arv.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gentl_binding.h"
#include "gev_test_support.h"
#include "lab_receiver.h"
#include "loss_tally.h"
#include "platform/kernel/wdm.h"

namespace {

constexpr uint32_t kWidth = 1024, kHeight = 512;
constexpr size_t kImage = size_t{kWidth} * kHeight;
constexpr uint32_t kPacketSize = 1400;
constexpr double kLoss = 0.05;
constexpr uint32_t kSeed = 5;
constexpr int kBuffers = 4;

int Images() {
  const char* text = std::getenv("ZO_GEV_LOSS_IMAGES");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

// Whether the image of this block holds the camera's pixels: PixelValue(block, i) is a ramp from block * 31.
bool Exact(uint64_t block, const uint8_t* pixels, size_t size) {
  static const std::vector<uint8_t> ramp = [] {
    std::vector<uint8_t> r(kImage + 256);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i);
    return r;
  }();
  return size == kImage && std::memcmp(pixels, ramp.data() + ((block * 31) & 0xFF), kImage) == 0;
}

using Tally = gevtest::LossTally;

// The camera's link loses kLoss of every packet it sends.
template <typename Pop>
Tally Run(sim::gev::Camera& camera, int images, int intervalMs, Pop pop) {
  return gevtest::SendThroughLossyLink(camera, images, intervalMs, kLoss, kSeed, pop);
}

void Print(const char* receiver, const Tally& t, int images) {
  std::printf("%-30s %4d of %d complete, %3d incomplete, %3d not delivered; %u resent, %u sendings lost; %.1f s\n",
              receiver, t.Complete(), images, t.Incomplete(), images - static_cast<int>(t.delivered.size()), t.resent,
              t.linkDrops, t.seconds);
  std::fflush(stdout);
}

// The lab's camera sending kWidth x kHeight Mono8 in packets of kPacketSize.
std::unique_ptr<sim::gev::Camera> Camera() {
  sim::gev::CameraConfig config;
  config.packetSize = kPacketSize;
  auto camera = gevtest::StartCamera(config);
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x00, kWidth);
  camera->SetRegister(sim::gev::Camera::kFeatureBase + 0x04, kHeight);
  camera->SetRegister(sim::gev::Camera::kPayloadSize, kImage);
  return camera;
}

// libaravis' receiver with its default stream settings (its packet socket where it may open one).
Tally RunAravis(sim::gev::Camera& camera, int images, int intervalMs) {
  GError* error = nullptr;
  ArvCamera* arv = arv_camera_new(gevtest::kCameraAddress, &error);
  ArvStream* stream = nullptr;
  if (arv) {
    arv_camera_gv_set_packet_size_adjustment(arv, ARV_GV_PACKET_SIZE_ADJUSTMENT_NEVER);
    arv_camera_gv_set_packet_size(arv, gint(kPacketSize), &error);
  }
  if (arv && !error) stream = arv_camera_create_stream(arv, nullptr, nullptr, &error);
  Tally t;
  if (stream) {
    for (int i = 0; i < kBuffers; ++i) arv_stream_push_buffer(stream, arv_buffer_new(kImage, nullptr));
    t = Run(camera, images, intervalMs, [&](int waitMs, uint64_t* block, bool* complete) {
      ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, guint64(waitMs) * 1000);
      if (!buffer) return false;
      *block = arv_buffer_get_frame_id(buffer);
      *complete = arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS;
      arv_stream_push_buffer(stream, buffer);
      return true;
    });
  }
  if (error) {
    ADD_FAILURE() << "aravis: " << error->message;
    g_clear_error(&error);
  }
  if (stream) g_object_unref(stream);
  if (arv) g_object_unref(arv);
  return t;
}

// Ours: camtransport.cti on the lab's camera, resend on, through the path the kernel layer's module
// directory allows (none: sockets; the output directory: the capture driver). The capture driver runs
// with the README's resend settings for a lossy link: its default budget (5% of a block's packets,
// re-requests included) runs out on most blocks of a link that loses 5% of everything, and with two
// blocks in flight a lost resend must be asked again well within a frame interval.
class OurReceiver {
 public:
  OurReceiver(sim::gev::Camera& camera, bool captureDriver) {
    SelectPath(captureDriver);
    m_receiver.emplace(camera, kImage, kBuffers, captureDriver ? 100.0f : 0.0f, captureDriver ? 3u : 0u);
    EXPECT_TRUE(m_receiver->ok()) << "the producer did not open the lab's camera";
  }
  bool ok() const { return m_receiver->ok(); }
  std::string Technology() { return m_receiver->Technology(); }
  Tally Receive(sim::gev::Camera& camera, int images, int intervalMs) {
    int wrong = 0;
    Tally t = Run(camera, images, intervalMs, [&](int waitMs, uint64_t* block, bool* complete) {
      const auto d = m_receiver->Receive(uint64_t(waitMs), [&](uint64_t frame, const uint8_t* data, size_t filled) {
        *block = frame;
        if (filled == 0 || Exact(frame, data, filled)) return true;
        ++wrong;
        return false;
      });
      *complete = d == gevtest::ProducerReceiver::Delivery::kComplete;
      return d != gevtest::ProducerReceiver::Delivery::kNone;
    });
    t.wrongPixels = wrong;
    return t;
  }

 private:
  static void SelectPath(bool captureDriver) {
    static const std::string none = [] {
      char pattern[] = "/tmp/gev_aravis_loss_test.XXXXXX";
      const char* made = mkdtemp(pattern);
      return std::string(made ? made : "/nonexistent-kernel-modules");
    }();
    setenv("ZO_KERNEL_MODULE_DIR", captureDriver ? gentltest::OutputDirectory().c_str() : none.c_str(), 1);
  }
  std::optional<gevtest::ProducerReceiver> m_receiver;
};

sim::gev::Camera& SharedCamera() {
  static std::unique_ptr<sim::gev::Camera> camera = Camera();
  return *camera;
}

// How the blocks go out: one by one, and at a frame rate that keeps two or three blocks in flight.
constexpr int kIntervalsMs[] = {0, 15};

std::string Pace(int intervalMs) {
  return intervalMs ? "every " + std::to_string(intervalMs) + " ms" : "one by one";
}

// libaravis' figures on the lab's camera, taken once for both of our paths.
const Tally& AravisTally(int images, int intervalMs) {
  static std::map<int, Tally> tallies;
  auto known = tallies.find(intervalMs);
  if (known == tallies.end()) {
    known = tallies.emplace(intervalMs, RunAravis(SharedCamera(), images, intervalMs)).first;
    Print(("aravis, " + Pace(intervalMs)).c_str(), known->second, images);
  }
  return known->second;
}

void CompareWithAravis(bool captureDriver) {
  const int images = Images();
  for (int intervalMs : kIntervalsMs) {
    SCOPED_TRACE(Pace(intervalMs));
    const Tally& theirs = AravisTally(images, intervalMs);
    ASSERT_GT(theirs.Complete(), 0) << "libaravis completed nothing";
    Tally ours;
    {
      OurReceiver r(SharedCamera(), captureDriver);
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(r.Technology(), captureDriver ? "Filter Driver" : "Socket API");
      ours = r.Receive(SharedCamera(), images, intervalMs);
    }
    // A started driver stays loaded; unloaded, so that the next run opens it anew.
    if (captureDriver) platform::kernel::UnloadDriver("streamtap6");
    Print(((captureDriver ? "ours, driver, " : "ours, sockets, ") + Pace(intervalMs)).c_str(), ours, images);
    EXPECT_EQ(ours.wrongPixels, 0) << "images reported complete that are not the camera's";
    EXPECT_GE(ours.Complete(), theirs.Complete());
  }
}

TEST(AravisLoss, TheSocketReceiverCompletesAtLeastAsManyImagesAsAravis) {
  ZO_REQUIRE_LAB();
  CompareWithAravis(false);
}

TEST(AravisLoss, TheCaptureDriverCompletesAtLeastAsManyImagesAsAravis) {
  ZO_REQUIRE_LAB();
  if (geteuid() != 0) ZO_SKIP_MISSING() << "the capture driver's packet socket needs CAP_NET_RAW";
  if (!std::filesystem::exists(gentltest::OutputDirectory() + "/libstreamtap6.so"))
    ZO_SKIP_MISSING() << "streamtap6 is not built";
  CompareWithAravis(true);
}

}  // namespace
