// The 16 entry points through which the producer drives the camera core (looked up by name in a
// private copy of the library per camera), and the core's binding and ownership state.
#pragma once

#include <cstdint>

#include "camcore/dbg_output.h"

struct GenCPEventData;
struct DescriptionFileInfo;
struct CameraInfo;
struct InfoChunk;
struct ChunkSummary;

inline constexpr uint32_t CAMCORE_FAMILY_CODE = 4;
inline constexpr uint32_t CAMCORE_UNBOUND = 0xFFFF;
inline constexpr int CAMCORE_INSTANCE_ID_CHARACTERS = 200;
inline constexpr uint32_t CAMCORE_SCRATCH_REGISTER = 0x1000;
inline constexpr uint32_t CAMCORE_SCRATCH_VALUE = 0xBADCAFFE;

extern "C" {
ZO_CAMCORE_EXPORT extern char g_devInstanceID[CAMCORE_INSTANCE_ID_CHARACTERS + 1];
ZO_CAMCORE_EXPORT extern uint32_t g_pcieDeviceID;
ZO_CAMCORE_EXPORT extern int g_DeviceBeingReset;

ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedInit(uint32_t deviceIndex, const char* deviceInstanceId);
ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedCreate(uint32_t deviceIndex, const char* deviceInstanceId);
ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedDisconnect();
ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedDestroy();
ZO_CAMCORE_EXPORT int GenTLInterfaceRead(uint32_t address, void* destination, uint32_t length);
ZO_CAMCORE_EXPORT int GenTLInterfaceWrite(uint32_t address, const void* source, uint32_t length);
ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedStreamChannelConfigure();
ZO_CAMCORE_EXPORT void StreamingManagerMSeq_Start();
ZO_CAMCORE_EXPORT int StreamingManagerMSeq_Stop(int timeoutMs);
ZO_CAMCORE_EXPORT int GenTLInterfaceFetchEvent(GenCPEventData* event);
ZO_CAMCORE_EXPORT int GetDescriptionFile(DescriptionFileInfo* info);
ZO_CAMCORE_EXPORT int GetCameraInfo(CameraInfo* info);
ZO_CAMCORE_EXPORT int UpdateFirmware();
ZO_CAMCORE_EXPORT int GenTLInterfaceDeviceReset();
ZO_CAMCORE_EXPORT int ConstructInfoChunk(InfoChunk* chunk, const void* trailer, ChunkSummary* summary);
ZO_CAMCORE_EXPORT int GenTLInterfaceZoEmbeddedDestroyWithoutAccess();
}

// 1 when the FPGA scratch register reads back what was written to it.
int checkRegisterAccess();
// Clears a recorded owner whose process has ended.
void CheckStreamingOwner(uint32_t* owner);
