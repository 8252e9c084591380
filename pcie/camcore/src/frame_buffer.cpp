// The frame buffer's segment table: row 0 the frame store at the base, rows 1 to 3 placed below
// one another from the top of the region, a 4096-byte page left between.
#include "camcore/frame_buffer.h"


#include "camcore/clock_phase.h"
#include "camcore/register_map.h"
#include "camcore/sensor_ctrl_elements.h"

namespace {

// Plans where segments lie inside one 16 MiB region, working with offsets and sizes only and
// touching no memory. FB_AllocateFrameBufferMemory reserves rows 1 to 3 and gives row 0 what is
// left. The address and frame-count queries then read the table, so they give zeros until an
// allocation has run. FB_Reset returns to that state.
constexpr uint32_t kBase = 0;
constexpr uint32_t kRegionSize = 0x1000000;
constexpr uint32_t kGuard = 4096;

struct Segment {
  uint32_t address;
  uint32_t size;
};
Segment g_segments[4];
bool g_allocated = false;
uint32_t g_tapSorter = 0;

uint32_t UpperSizes() { return g_segments[1].size + g_segments[2].size + g_segments[3].size; }

}  // namespace

void GetFramebufferBaseAndSizeToUse(uint32_t* base, uint32_t* size) {
  if (base) *base = kBase;
  if (size) *size = kRegionSize;
}

// Index 0 ignores the size and only recomputes row 0. Rows 1 to 3 are placed in the order of the
// calls, not of their index.
int FB_AllocateFrameBufferMemory(int index, uint32_t size) {
  if (index < 0 || index > 3) return -1;
  if (!g_allocated) {
    for (int i = 1; i < 4; ++i) g_segments[i] = {};
    g_allocated = true;
  }
  if (index > 0) {
    // Room must stay for the guard page below the segments.
    const uint64_t upper = uint64_t{UpperSizes()} - g_segments[index].size + size;
    // The 64-bit sum keeps a huge size from wrapping past this check; a refused request leaves the
    // table's sizes as they were.
    if (upper + kGuard > kRegionSize) return -1;
    g_segments[index].size = size;
    // UpperSizes already includes the new size. With 0x100000 for row 1 the address is 0xF00000;
    // 0x200000 for row 2 then gives 0xD00000, and row 0 ends up with 0xCFF000 bytes.
    if (g_segments[index].address == 0) g_segments[index].address = kBase + kRegionSize - UpperSizes();
  }
  g_segments[0] = {kBase, kRegionSize - UpperSizes() - kGuard};
  return 0;
}

uint32_t FB_GetAddressOfMemorySegment(int index, uint32_t* size) {
  if (index < 0 || index > 3) {
    if (size) *size = 0;
    return 0;
  }
  if (size) *size = g_segments[index].size;
  return g_segments[index].address;
}

uint32_t FB_GetMaximumSizeOfAFrame() { return 0x40000000; }

int FB_GetNumberOfTotallyAvailableFrames(int width, int height) {
  const int64_t pixels = int64_t{width} * height;
  const int64_t frame =
      (pixels + 5 * (int64_t{fpga_get_byte_length_of_io_info()} + fpga_get_byte_length_of_userdata() + 44) / 4) * 2;
  if (width <= 0 || height <= 0 || frame <= 0) return 0;
  // One whole frame and 8448 bytes are held back. With row 0 at 16,773,120 bytes and a frame of
  // 1,000,000, the room is 15,764,672 and the result 15.
  const int64_t room = int64_t{g_segments[0].size} - frame - 8448;
  return room > 0 ? static_cast<int>(room / frame) : 0;
}

int FB_GetNumberOfCurrentlyFilledFrames() { return 0; }

void FB_SetTapSorter(uint32_t value) { g_tapSorter = value; }
uint32_t FB_GetTapSorter() { return g_tapSorter; }
uint32_t FB_GetAlignedSize(uint32_t size) { return size; }
uint32_t hostToLe_l(uint32_t value) { return FB_GetAlignedSize(value); }
uint32_t leToHost_l(uint32_t value) { return FB_GetAlignedSize(value); }
uint32_t vsGetPixelFormatRef(uint32_t value) { return FB_GetAlignedSize(value); }
uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {
  return GENCP_INVALID_PARAMETER;
}

void FB_Reset() {
  for (auto& s : g_segments) s = {};
  g_allocated = false;
  g_tapSorter = 0;
}
