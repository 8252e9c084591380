// The event control manager and the LED command array.
#include "camcore/event_ctrl_manager.h"

#include <cstring>
#include <initializer_list>

#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/dbg_output.h"
#include "camcore/feature_caps.h"
#include "camcore/gencp_events.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/osutils.h"
#include "camcore/register_fields.h"
#include "camcore/register_map.h"

uint32_t EVT_lastReceivedEventBlockID = 0;

namespace {
constexpr char kName[] = "EventCtrlManager";
constexpr uint32_t kExposureEndRow = 0, kFrameEndRow = 13;
constexpr uint32_t kFrameInterrupt = 4;

EventRow g_rows[ECM_ROWS];
uint32_t g_map[ECM_INTERRUPTS];
EventPendingCallback g_pending = nullptr;
EventEnqueueCallback g_enqueue = nullptr;
CallbackMgr* g_checkedCallbacks = nullptr;

struct LineEvent {
  const char* name;
  uint32_t eventId, mode;
};
const LineEvent kLineEvents[4][3] = {
    {{"Line4RisingEdge", 0x9005, 1}, {"Line4FallingEdge", 0x9009, 5}, {"Line4AnyEdge", 0x9013, 2}},
    {{"Line5RisingEdge", 0x9006, 1}, {"Line5FallingEdge", 0x9010, 5}, {"Line5AnyEdge", 0x9014, 2}},
    {{"Line6RisingEdge", 0x9007, 1}, {"Line6FallingEdge", 0x9011, 5}, {"Line6AnyEdge", 0x9015, 2}},
    {{"Line7RisingEdge", 0x9008, 1}, {"Line7FallingEdge", 0x9012, 5}, {"Line7AnyEdge", 0x9016, 2}},
};

const uint8_t kLedCommands[20][16] = {
#define ECM_LED(r1, g1, b1, ms1, r2, g2, b2, ms2)                                                       \
  {r1, g1, b1, 0, uint8_t(ms1), uint8_t((ms1) >> 8), 0, 0, r2, g2, b2, 0, uint8_t(ms2), uint8_t((ms2) >> 8), 0, 0}
    ECM_LED(0x3F, 0x3F, 0x3F, 2000, 0x08, 0x08, 0x08, 2000), ECM_LED(0x00, 0xFF, 0x00, 0, 0, 0, 0, 0),
    ECM_LED(0x0F, 0x3F, 0x3F, 200, 0, 0, 0, 300),             ECM_LED(0x0F, 0x3F, 0x3F, 0, 0, 0, 0, 0),
    ECM_LED(0x07, 0x1F, 0x00, 200, 0, 0, 0, 300),             ECM_LED(0x07, 0x1F, 0x00, 0, 0, 0, 0, 0),
    ECM_LED(0x00, 0x1F, 0x07, 0, 0, 0, 0, 0),                 ECM_LED(0x00, 0x00, 0x7F, 0, 0, 0, 0, 0),
    ECM_LED(0x00, 0x1F, 0x07, 0, 0, 0, 0, 0),                 ECM_LED(0x7F, 0x3F, 0x00, 0, 0, 0, 0, 0),
    ECM_LED(0x00, 0xFF, 0x00, 0, 0, 0, 0, 0),                 ECM_LED(0xFF, 0x00, 0x00, 0, 0, 0, 0, 0),
    ECM_LED(0x80, 0x80, 0x80, 0, 0, 0, 0, 0),                 ECM_LED(0x7F, 0x3F, 0x00, 200, 0, 0, 0, 200),
    ECM_LED(0xFF, 0x00, 0x00, 500, 0x0F, 0x00, 0x00, 500),    ECM_LED(0x00, 0x00, 0xFF, 200, 0xFF, 0x88, 0x00, 200),
    ECM_LED(0x00, 0x00, 0xFF, 200, 0x66, 0x00, 0xCC, 200),    ECM_LED(0x00, 0x00, 0xFF, 200, 0x00, 0xFF, 0x00, 200),
    ECM_LED(0xFF, 0x00, 0x00, 50, 0, 0, 0, 50),               ECM_LED(0xFF, 0x00, 0x00, 2000, 0, 0, 0, 2000),
#undef ECM_LED
};

uint32_t* Field(uint32_t address) { return reinterpret_cast<uint32_t*>(DM_GetSegmentAddress(address)); }

bool InputCapable(int line) { return (ReadField32(ECM_LINE_CAPS + 4 * line) & 1) != 0; }
// The line of the index-th input-capable line, or -1.
int InputLine(uint32_t index) {
  uint32_t seen = 0;
  for (int line = 0; line < ECM_LINES; ++line)
    if (InputCapable(line) && seen++ == index) return line;
  return -1;
}

void SetActive(EventRow& row, uint32_t on) {
  if (row.activeFlag) *row.activeFlag = on;
}

void EnableRow(uint32_t r) {
  EventRow& row = g_rows[r];
  g_map[row.interruptIndex] = r;
  ipguConfigInterrupt(row.interruptIndex, true, true, static_cast<int32_t>(row.mode));
  SetActive(row, 1);
}

void RowUpdate(uint32_t r) {
  EventRow& row = g_rows[r];
  if (ReadField32(ECM_STREAMING_LOCK) == 0) {
    const bool on = *row.notification == 1;
    if (on) g_map[row.interruptIndex] = r;
    ipguConfigInterrupt(row.interruptIndex, on, true, static_cast<int32_t>(row.mode));
    SetActive(row, on ? 1 : 0);
    return;
  }
  // Register streaming: at most one event per line, rising before falling before any edge.
  for (uint32_t first = 1; first + 2 <= 12; first += 3) {
    if (g_rows[first].eventId == 0) continue;
    int kept = -1;
    for (uint32_t k = first; k < first + 3 && kept < 0; ++k)
      if (*g_rows[k].notification == 1) kept = static_cast<int>(k);
    for (uint32_t k = first; k < first + 3; ++k) {
      if (static_cast<int>(k) == kept) continue;
      ipguConfigInterrupt(g_rows[k].interruptIndex, false, true, static_cast<int32_t>(g_rows[k].mode));
      *g_rows[k].notification = 0;
      SetActive(g_rows[k], 0);
    }
    if (kept >= 0) EnableRow(static_cast<uint32_t>(kept));
  }
}

// An event's selector entry and its four data features (id, Timestamp, StreamChannelIndex, FrameID).
void DeclareEvent(uint32_t selector) {
  CAPS_SetBits(&g_capabilityStore, featurecaps::kEventSelectorEntries, &selector, 1);
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t bit = 4 * selector + k;
    CAPS_SetBits(&g_capabilityStore, featurecaps::kEventData, &bit, 1);
  }
}

void FillRow(EventRow* rows, uint32_t r, const char* name, uint32_t eventId, uint32_t interruptIndex, uint32_t mode) {
  EventRow& row = rows[r];
  row = EventRow{};
  row.eventId = eventId;
  row.interruptIndex = interruptIndex;
  row.name = name;
  row.mode = mode;
  row.notification = Field(ECM_EVENT_NOTIFICATION + 4 * r);
  row.activeFlag = (r >= 1 && r <= 12) ? Field(ECM_LINE_EVENT_ACTIVE + 4 * (r - 1)) : nullptr;
}

int Initialize() {
  DM_GetSegmentOrDie(__func__, __LINE__, "EVT_RW_SEGMENT_OFFSET", EVT_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "DIO_RW_SEGMENT_OFFSET", DIO_RW_SEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "DIO_RO_SEGMENT_OFFSET", DIO_RO_SEGMENT_OFFSET);
  return EventCtrlManagerInitialize();
}
int Update(UpdateReason reason, uint32_t address, uint64_t length, UpdateContext*) {
  return EventCtrlManagerUpdate(reason, address, length);
}
}  // namespace

int ECM_InputLineCount() { return get_fpga_info()->bytes[5]; }

int RegisterEventCtrlManager(EventPendingCallback pending, EventEnqueueCallback enqueue) {
  g_pending = pending;
  g_enqueue = enqueue;
  DM_RegisterInitializeFunction(kName, Initialize);
  DM_RegisterUpdateFunction(kName, Update);
  return 0;
}

void ECM_InitializeTables(uint32_t* interruptMap, EventRow* rows) {
  if (interruptMap == nullptr || rows == nullptr) return;
  const int groups = ECM_InputLineCount() >= 4 ? 4 : 2;
  for (int line = 0; line < groups; ++line) {
    for (int k = 0; k < 3; ++k) {
      const LineEvent& e = kLineEvents[line][k];
      FillRow(rows, 1 + 3 * line + k, e.name, e.eventId, line, e.mode);
      DeclareEvent(1 + 3 * line + k);
    }
    interruptMap[line] = 3 + 3 * line;
  }
}

int ECM_RegisterEventCheckedCallback(cbmCallback callback, void* context) {
  return g_checkedCallbacks ? cbmRegisterCallback(g_checkedCallbacks, callback, context) : -1;
}

int ECM_UnregisterEventCheckedCallback(cbmCallback callback) {
  return g_checkedCallbacks ? cbmUnregisterCallback(g_checkedCallbacks, callback) : -1;
}

int EventCtrlManagerInitialize() {
  if (g_checkedCallbacks == nullptr) g_checkedCallbacks = cbmCreateCallbackMgr(2);
  std::memset(g_rows, 0, sizeof g_rows);
  std::memset(g_map, 0, sizeof g_map);
  FillRow(g_rows, kExposureEndRow, "ExposureEnd", 0x9000, 5, 0);
  ECM_InitializeTables(g_map, g_rows);
  FillRow(g_rows, kFrameEndRow, "FrameEnd", 0x9001, 6, 5);
  DeclareEvent(kExposureEndRow);
  DeclareEvent(kFrameEndRow);
  for (const featurecaps::Bit& b : {featurecaps::kEventSelector, featurecaps::kEventNotification})
    CAPS_SetBits(&g_capabilityStore, b.group, &b.bit, 1);
  const uint32_t offOn[] = {0, 1};
  CAPS_SetBits(&g_capabilityStore, featurecaps::kEventNotificationEntries, offOn, 2);
  g_map[5] = kExposureEndRow;
  g_map[6] = kFrameEndRow;
  for (EventRow& row : g_rows) SetActive(row, 0);
  return 0;
}

int EventCtrlManagerUpdate(int reason, uint32_t address, uint64_t length) {
  if (reason != UPDATE_REASON_REGISTER_WRITE) return 0;
  for (int line = 0; line < ECM_LINES; ++line) {
    if (!WriteOverlaps(address, length, ECM_LINE_MODE + 4 * line, 4)) continue;
    if (ReadField32(ECM_LINE_MODE + 4 * line) != 2 || (ReadField32(ECM_LINE_CAPS + 4 * line) & 3) != 3) continue;
    uint32_t index = 0;
    for (int below = 0; below < line; ++below) index += InputCapable(below) ? 1 : 0;
    for (uint32_t r = 1; r <= 12; ++r) {
      if (g_rows[r].eventId == 0 || g_rows[r].interruptIndex != index) continue;
      *g_rows[r].notification = 0;
      RowUpdate(r);
    }
  }
  bool frameEvents = false;
  for (uint32_t r = 0; r < ECM_ROWS; ++r) {
    EventRow& row = g_rows[r];
    if (row.eventId == 0) continue;
    if (WriteOverlaps(address, length, ECM_EVENT_NOTIFICATION + 4 * r, 4)) {
      if (r >= 1 && r <= 12 && InputLine(row.interruptIndex) >= 0)
        RowUpdate(r);
      else
        ipguConfigInterrupt(row.interruptIndex, *row.notification == 1, true, static_cast<int32_t>(row.mode));
      if (g_dbgMask & 0x1)
        dbgOutput("%s: %s %s W%d(ERR %d) R%d\n", "EventCtrlManagerUpdate", row.name,
                  *row.notification == 1 ? "On" : "Off", row.notificationCount, row.counters[0], row.counters[1]);
    }
    if ((r == kExposureEndRow || r == kFrameEndRow) && *row.notification == 1) frameEvents = true;
  }
  ipguConfigInterrupt(kFrameInterrupt, frameEvents, false, 1);
  return 0;
}

int ECM_SingleEventIrNotify(uint32_t interruptBit, uint32_t timestampHigh, uint32_t timestampLow, uint32_t blockId) {
  if (interruptBit == 0 || interruptBit >= (1u << ECM_INTERRUPTS)) return 0;
  const uint32_t index = static_cast<uint32_t>(__builtin_ctz(interruptBit));
  osCriticalSection* lock = GenCPEventLock();
  if (lock) osCriticalSectionEnter(lock);
  EventRow& row = g_rows[g_map[index]];
  if (row.eventId != 0 && row.notification && *row.notification == 1) {
    const uint64_t timestamp = uint64_t{timestampHigh} << 32 | timestampLow;
    uint64_t block = 0;
    uint16_t channel = 0xFFFF;
    bool signal = true;
    if (&row == &g_rows[kExposureEndRow]) {
      block = blockId, channel = 0;
      signal = blockId != EVT_lastReceivedEventBlockID;
      EVT_lastReceivedEventBlockID = blockId;
    } else if (&row == &g_rows[kFrameEndRow]) {
      block = blockId, channel = 0;
    }
    if (g_enqueue && g_enqueue(static_cast<uint16_t>(row.eventId), block, timestamp, channel) != 0) signal = false;
    ++row.notificationCount;
    if (g_pending && signal) g_pending();
  }
  if (lock) osCriticalSectionLeave(lock);
  return 0;
}

void ECM_EventIrNotify(uint32_t interruptMask, uint32_t timestampHigh, uint32_t timestampLow, uint64_t blockId) {
  for (uint32_t bit = 0; bit < ECM_INTERRUPTS; ++bit)
    if (interruptMask & (1u << bit))
      ECM_SingleEventIrNotify(1u << bit, timestampHigh, timestampLow, static_cast<uint32_t>(blockId));
}

const EventRow* ECM_Rows() { return g_rows; }
const uint8_t* LED_GetLedCommandArray() { return &kLedCommands[0][0]; }
