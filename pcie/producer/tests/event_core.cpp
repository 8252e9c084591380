// A stand-in camera core for the event test: the 16 entry points, a camera information record, and
// a GenCP event for every write to its line register (the written word is the event's data), fetched
// by the producer's event thread as the core's queue gives them.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "camcore/camera_info.h"
#include "camcore/gencp_events.h"

// C linkage keeps each name unmangled and default visibility keeps it in the dynamic symbol table
// even in a build with hidden symbols, so a lookup by plain name finds it.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr uint32_t kLineRegister = 0x1000;
constexpr uint16_t kLine4RisingEdge = 0x9005;

std::mutex g_lock;  // guards g_events and g_timestamp
std::condition_variable g_arrived;
std::deque<GenCPEventData> g_events;
// The high word starts at 1 so that a reader can tell it from the low one; each event adds 7,
// giving 0x100000007 for the first.
uint64_t g_timestamp = 0x0000000100000000ull;
}  // namespace

EXPORT int GenTLInterfaceZoEmbeddedInit(uint32_t, const char*) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedCreate(uint32_t, const char*) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedDisconnect() { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedDestroy() { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedDestroyWithoutAccess() { return 0; }

// Every address reads as zeros, so a value written earlier never reads back.
EXPORT int GenTLInterfaceRead(uint32_t, void* destination, uint32_t length) {
  std::memset(destination, 0, length);
  return 0;
}

// Only an 8-byte write to the line register queues an event. Any other write is acknowledged with
// 0 and dropped, so a caller cannot tell from the result whether an event follows.
EXPORT int GenTLInterfaceWrite(uint32_t address, const void* source, uint32_t length) {
  if (address != kLineRegister || length != 8) return 0;
  uint64_t data = 0;
  std::memcpy(&data, source, 8);
  std::lock_guard<std::mutex> guard(g_lock);
  GenCPEventData event{};
  event.eventId = kLine4RisingEdge;
  event.streamChannelIndex = GENCP_EVENT_NO_STREAM;
  // 0x1122334455667788 is split into 0x11223344 here and 0x55667788 in the low word.
  event.blockIdHigh = static_cast<uint32_t>(data >> 32);
  event.blockIdLow = static_cast<uint32_t>(data);
  g_timestamp += 7;
  event.timestampHigh = static_cast<uint32_t>(g_timestamp >> 32);
  event.timestampLow = static_cast<uint32_t>(g_timestamp);
  g_events.push_back(event);
  g_arrived.notify_all();
  return 0;
}

EXPORT int GenTLInterfaceFetchEvent(GenCPEventData* event) {
  std::unique_lock<std::mutex> guard(g_lock);
  // The predicate covers an event queued before the wait began as well as spurious wake-ups. On a
  // timeout the result is -1 and the caller's record stays untouched.
  if (!g_arrived.wait_for(guard, std::chrono::milliseconds(GENCP_EVENT_WAIT_MS), [] { return !g_events.empty(); }))
    return -1;
  *event = g_events.front();
  g_events.pop_front();
  return 0;
}

EXPORT int GetCameraInfo(CameraInfo* info) {
  // Clearing the whole record first leaves every field not set below at zero.
  std::memset(info, 0, sizeof(*info));
  info->initialised = 1;
  // The event test expects this serial number at the end of the device ID.
  std::strcpy(info->serialNumber, "EV000001");
  std::strcpy(info->model, "event core");
  std::strcpy(info->firmwareVersionInEeprom, "1.0.0.0");
  std::strcpy(info->firmwareVersion, "1.0.0.0");
  info->informationVersion = CAMERA_INFO_VERSION;
  info->flashImageMatches = 1;
  return 0;
}

EXPORT int GetDescriptionFile(void*) { return -1; }
EXPORT int GenTLInterfaceZoEmbeddedStreamChannelConfigure() { return 0; }
EXPORT void StreamingManagerMSeq_Start() {}
EXPORT int StreamingManagerMSeq_Stop(uint32_t) { return 0; }
EXPORT int UpdateFirmware() { return -1; }
EXPORT int GenTLInterfaceDeviceReset() { return 0; }
EXPORT int ConstructInfoChunk(void*, const void*, void*) { return 0; }
