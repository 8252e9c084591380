// The camera core's register map: 28 segments of fixed base and size in host memory, the host read
// and write paths, the manager list with its six callback kinds, and the deferred write queue.
// Host accesses are serialised by the map's own recursive lock (callbacks run inside it, on the
// caller's thread, and may access the map again); segment memory is allocated once, race-free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camcore/dbg_output.h"

inline constexpr uint32_t GENCP_SUCCESS = 0x0000;
inline constexpr uint32_t GENCP_NOT_IMPLEMENTED = 0x8001;
inline constexpr uint32_t GENCP_INVALID_PARAMETER = 0x8002;
inline constexpr uint32_t GENCP_INVALID_ADDRESS = 0x8003;
inline constexpr uint32_t GENCP_ACCESS_DENIED = 0x8006;
inline constexpr uint32_t GENCP_BUSY = 0x8007;
inline constexpr uint32_t GENCP_WRONG_CONFIG = 0x800F;  // not possible in the current configuration
inline constexpr uint32_t GENCP_ERROR = 0x8FFF;

inline constexpr uint32_t COMMONREADONLYSEGMENT_OFFSET = 0x1000000;
inline constexpr uint32_t IFC_RW_SEGMENT_OFFSET = 0x1010000;
inline constexpr uint32_t AC_RW_SEGMENT_OFFSET = 0x1020000;
inline constexpr uint32_t FAC_RW_SEGMENT_OFFSET = 0x1030000;
inline constexpr uint32_t FAC_RO_SEGMENT_OFFSET = 0x1040000;
inline constexpr uint32_t DIO_RW_SEGMENT_OFFSET = 0x1050000;
inline constexpr uint32_t SEQC_RW_SEGMENT_OFFSET = 0x1060000;
inline constexpr uint32_t COMMON_RW_SEGMENT_OFFSET = 0x1070000;
inline constexpr uint32_t ZO_RW_SEGMENT_OFFSET = 0x1080000;
inline constexpr uint32_t ZO_W_SEGMENT_OFFSET = 0x10B0000;
inline constexpr uint32_t CNTTIM_RW_SEGMENT_OFFSET = 0x10E0000;
inline constexpr uint32_t ADV_RW_SEGMENT_OFFSET = 0x10F0000;
inline constexpr uint32_t DIO_RO_SEGMENT_OFFSET = 0x1100000;
inline constexpr uint32_t CHD_RW_SEGMENT_OFFSET = 0x1120000;
inline constexpr uint32_t EVT_RW_SEGMENT_OFFSET = 0x1160000;
inline constexpr uint32_t IAC_RW_SEGMENT_OFFSET = 0x1190000;
inline constexpr uint32_t SS_RW_SEGMENT_OFFSET = 0x11A0000;
inline constexpr uint32_t BITFIELDSEGMENT_OFFSET = 0x80000000u;
inline constexpr uint32_t DESCRIPTIONFILESEGMENT0_OFFSET = 0xC0000000u;

// Registers of other segments that the write path reads.
inline constexpr uint32_t ACQUISITION_COMMAND_REGISTER = 0x10201B0;  // 1 start, 0 stop, -1 idle
inline constexpr uint32_t DEVICE_REGISTERS_VALID_REGISTER = 0x10001D0;

inline constexpr int DM_SEGMENT_COUNT = 28;
// Room for every correction one update queues (a block-scan window correction alone queues five).
inline constexpr int DM_DEFERRED_QUEUE_SIZE = 16;

struct SegmentDescriptor {
  uint32_t base;
  uint32_t size;
  uint8_t* memory;  // null until the first lookup; never freed
};

struct AddressRange {
  uint32_t base;
  uint32_t length;
};

enum UpdateReason : int {
  UPDATE_REASON_ACQUISITION_COMMAND = 0,  // value: 1 start, 0 stop; length 0
  UPDATE_REASON_REGISTER_WRITE = 1,
  UPDATE_REASON_VOLATILE_READ = 2,
};

// Passed to every Update and PostUpdate call: the sensor manager's scaling data, the image entering
// the FPGA and the FPGA's share of binning and decimation.
struct UpdateContext {
  int32_t width, height;                      // readout width and height
  int32_t horizontalFactor, verticalFactor;  // scale factors
  int32_t binningProduct;                     // the pixel scale factor: both FPGA binning factors
};

typedef int (*DM_InitializeFunction)();
typedef int (*DM_UpdateFunction)(UpdateReason reason, uint32_t addressOrCommand, uint64_t length,
                                 UpdateContext* context);
// Non-zero swallows the write; with *handled set the write then reports 0.
typedef int (*DM_PreWriteFunction)(uint32_t address, const void* data, uint64_t length, bool* handled);
typedef int (*DM_PropertyMapperFunction)(uint32_t address, uint32_t length, const void* data);
typedef int (*DM_CustomAccessFunction)(uint32_t address, void* data, uint32_t length);
typedef void (*DM_PostInitCallback)();

// Steps of the write path that other managers own (payload size, non-volatile parameters, the
// sensor framework's acquisition state); a null step is skipped.
struct DM_WriteSteps {
  int (*setPayloadSize)();
  uint32_t (*updateNonVolatileParameters)(uint32_t address, uint16_t length);
  void (*acquisitionStart)();
  void (*acquisitionStop)();
};

extern "C" {
ZO_CAMCORE_EXPORT extern SegmentDescriptor g_segmentTable_viVedeva[DM_SEGMENT_COUNT];
ZO_CAMCORE_EXPORT extern const AddressRange g_payloadSizeAffectingSegments[];
ZO_CAMCORE_EXPORT extern const int g_payloadSizeAffectingSegmentsCnt;
ZO_CAMCORE_EXPORT extern int g_FpgaLoaded;
ZO_CAMCORE_EXPORT extern int g_InitializeDone;
ZO_CAMCORE_EXPORT extern int g_PostInitializeDone;
ZO_CAMCORE_EXPORT extern int g_bDMInitialized;
ZO_CAMCORE_EXPORT extern uint32_t g_RunTimeErrorDetection;
}

// Access. An access must lie wholly inside one segment; otherwise GENCP_INVALID_ADDRESS and
// nothing is read or stored.
uint32_t DM_ReadMemory(uint32_t address, void* dst, uint32_t length);
uint32_t DM_WriteMemory(uint32_t address, const void* src, uint32_t length, uint32_t* written);
uint32_t DM_ReadRegister(uint32_t address, void* dst);
uint32_t DM_WriteRegister(uint32_t address, const void* src);
uint8_t* DM_GetSegmentAddress(uint32_t address);
uint8_t* DM_GetSegmentAddressAndIndex(uint32_t address, int* row);
void DM_QueueWriteRegisterCommand(uint32_t address, uint32_t value);
struct SettingItem {
  uint32_t address;
  uint32_t length;
};
// direction 1: segment bytes into buffer; 0: buffer through DM_WriteMemory. 0 or -1.
int SettingBlockRW(int direction, const SettingItem* items, int count, uint8_t* buffer);

// Manager list.
void DM_Init(DM_PostInitCallback postInit);
// The record every Update and PostUpdate call receives (the sensor manager's); null: the map's own.
// DM_Init resets it to (0, 0, 1, 1, 1).
void DM_SetUpdateContext(UpdateContext* context);
int DM_RegisterInitializeFunction(const char* name, DM_InitializeFunction fn);
int DM_RegisterPostInitializeFunction(const char* name, DM_InitializeFunction fn);
int DM_RegisterUpdateFunction(const char* name, DM_UpdateFunction fn);
int DM_RegisterPostUpdateFunction(const char* name, DM_UpdateFunction fn);
int DM_RegisterPreWriteFunction(const char* name, DM_PreWriteFunction fn);
int DM_RegisterUninitializeFunction(const char* name, DM_InitializeFunction fn);
int DM_UnregisterInitializeFunction(const char* name);
int DM_UnregisterPostInitializeFunction(const char* name);
int DM_UnregisterUpdateFunction(const char* name);
int DM_UnregisterPostUpdateFunction(const char* name);
int DM_UnregisterPreWriteFunction(const char* name);
int DM_UnregisterUninitializeFunction(const char* name);
int DM_CallAllInitializeFunctions(int reverse);
int DM_CallAllPostInitializeFunctions(int reverse);
int DM_CallAllUninitializeFunctions(int reverse);
int DM_CallAllPreWriteFunctions(int reverse, uint32_t address, const void* data, uint64_t length, bool* handled);
int DM_CallAllUpdateFunctions(int reverse, UpdateReason reason, uint32_t addressOrCommand, uint64_t length);
int DM_RegisterCustomReadFunction(uint32_t address, DM_CustomAccessFunction fn);
int DM_RegisterCustomWriteFunction(uint32_t address, DM_CustomAccessFunction fn);
void DM_RegisterPropertyMapper(DM_PropertyMapperFunction beforeWrite, DM_PropertyMapperFunction afterWrite);
void DM_SetWriteSteps(const DM_WriteSteps* steps);
// Sets only the non-volatile step, leaving the others as they are.
void DM_SetNonVolatileStep(uint32_t (*updateNonVolatileParameters)(uint32_t address, uint16_t length));
// The payload-size step on its own: its result, 0 without one.
int DM_SetPayloadSize();
// Sets the acquisition-state steps alone (the sensor manager's), run after the reason-0 updates.
void DM_SetAcquisitionStateSteps(void (*acquisitionStart)(), void (*acquisitionStop)());
// Sets the payload-size step alone (the streaming manager's).
void DM_SetPayloadSizeStep(int (*setPayloadSize)());
uint8_t* AllocateAndInitSegmentMemory(uint32_t size);
// The map's lock. Managers that write their segment memory directly from the interrupt, timer or
// statistics thread hold it around the write, so that a host read never sees half of it.
void LockRegisterAccess();
void UnlockRegisterAccess();

// Managers' start-up pattern: the segment's memory, or the fatal message and the process ends.
uint8_t* DM_GetSegmentOrDie(const char* function, int line, const char* segmentName, uint32_t address);
