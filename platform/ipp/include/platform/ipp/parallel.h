// Work of callers split into parts on the primitives' own thread team.
#pragma once

#include <functional>

namespace platform::ipp {

// Runs part(index) for every index in [0, parts) on up to `threads` threads, the caller among
// them; parts go to whichever thread is free, so that a thread the system preempts on a busy
// machine leaves its parts to the others. Idle workers spin briefly and then sleep (they take no
// processor time from other programs between frames). Returns when every part has ended. With
// threads < 2, inside a part, or inside a caller's OpenMP region, the parts run on the caller.
// Primitives called from a part run on the calling thread alone.
void ForEachPart(int threads, int parts, const std::function<void(int index)>& part);

// Runs lines(first, end) for blocks of lines [first, end) covering [0, lineCount), several blocks
// per thread, on up to `threads` threads of ForEachPart's team: each thread starts in a stripe of
// the image of its own, then helps with the blocks left in the others.
void ForEachLineBlock(int threads, int lineCount, const std::function<void(int first, int end)>& lines);

// Runs line(y) for every line of an image `width` pixels wide, in the blocks of ForEachLineBlock on
// OpenMP's thread count; images below 256 Ki pixels stay on the caller, where waking the team costs
// more than their lines.
void ForEachImageLine(int width, int lineCount, const std::function<void(int y)>& line);

}  // namespace platform::ipp
