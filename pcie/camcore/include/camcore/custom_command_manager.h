// The custom command manager: the host's batch of commands in zoCustomCommandBuffer (smart frame
// recall requests and single values of sequencer sets) and the smart-frame-recall settings.
#pragma once

#include <cstdint>

inline constexpr uint32_t CCM_BUFFER_REGISTER = 0x1070540;  // zoCustomCommandBuffer
inline constexpr uint32_t CCM_BUFFER_SIZE = 492;
inline constexpr uint32_t CCM_VERSION_MAJOR_REGISTER = 0x1000398;
inline constexpr uint32_t CCM_VERSION_MINOR_REGISTER = 0x100039C;
inline constexpr uint32_t CCM_FEATURE_MODE_REGISTER = 0x10201CC;
inline constexpr uint32_t CCM_SMART_FRAME_RECALL_ENABLE_REGISTER = 0x10201D0;
inline constexpr uint32_t CCM_SMART_FRAME_RECALL_SKIP_RATIO_REGISTER = 0x10201D4;
inline constexpr uint32_t CCM_SMART_FRAME_RECALL_ACCURACY_REGISTER = 0x10201D8;
inline constexpr uint32_t CCM_IMAGE_COMPRESSION_MODE_REGISTER = 0x1010114;
inline constexpr uint32_t CCM_INTERPRETER_VERSION_MAJOR = 2;
inline constexpr uint32_t CCM_INTERPRETER_VERSION_MINOR = 0;

// Command ids.
inline constexpr uint16_t CCM_COMMAND_SEND_FRAME = 1;
inline constexpr uint16_t CCM_COMMAND_SEQUENCER_SET_VALUE = 2;

int CCM_RegisterCustomCommandManager();
int CustomCommandManagerInitialize();
// Writes only; the batch's GenCP status for a write of the buffer, else 0.
int CustomCommandManagerUpdate(int reason, uint32_t address, uint64_t length);
// 0 or GENCP_INVALID_PARAMETER. Ids and lengths are turned to host order in the buffer once the
// batch's layout (every command inside the message, the message inside the buffer) is checked.
uint32_t ProcessCustomCommand(uint8_t* buffer, uint64_t size);
int CCM_IsSmartFrameRecallEnabled();
// The height; with smart frame recall the full-resolution size.
int CCM_CalculateBiggestDimensions(int* width, int* height);
