// The core's entry points: identification, creation, disconnection and teardown, register access,
// device reset, and the ownership of the camera between processes.
#include "camcore/entry_points.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "camcore/alt_sys_init.h"
#include "camcore/build_variant.h"
#include "camcore/camera_info.h"
#include "camcore/capabilities.h"
#include "camcore/clock_phase.h"
#include "camcore/description_file.h"
#include "camcore/dispatcher.h"
#include "camcore/eeprom.h"
#include "camcore/flash_file.h"
#include "camcore/fpgauio.h"
#include "camcore/gencp_events.h"
#include "camcore/i2c.h"
#include "camcore/interrupt_thread.h"
#include "camcore/io_prog_gen_user.h"
#include "camcore/osutils.h"
#include "camcore/persistent_entries.h"
#include "camcore/register_map.h"
#include "camcore/sensor_framework.h"
#include "camcore/sensor_manager.h"
#include "camcore/status_led.h"
#include "camcore/sys_time_sync.h"
#include "camcore/timer_thread.h"
#include "camcore/uart.h"
#include "camcore/vs_statistic.h"
#include "camcore/dbg_output.h"

uint32_t g_pcieDeviceID = CAMCORE_UNBOUND;

namespace {

constexpr uint32_t kFpgaVersionRegister = 0x1000194;  // zoDeviceFPGAVersion
constexpr int kLedBlue = 7, kLedYellow = 9, kLedRed = LED_STATUS_ERROR;

bool g_halInitialized = false;
osCriticalSection* g_eventLock = nullptr;
osCriticalSection* g_spareLocks[2] = {nullptr, nullptr};

void Unbind() {
  fpgauio_cleanup();
  __atomic_store_n(&g_FpgaLoaded, 0, __ATOMIC_RELEASE);
  g_devIndex = CAMCORE_UNBOUND;
  g_pcieDeviceID = CAMCORE_UNBOUND;
  g_devInstanceID[0] = '\0';
}

int DriverError(const char* function) {
  fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", function, g_devIndex);
  return -1;
}

bool DriverUnreachable(const char* function) {
  if (g_devIndex != CAMCORE_UNBOUND && fpgauio_init(g_devIndex, g_devInstanceID) == 0) return false;
  DriverError(function);
  return true;
}

// Runs the change on the ownership record when the driver has one; the record is written back.
template <typename Change>
void WithOwnerRecord(Change change) {
  uint32_t record[2] = {0, 0};
  if (read_user_info(record) != 0) return;
  CheckStreamingOwner(&record[0]);
  change(record[0]);
  write_user_info(record);
}

bool FamilyAccepted(uint32_t family, const char* fpgaVersion) {
  static const struct {
    uint32_t code;
    const char* line;
  } kFamilies[] = {
      {0, "Camera: KTR DQ-RL (Orrin/%s) FPGA version: %s\n"},
      {1, "Camera: KTR DQ-RL (Bodric/%s) FPGA version: %s\n"},
      {2, "Camera: KTR DQ-RL (Merle/%s) FPGA version: %s\n"},
      {4, "Camera: KTR DQ-RL (Taddeo/%s) FPGA version: %s\n"},
      {5, "Camera: KTR DQ-RL (Ilsabet/%s) FPGA version: %s\n"},
      {17, "Camera: KTR DQ-RL (Corra/%s) FPGA version: %s\n"},
  };
  for (const auto& known : kFamilies) {
    if (known.code != family) continue;
    if (g_dbgMask & 0x2) dbgOutput(known.line, kVariant.fpgaDevice, fpgaVersion);
    if (family == kVariant.familyCode) return true;
    fprintf(stderr, "'%s' zoEmbedded library does not support this camera.\n", kVariant.name);
    return false;
  }
  fprintf(stderr, "Camera: KTR DQ-RL (UNKNOWN/%s) FPGA version: %s\n", kVariant.fpgaDevice, fpgaVersion);
  return false;
}

void PublishFpgaVersion(uint32_t family, char* text, size_t capacity) {
  const uint32_t version = read_version();
  snprintf(text, capacity, "%d.%d.%d.%d", 3, static_cast<int>(family), static_cast<int>((version >> 8) & 0xFF),
           static_cast<int>(version & 0xFF));
  uint8_t* field = DM_GetSegmentAddress(kFpgaVersionRegister);
  LockRegisterAccess();
  memset(field, 0, 32);
  memcpy(field, text, strnlen(text, 32));
  UnlockRegisterAccess();
}

// The FPGA functions, the board's I2C buses, the non-volatile record read anew, the flash, and the camera information.
void InitializeBoard(uint32_t deviceIndex) {
  alt_sys_init();  // the FPGA function instances, which the flash and I2C drivers look up
  SensorFrameworkStartUp();
  I2CDriverInit();
  ClearNonVolatileData();
  alt_sys_early_init();
  if (InitializeFileAccess() != 0 && InitializeFileAccess() != 0)
    fprintf(stderr, "ERROR! Cannot access the camera's FLASH!\n");
  CameraInfoInitialize(deviceIndex);
  CameraInfoPublish(kVariant.familyCode);
  uint8_t* userData = DM_GetSegmentAddress(PE_USER_DATA);
  if (userData != nullptr) {
    LockRegisterAccess();
    ReadUserDataFromFlash(userData, 512);
    UnlockRegisterAccess();
  }
}

// An Init that did not bind the core: the driver closed, and the timer thread the LED started
// stopped unless a created core still uses it.
int RefuseInit() {
  fpgauio_cleanup();
  if (!g_FpgaLoaded) TimerThreadDelete();
  return -1;
}

int FailCreate() {
  LedSetStatus(kLedRed);
  Unbind();
  return -1;
}

bool CreateLocks() {
  if (g_eventLock == nullptr) g_eventLock = osCriticalSectionCreate();
  for (osCriticalSection*& lock : g_spareLocks)
    if (lock == nullptr) lock = osCriticalSectionCreate();
  return g_eventLock != nullptr && g_spareLocks[0] != nullptr && g_spareLocks[1] != nullptr;
}

// Destroys the locks that exist; false when any was missing.
bool DestroyLocks() {
  bool all = g_eventLock != nullptr;
  osCriticalSectionDestroy(&g_eventLock);
  for (osCriticalSection*& lock : g_spareLocks) {
    all = all && lock != nullptr;
    osCriticalSectionDestroy(&lock);
  }
  return all;
}

int Teardown() {
  TimerThreadDelete();
  UartPause();
  InterruptThreadDelete();
  DestroyStatisticThread();
  DestroyGenCPEvents();
  int failed = DeviceDispatcherStop() != 0;
  size_t count = 0;
  const ManagerRegistration* managers = DeviceDispatcherManagers(&count);
  failed |= DeviceDispatcherUnregisterManagers(managers, count) != 0;
  failed |= DeviceDispatcherDestroy() != 0;
  failed |= !DestroyLocks();
  g_halInitialized = false;
  Unbind();
  return failed ? -1 : 0;
}

}  // namespace

osCriticalSection* GenCPEventLock() { return g_eventLock; }

int checkRegisterAccess() {
  IoWrite32(0, CAMCORE_SCRATCH_REGISTER, CAMCORE_SCRATCH_VALUE);
  return IoRead32(0, CAMCORE_SCRATCH_REGISTER) == CAMCORE_SCRATCH_VALUE ? 1 : 0;
}

void CheckStreamingOwner(uint32_t* owner) {
  const pid_t pid = static_cast<pid_t>(*owner);
  if (*owner == 0 || pid == getpid()) return;
  // kill(pid, 0) fails with ESRCH once the process has ended; EPERM means it runs under another user.
  if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) return;
  if (g_dbgMask & 0x2)
    dbgOutput("%s: %d: streaming owner no longer exists: owner = 0x%x\n", "CheckStreamingOwner",
              static_cast<int>(g_devIndex), *owner);
  *owner = 0;
}

int GenTLInterfaceZoEmbeddedInit(uint32_t deviceIndex, const char* deviceInstanceId) {
  DM_GetSegmentOrDie(__func__, __LINE__, "COMMONREADONLYSEGMENT_OFFSET", COMMONREADONLYSEGMENT_OFFSET);
  DM_GetSegmentOrDie(__func__, __LINE__, "ZO_RW_SEGMENT_OFFSET", ZO_RW_SEGMENT_OFFSET);
  const char* buildDate = nullptr;
  const char* version = GetFirmwareVersion(&buildDate, nullptr);
  if (g_devIndex != CAMCORE_UNBOUND && g_devIndex != deviceIndex) {
    fprintf(stderr, "%s: Error initializing FPGA access for device %u. Already initialized for device %u!\n",
            __func__, deviceIndex, g_devIndex);
    return -1;
  }
  g_DeviceBeingReset = 0;
  if (fpgauio_init(deviceIndex, deviceInstanceId ? deviceInstanceId : "") != 0) {
    fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", __func__, deviceIndex);
    return -1;
  }
  LedInit();  // again after a Disconnect, which ends the timer thread
  SysTimeSyncInit();
  if (DescriptionFileInitialize(deviceIndex) != 0) fprintf(stderr, "%s: the description file is not available.\n", __func__);
  if (deviceIndex == g_devIndex) return 0;
  if (g_dbgMask & 0x2)
    dbgOutput("%s(%d): %s Version %s build %s\n", __func__, __LINE__, kVariant.fpgaDevice, version,
              buildDate);
  if (!checkRegisterAccess()) {
    fprintf(stderr, "%s: Error accessing FPGA registers for device %u.\n", __func__, deviceIndex);
    return RefuseInit();
  }
  const uint32_t family = read_family() & 0xFF;
  char fpgaVersion[48];
  PublishFpgaVersion(family, fpgaVersion, sizeof(fpgaVersion));
  if (!FamilyAccepted(family, fpgaVersion)) return RefuseInit();
  g_devIndex = deviceIndex;
  g_pcieDeviceID = read_pci_devid();
  zo_strncpy_s(g_devInstanceID, deviceInstanceId ? deviceInstanceId : "", sizeof(g_devInstanceID));
  InitializeBoard(deviceIndex);
  WithOwnerRecord([](uint32_t& owner) {
    if (owner != 0) return;
    if (g_dbgMask & 0x2)
      dbgOutput("%s: %d : LED -> BLUE: owner = 0x%x\n", "GenTLInterfaceZoEmbeddedInit", __LINE__, owner);
    // A camera whose clocks could not be programmed stays identified, so that it can still be
    // listed, inspected and given new firmware.
    if (kVariant.programClockGenerator &&
        SI5338_Init(SI5338_I2C_ADDRESS, g_SI5338Registers.data(), g_SI5338Registers.size()) != 0)
      coreLogError("_______ SORRY - I2C IS NOT MY FRIEND - - - YET __________\n");
    // Blue; the LED is on from the core's load, so the status shows at once.
    LedSetStatus(kLedBlue);
  });
  SysTimeSyncEnable(1);
  return 0;
}

int GenTLInterfaceZoEmbeddedCreate(uint32_t deviceIndex, const char* deviceInstanceId) {
  if (fpgauio_init(deviceIndex, deviceInstanceId ? deviceInstanceId : "") != 0) {
    fprintf(stderr, "%s: Error initializing FPGA access for device %u.\n", __func__, deviceIndex);
    return -1;
  }
  if (g_devIndex != CAMCORE_UNBOUND && g_devIndex != deviceIndex) {
    fprintf(stderr, "Error creating FPGA access for device %u. Already initialized for device %u!\n", deviceIndex,
            g_devIndex);
    return -1;
  }
  WithOwnerRecord([](uint32_t& owner) {
    owner = static_cast<uint32_t>(getpid());
    if (g_dbgMask & 0x2) dbgOutput("%s: %d: LED -> YELLOW: owner = 0x%x\n", "GenTLInterfaceZoEmbeddedCreate", __LINE__, owner);
  });
  LedSetStatus(kLedYellow);
  if (g_FpgaLoaded) {
    ReRegisterInterruptEvents();
    InterruptThreadUnpause();
    UartUnpause();
    return 0;
  }
  __atomic_store_n(&g_FpgaLoaded, 1, __ATOMIC_RELEASE);
  if (!g_halInitialized) {
    if (allocateGlobalSensorControllerHandle() != 0 || sensorGetGlobalSensorControllerHandle() == nullptr) {
      fprintf(stderr, "Error initializing HAL devices.\n");
      return FailCreate();
    }
    SCW_InitializeAndDisableHWDescriptor();
    g_halInitialized = true;
  }
  if (!CreateLocks()) {
    fprintf(stderr, "Error creating semaphores.\n");
    return FailCreate();
  }
  CAPS_STD_Open(&g_capabilityStore);
  ipguInitIoPrgGen();
  RegisterIpguIRHandler();
  RegisterSensCtrlIRHandler();
  if (DeviceDispatcherCreate() != 0) {
    fprintf(stderr, "Error creating DeviceDispatcher.\n");
    return FailCreate();
  }
  InitStatistics();
  RegisterStatisticsIRHandler();
  PM_RegisterPropertyMapper();
  size_t count = 0;
  const ManagerRegistration* managers = DeviceDispatcherManagers(&count);
  if (DeviceDispatcherRegisterManagers(managers, count) != 0) {
    fprintf(stderr, "Error registering managers.\n");
    DeviceDispatcherDestroy();
    return FailCreate();
  }
  if (DeviceDispatcherStart() != 0) {
    fprintf(stderr, "Error starting DeviceDispatcher.\n");
    DeviceDispatcherDestroy();
    return FailCreate();
  }
  CreateStatisticThread();
  CreateGenCPEvents();
  return 0;
}

// A new stream restarts the sensor controller's frame numbering.
int GenTLInterfaceZoEmbeddedStreamChannelConfigure() {
  if (g_halInitialized) SensorManagerResetFrameID();
  return 0;
}

int GenTLInterfaceZoEmbeddedDisconnect() {
  if (DriverUnreachable(__func__)) return -1;
  if (!g_DeviceBeingReset) {
    WithOwnerRecord([](uint32_t& owner) {
      if (owner == static_cast<uint32_t>(getpid())) {
        owner = 0;
        LedSetStatus(kLedBlue);
        if (g_dbgMask & 0x2) dbgOutput("%s: %d: LED -> BLUE: owner = 0x%x\n", "GenTLInterfaceZoEmbeddedDisconnect", __LINE__, owner);
      } else if (g_dbgMask & 0x2) {
        dbgOutput("%s: %d: NO LED CHANGE: owner = 0x%x\n", "GenTLInterfaceZoEmbeddedDisconnect", __LINE__, owner);
      }
    });
  }
  TimerThreadDelete();
  InterruptThreadPause();
  UartPause();
  fpgauio_cleanup();
  return 0;
}

int GenTLInterfaceZoEmbeddedDestroy() {
  if (!DriverUnreachable(__func__) && !g_DeviceBeingReset) {
    WithOwnerRecord([](uint32_t& owner) {
      if (g_dbgMask & 0x2) dbgOutput("%s: %d: owner = 0x%x\n", "GenTLInterfaceZoEmbeddedDestroy", __LINE__, owner);
    });
  }
  return Teardown();
}

int GenTLInterfaceZoEmbeddedDestroyWithoutAccess() { return Teardown(); }

int GenTLInterfaceRead(uint32_t address, void* destination, uint32_t length) {
  return DM_ReadMemory(address, destination, length) == 0 ? 0 : -1;
}

int GenTLInterfaceWrite(uint32_t address, const void* source, uint32_t length) {
  uint32_t written = 0;
  return static_cast<int>(DM_WriteMemory(address, source, length, &written));
}

