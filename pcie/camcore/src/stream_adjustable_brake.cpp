// The adjustable stream brake in front of the PCIe link: a rational share of the raw stream rate,
// or a pacing of packets.
#include "camcore/video_stream.h"

#include <cmath>
#include <initializer_list>

#include "camcore/fpgauio.h"

namespace {

// Finds a brake device by name in a list and programs its rate as a fraction plus two pacing
// values. stream_adjustable_brake_init must have put the device in the list before
// stream_adjustable_brake_open can find it. The bandwidth setter searches for the fraction nearest
// to the wanted share of the raw rate; the delay setter derives one from the packet's time on the
// link plus the added gap. Both program the registers through WritePacing.
FpgaDevice g_list = {&g_list, &g_list, nullptr, 0};

void Write(StreamAdjustableBrake* d, uint32_t offset, uint32_t value) {
  if (d->head.base != kFpgaFunctionAbsent) IoWrite32(d->head.base, offset, value);
}

uint32_t BeatBytes(const StreamAdjustableBrake* d) { return d->symbolsPerBeat * d->bitsPerSymbol / 8; }

void WritePacing(StreamAdjustableBrake* d, uint32_t numerator, uint32_t denominator, uint32_t pace1,
                 uint32_t pace2) {
  // Register 0x00 is cleared first and set last, so the brake does not run on a mixture of old and
  // new values.
  Write(d, 0x00, 0);
  Write(d, 0x04, numerator);
  Write(d, 0x08, denominator);
  Write(d, 0x0C, pace1);
  Write(d, 0x10, pace2);
  Write(d, 0x00, 1);
}

// The inter-packet delay's values are 16-bit.
void WritePacing16(StreamAdjustableBrake* d, uint32_t t, uint32_t u, uint32_t pace1, uint32_t pace2) {
  WritePacing(d, t & 0xFFFF, u & 0xFFFF, pace1 & 0xFFFF, pace2 & 0xFFFF);
}

}  // namespace

StreamAdjustableBrake g_streamAdjustableBrake0 = {
    {nullptr, nullptr, "/dev/stream_adjustable_brake_0", kStreamBrakeBase}, 64, 16, 8, 125000000};

int stream_adjustable_brake_init(StreamAdjustableBrake* device) {
  if (!device) return -1;
  return alt_dev_llist_insert(&device->head, &g_list);
}

StreamAdjustableBrake* stream_adjustable_brake_open(const char* name) {
  return reinterpret_cast<StreamAdjustableBrake*>(alt_find_dev(name, &g_list));
}

uint64_t stream_adjustable_brake_set_bandwidth_in_mb_per_second(StreamAdjustableBrake* device, uint64_t bandwidth,
                                                                 uint32_t packetBytes, uint32_t packetsPerBurst) {
  if (!device || device->clockHz == 0 || BeatBytes(device) == 0) return 0;
  const uint64_t raw = uint64_t(device->symbolsPerBeat) * device->clockHz;
  const double d = static_cast<double>(bandwidth) / static_cast<double>(raw);
  // Small shares need larger denominators: for 0.01, nothing up to 29 gets a numerator above 0,
  // while 100 gives exactly 1.
  const uint32_t lastW = d >= 0.1 ? 29 : 134;
  uint32_t bestN = 0, bestW = 15;
  double bestError = -1;
  for (uint32_t w = 15; w <= lastW; ++w) {
    const double exact = w * d;
    const uint32_t low = static_cast<uint32_t>(std::floor(exact));
    for (uint32_t n : {low, low + 1}) {
      const double error = std::fabs(n - exact);
      // Strictly smaller, so the first of equal fits stays. With raw 2000000000 and bandwidth
      // 1600000000 the share is 0.8, and w = 15 gives n = 12 with no error.
      if (bestError < 0 || error < bestError) {
        bestError = error;
        bestN = n;
        bestW = w;
      }
    }
  }
  const uint32_t beat = BeatBytes(device);
  WritePacing(device, bestN, bestW - 1, packetBytes / beat + 1,
              static_cast<uint32_t>(uint64_t(packetBytes) * packetsPerBurst / beat + 1));
  // The division comes first, so the result can lie slightly below the programmed share: 12 *
  // (2000000000 / 15) = 1599999996.
  return bestN * (raw / bestW);
}

float stream_adjustable_brake_set_inter_packet_delay(StreamAdjustableBrake* device, float count, float packetBytes,
                                                     float time, float linkRate, int type) {
  if (!device || BeatBytes(device) == 0 || linkRate <= 0 || count <= 0) return linkRate;
  const float clock = static_cast<float>(device->clockHz);
  const float g = packetBytes / static_cast<float>(BeatBytes(device));
  const float f = packetBytes / linkRate + time / count;
  // g is the packet's length in beats and f the seconds a packet may take, so l is the share of
  // clock cycles that carry data.
  const float l = f <= 0 ? 1.0f : g / clock / f;
  const uint32_t r = static_cast<uint32_t>(std::lround(g));
  const uint32_t linkFactor = static_cast<uint32_t>(1250000000.0f / linkRate);
  if (time > 0 && l > 0) {
    uint32_t t = r, u = static_cast<uint32_t>(r / l), w;
    // Scaled to 16 bits with the ratio nearly kept: l = 0.001 and r = 128 would need u = 128000,
    // so t = 65 and u = 65535 are used.
    if (r / l > 0xFFFF) {
      t = static_cast<uint32_t>(l * 0xFFFF);
      u = 0xFFFF;
    }
    switch (type) {
      case 1: w = r >> 6; break;
      case 2: w = r >> 5; break;
      case 3: w = r >> 1; break;
      case 4:
        u = static_cast<uint32_t>(clock * time / count / static_cast<float>(device->symbolsPerBeat / 8)) +
            r * linkFactor;
        // Both shifts test the unshifted t, hence t is shifted last: 640 becomes 20, and u is
        // divided by 32 with it.
        if (t > 500) u >>= 5;
        w = 5;
        if (t > 500) t >>= 5;
        break;
      case 5:
        if (t > 500) u >>= 5;
        w = r >> 5;
        if (t > 500) t >>= 5;
        break;
      default: w = 10 * r; break;
    }
    WritePacing16(device, t, u, r + 2, w + r + 2);
    if (u == 0 || t == 0) return linkRate;
    return packetBytes / (g / clock / (static_cast<float>(t) / static_cast<float>(u)));
  }
  if (type == 4) {
    WritePacing16(device, 16, linkFactor * 16 + 1, r + 5, r + 10);
    return 0.8f * linkRate;
  }
  Write(device, 0x00, 0);
  return linkRate;
}
