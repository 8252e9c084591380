// Blocks sent through a lossy link at the camera's side and what one receiver made of them: the drops
// depend only on the seed, the block, the packet and its sending, so receivers run one after the other
// against the same blocks meet the same ones.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include "gev_camera.h"

namespace gevtest {

// What one receiver made of the blocks 1..n, by block id.
struct LossTally {
  std::map<uint64_t, bool> delivered;  // block -> delivered complete
  int wrongPixels = 0;                 // reported complete, but not the camera's image
  double seconds = 0;
  uint32_t resent = 0, linkDrops = 0;
  int Complete() const {
    int n = 0;
    for (const auto& [block, complete] : delivered) n += complete;
    return n;
  }
  int Incomplete() const { return static_cast<int>(delivered.size()) - Complete(); }
};

// Sends the blocks 1..images through a link that loses `loss` of every packet (resends too), one every
// intervalMs (0: each once the one before was delivered, or a second passed without a delivery), and
// takes deliveries meanwhile (pop: a block id and whether it came complete, false when nothing came
// within the wait); then the stragglers.
template <typename Pop>
LossTally SendThroughLossyLink(sim::gev::Camera& camera, int images, int intervalMs, double loss, uint32_t seed,
                               Pop pop) {
  LossTally t;
  camera.SetLinkLoss(loss, seed);
  const uint32_t resent = camera.ResentPackets(), drops = camera.LinkDroppedPackets();
  const auto start = std::chrono::steady_clock::now();
  uint64_t got = 0;
  bool complete = false;
  for (uint64_t block = 1; block <= static_cast<uint64_t>(images); ++block) {
    if (!camera.SendFrame(block)) {
      ADD_FAILURE() << "the camera has no stream destination";
      break;
    }
    if (intervalMs == 0) {
      while (!t.delivered.count(block) && pop(1000, &got, &complete)) t.delivered[got] = complete;
      continue;
    }
    const auto due = start + std::chrono::milliseconds(intervalMs) * block;
    for (auto now = std::chrono::steady_clock::now(); now < due; now = std::chrono::steady_clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      if (pop(static_cast<int>(std::max<int64_t>(1, left)), &got, &complete)) t.delivered[got] = complete;
    }
  }
  while (pop(1000, &got, &complete)) t.delivered[got] = complete;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  camera.SetLinkLoss(0);
  t.resent = camera.ResentPackets() - resent;
  t.linkDrops = camera.LinkDroppedPackets() - drops;
  return t;
}

}  // namespace gevtest
