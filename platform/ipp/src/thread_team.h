// A team of worker threads for the primitives' line splits. Workers that run out of work keep
// looking for the next job for a short while before they sleep, so that calls in quick succession
// (one per frame, or one per step of a chain) do not each pay for waking the team.
#pragma once

#include <functional>

namespace platform::ipp::detail {

// True while the calling thread runs parts of a team job (the caller of runTeam included).
bool inTeam();

// Runs part(index, thread) for every index in [0, parts) on up to `threads` threads, the calling
// thread being thread 0 and the others numbered 1 ... threads - 1; parts go to whichever thread is
// free. Returns when every part has ended and raises the first exception one raised. With
// threads < 2, or inside a part, the parts run on the calling thread; callers at the same time
// take separate teams (a few; beyond them, the parts run on the caller).
void runTeam(int threads, int parts, const std::function<void(int index, int thread)>& part);

}  // namespace platform::ipp::detail
