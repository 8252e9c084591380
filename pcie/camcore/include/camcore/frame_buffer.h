// The frame buffer's layout in the camera's memory: the frame store and up to three segments
// carved from the top of the region.
#pragma once

#include <cstdint>

void GetFramebufferBaseAndSizeToUse(uint32_t* base, uint32_t* size);
// 0; -1 for an index outside 0..3 or a size that leaves no room for the frame store.
int FB_AllocateFrameBufferMemory(int index, uint32_t size);
// The row's address (0 for an index outside 0..3); size receives the row's size when given.
uint32_t FB_GetAddressOfMemorySegment(int index, uint32_t* size);
uint32_t FB_GetMaximumSizeOfAFrame();
// Frames of width x height that fit the frame store; 0 for a size that is not positive.
int FB_GetNumberOfTotallyAvailableFrames(int width, int height);
// Frames waiting in the camera's memory: 0, this build streams every frame at once.
int FB_GetNumberOfCurrentlyFilledFrames();
void FB_SetTapSorter(uint32_t value);
uint32_t FB_GetTapSorter();
uint32_t FB_GetAlignedSize(uint32_t size);
// The same identity under the names the stream code uses.
uint32_t hostToLe_l(uint32_t value);
uint32_t leToHost_l(uint32_t value);
uint32_t vsGetPixelFormatRef(uint32_t value);
// Always GENCP_INVALID_PARAMETER: no unprocessed frames are kept.
uint32_t FB_SmartFrameRecall_RequestOrgAOI(uint64_t timestamp, uint64_t accuracy, uint32_t x, uint32_t y,
                                           uint32_t width, uint32_t height, uint32_t identifier);
// The test seam: forgets every segment.
void FB_Reset();
