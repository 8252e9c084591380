// The event control manager: the GenICam events ExposureEnd, FrameEnd and the edge events of the
// input lines Line4 to Line7, from the IO program generator's interrupts to GenCP event records;
// and the exported LED command array.
#pragma once

#include <cstdint>

#include "camcore/callback_manager.h"

inline constexpr uint32_t ECM_EVENT_NOTIFICATION = 0x1160004;  // + 4 × EventSelector
inline constexpr uint32_t ECM_LINE_EVENT_ACTIVE = 0x1000448;   // + 4 × (selector − 1), selectors 1 … 12
inline constexpr uint32_t ECM_STREAMING_LOCK = 0x10000C0;
inline constexpr uint32_t ECM_LINE_MODE = 0x1050000;  // + 4 × line: 1 Input, 2 Output
inline constexpr uint32_t ECM_LINE_CAPS = 0x1100000;  // + 4 × line: bit 0 input, bit 1 output
inline constexpr int ECM_ROWS = 15;
inline constexpr int ECM_LINES = 24;
inline constexpr int ECM_INTERRUPTS = 7;

struct EventRow {
  uint32_t eventId;
  uint32_t interruptIndex;
  uint32_t notificationCount;
  uint32_t counters[2];
  uint32_t* notification;
  const char* name;
  uint32_t mode;
  uint32_t* activeFlag;
};

using EventPendingCallback = void (*)();
using EventEnqueueCallback = int (*)(uint16_t eventId, uint64_t blockId, uint64_t timestamp, uint16_t channel);

// Input lines the FPGA description reports (its byte 5): rows 7 to 12 exist only with 4.
int ECM_InputLineCount();

extern "C" uint32_t EVT_lastReceivedEventBlockID;

int RegisterEventCtrlManager(EventPendingCallback pending, EventEnqueueCallback enqueue);
int EventCtrlManagerInitialize();
int EventCtrlManagerUpdate(int reason, uint32_t address, uint64_t length);
// One interrupt of the IO program generator: interruptBit is its bit (1 << index).
int ECM_SingleEventIrNotify(uint32_t interruptBit, uint32_t timestampHigh, uint32_t timestampLow, uint32_t blockId);
void ECM_EventIrNotify(uint32_t interruptMask, uint32_t timestampHigh, uint32_t timestampLow, uint64_t blockId);
// Rows 1 to 12 (Line6 and Line7 only with 4 input lines) and the map's line entries (AnyEdge rows).
void ECM_InitializeTables(uint32_t* interruptMap, EventRow* rows);
// The slot's result, or -1 without the callback manager.
int ECM_RegisterEventCheckedCallback(cbmCallback callback, void* context);
int ECM_UnregisterEventCheckedCallback(cbmCallback callback);
const EventRow* ECM_Rows();
const uint8_t* LED_GetLedCommandArray();
