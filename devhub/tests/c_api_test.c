/* The device manager's C interface used from C: start-up, shut-down, versions, errors, record
 * layouts, and a device of the test driver found, opened, used for one image request (its image
 * and info read) and closed, also against a second process. */
#define _GNU_SOURCE
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devhub/devhub.h"

/* Counts failed checks in this process only. A child starts again from 0 and passes its outcome
   back through its exit status. */
static int g_failures = 0;
/* Set by main before any role runs, so that runSecondProcess can start the program again with the
   same arguments. */
static char** g_argv = NULL;

/* Evaluates the condition once, so it can contain the call under test. A failure is counted and
   execution goes on, which is why pointers used afterwards get their own null test. The do/while
   form keeps it a single statement, usable as the body of an if or a for without braces. */
#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                       \
    }                                                                     \
  } while (0)

/* The calling thread's last error; returns its code and copies its text. */
static int lastError(char* text, size_t size) {
  /* Two calls are needed: the first passes no text buffer and only obtains the size, the second
     hands that size back with the buffer. Each use therefore adds two DMR_GetLastError calls to
     the totals in checkStatisticsFile. */
  int code = 0;
  size_t needed = 0;
  CHECK(DMR_GetLastError(&code, NULL, &needed) == 0);
  CHECK(needed >= 1 && needed <= size);
  CHECK(DMR_GetLastError(&code, text, &needed) == 0);
  return code;
}

static void checkErrorNames(void) {
  CHECK(strcmp(DMR_ErrorCodeToString(DMR_NO_ERROR), "DMR_NO_ERROR") == 0);
  CHECK(strcmp(DMR_ErrorCodeToString(DMR_NOT_INITIALIZED), "DMR_NOT_INITIALIZED") == 0);
  CHECK(strcmp(DMR_ErrorCodeToString(-2199), "DMR_LAST_VALID_ERROR_CODE") == 0);
  /* -2150 lies inside the range that ends at -2199 but has no name, so it gets the generic text. */
  CHECK(strcmp(DMR_ErrorCodeToString(-2150), "UNKNOWN ERROR CODE") == 0);
}

/* Needs a process in which no DMR_Init has succeeded yet, so runChecks calls it before
   checkInitAndClose. */
static void checkCloseWithoutInit(void) {
  char text[256];
  CHECK(DMR_Close() == DMR_NOT_INITIALIZED);
  CHECK(lastError(text, sizeof text) == DMR_NOT_INITIALIZED);
  CHECK(strcmp(text, "Device manager has not been initialised") == 0);
  CHECK(DMR_Init(NULL) == DMR_INVALID_PARAMETER);
  CHECK(lastError(text, sizeof text) == DMR_INVALID_PARAMETER);
  CHECK(strcmp(text, "Invalid value for 'pHDmr'(NULL)") == 0);
}

static void checkInitAndClose(void) {
  HDMR first = 0;
  HDMR second = 0;
  /* Query 1 is empty until initialisation; the same query gives a version further down. This also
     shows that the earlier DMR_Init(NULL) did not count as an initialisation. */
  CHECK(strcmp(DMR_GetVersion(1), "") == 0);
  CHECK(DMR_Init(&first) == DMR_NO_ERROR);
  CHECK(first != 0 && first != -1);
  CHECK(DMR_Init(&second) == DMR_NO_ERROR);
  /* Initialisation is counted: a second DMR_Init returns the same handle, and each successful one
     needs its own DMR_Close. Two closes succeed here and the third reports DMR_NOT_INITIALIZED. */
  CHECK(second == first);
  CHECK(strcmp(DMR_GetVersion(0), "3.0.3.3861") == 0);
  CHECK(strcmp(DMR_GetVersion(1), "1.0.0.0") == 0);
  CHECK(strcmp(DMR_GetVersion(7), "UNKNOWN QUERY(7)") == 0);
  CHECK(DMR_Close() == DMR_NO_ERROR);
  CHECK(DMR_Close() == DMR_NO_ERROR);
  CHECK(DMR_Close() == DMR_NOT_INITIALIZED);
}

static int runChild(char** argv);

/* Runs this program again as the second process in a role. */
static int runSecondProcess(const char* role) {
  /* The role travels in the environment, which the child inherits. The caller is itself in the
     "devices" role, so that value is put back once the child has ended. */
  setenv("ZO_DEVHUB_C_TEST_CHILD", role, 1);
  int result = runChild(g_argv);
  setenv("ZO_DEVHUB_C_TEST_CHILD", "devices", 1);
  return result;
}

static HDEV findDevice(const char* serial) {
  HDEV hDev = -1;
  /* The 0 selects the first match, counted from zero; '*' is the wildcard character, which the
     full serials passed here do not use. */
  CHECK(DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, '*') == DMR_NO_ERROR);
  return hDev;
}

static int32_t isInUse(HDEV hDev) {
  /* Starts at -1, which is neither of the expected answers 0 and 1, so a value that was never
     written cannot pass for one. */
  int32_t inUse = -1;
  size_t size = sizeof inUse;
  CHECK(DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size) == DMR_NO_ERROR);
  CHECK(size == sizeof inUse);
  return inUse;
}

/* The records cross the interface: the offsets of this build (pointers natural width). */
static void checkRecordLayouts(void) {
  /* Only ImageBuffer depends on the pointer width. With 8-byte pointers, vpData moves from 20 to
     24 for alignment, leaving 4 bytes of padding after iSize. RequestInfo has the same offsets for
     both widths. */
  const size_t pointer = sizeof(void*);
  CHECK(sizeof(ChannelData) == 8204 && offsetof(ChannelData, szChannelDesc) == 12);
  CHECK(offsetof(ImageBuffer, iSize) == 16);
  CHECK(offsetof(ImageBuffer, vpData) == (pointer == 8 ? 24 : 20));
  CHECK(offsetof(ImageBuffer, pChannels) == (pointer == 8 ? 40 : 28));
  CHECK(sizeof(ImageBuffer) == (pointer == 8 ? 48 : 32));
  CHECK(sizeof(RequestInfo) == 72);
  CHECK(offsetof(RequestInfo, transferDelay_us) == 16 && offsetof(RequestInfo, gain_dB) == 24);
  CHECK(offsetof(RequestInfo, timeStamp_us) == 32 && offsetof(RequestInfo, imageAverage) == 40);
  CHECK(offsetof(RequestInfo, videoChannel) == 48 && offsetof(RequestInfo, cameraOutputUsed) == 52);
  CHECK(offsetof(RequestInfo, lineCounter) == 56 && offsetof(RequestInfo, missingData_pc) == 64);
  CHECK(sizeof(RequestResult) == 8 && offsetof(RequestResult, state) == 4);
}

/* The finished request's image is the test driver's ramp (x + y in frame 0), and its info. */
static void checkFinishedRequest(HDRV hDrv, int requestNr) {
  ImageBuffer* buffer = NULL;
  RequestInfo info;
  /* Starts at -1 in both fields, so the result of 0 expected below must have been written by the
     call. */
  RequestResult result = {-1, -1};
  CHECK(DMR_GetImageRequestBuffer(hDrv, requestNr, &buffer) == DMR_NO_ERROR);
  if (buffer) {
    CHECK(buffer->iWidth == 16 && buffer->iHeight == 4 && buffer->pixelFormat == ibpfMono8);
    /* 16 x 4 pixels of 1 byte give the size of 64. */
    CHECK(buffer->iBytesPerPixel == 1 && buffer->iSize == 64 && buffer->iChannelCount == 1);
    CHECK(buffer->pChannels && strcmp(buffer->pChannels[0].szChannelDesc, "Mono8") == 0);
    const unsigned char* pixels = (const unsigned char*)buffer->vpData;
    CHECK(pixels != NULL);
    for (int y = 0; pixels && y < 4; ++y) {
      /* Rows follow each other without padding, so the last pixel (x = 15, y = 3) is at index 63
         and holds 18. */
      for (int x = 0; x < 16; ++x) CHECK(pixels[y * 16 + x] == (unsigned char)(x + y));
    }
    /* Takes the address of the pointer because it also sets it to null; the failing request for
       number 4 below relies on that when it expects null. */
    CHECK(DMR_ReleaseImageRequestBufferDesc(&buffer) == DMR_NO_ERROR);
    CHECK(buffer == NULL);
  }
  memset(&info, 0, sizeof info);
  CHECK(DMR_GetImageRequestInfoEx(hDrv, requestNr, &info, sizeof info, 0, 0) == DMR_NO_ERROR);
  CHECK(info.frameNr == 0 && info.frameID == 100 && info.exposeTime_us == 20000);
  CHECK(info.gain_dB == 1.5 && info.timeStamp_us == 5 && info.transferDelay_us == -1);
  CHECK(DMR_GetImageRequestResult(hDrv, requestNr, &result) == DMR_NO_ERROR);
  CHECK(result.result == 0 && result.state == 3);
  CHECK(DMR_GetImageRequestBuffer(hDrv, 4, &buffer) == DEV_INVALID_REQUEST_NUMBER);
  CHECK(buffer == NULL);
}

static void checkImageRequest(HDRV hDrv) {
  int used = -1;
  int finished = -1;
  int queued = -1;
  CHECK(DMR_AcquisitionStart(hDrv) == DMR_NO_ERROR);
  CHECK(DMR_ImageRequestSingle(hDrv, 0, &used) == DMR_NO_ERROR);
  CHECK(used == 0);
  /* The finished request is counted in the result queue until DMR_ImageRequestWaitFor takes it
     out. */
  CHECK(DMR_ImageRequestResultQueueElementCount(hDrv, 0, &queued) == DMR_NO_ERROR);
  CHECK(queued == 1);
  CHECK(DMR_ImageRequestWaitFor(hDrv, 1000, 0, &finished) == DMR_NO_ERROR);
  CHECK(finished == used);
  /* The only request has already been handed out, so this wait fails and leaves the number from
     the first wait in place. */
  CHECK(DMR_ImageRequestWaitFor(hDrv, 0, 0, &finished) == DEV_WAIT_FOR_REQUEST_FAILED);
  CHECK(finished == used);
  /* The image and info are read before the unlock. The request is unlocked exactly once; a
     repeated unlock is refused. */
  checkFinishedRequest(hDrv, finished);
  CHECK(DMR_ImageRequestUnlock(hDrv, finished) == DMR_NO_ERROR);
  CHECK(DMR_ImageRequestUnlock(hDrv, finished) == DEV_REQUEST_CANT_BE_UNLOCKED);
  CHECK(DMR_AcquisitionStop(hDrv) == DMR_NO_ERROR);
}

/* Expects the two devices that main lists in zoTestDriver_DEVICES, in that order: index 1 is
   C-TEST-2, with product ProdD and id 2. */
static void checkDevices(void) {
  HDMR hDmr = 0;
  unsigned int count = 0;
  DeviceInfoRecord info;
  HDRV hDrv = -1;
  HDRV other = -1;
  char text[256];
  CHECK(DMR_Init(&hDmr) == DMR_NO_ERROR);
  CHECK(DMR_GetDeviceCount(&count) == DMR_NO_ERROR);
  CHECK(count == 2);
  HDEV hDev = -1;
  CHECK(DMR_GetDevice(&hDev, dmdsmSerial, "C-TEST-*", 1, '*') == DMR_NO_ERROR);
  CHECK(hDev == findDevice("C-TEST-2"));
  CHECK(DMR_GetDeviceInfo(1, &info, sizeof info) == DMR_NO_ERROR);
  CHECK(strcmp(info.serial, "C-TEST-2") == 0 && strcmp(info.product, "ProdD") == 0 && info.deviceId == 2);
  CHECK(isInUse(hDev) == 0);
  CHECK(DMR_OpenDevice(hDev, &hDrv) == DMR_NO_ERROR);
  CHECK(DMR_GetDriverHandle(hDev, &other) == DMR_NO_ERROR);
  CHECK(other == hDrv);
  /* Opening a device twice is refused within one process too, with the same code that a second
     process gets. */
  CHECK(DMR_OpenDevice(hDev, &other) == DMR_DRV_ALREADY_IN_USE);
  CHECK(lastError(text, sizeof text) == DMR_DRV_ALREADY_IN_USE);
  CHECK(isInUse(hDev) == 1);
  /* Runs while this process still holds the device open; runSecondProcess returns only when the
     child has ended, so the device cannot be closed too early. */
  CHECK(runSecondProcess("second-in-use") == 0);
  checkImageRequest(hDrv);
  CHECK(DMR_CloseDevice(hDrv, hDev) == DMR_NO_ERROR);
  /* Closing makes the old driver handle invalid, while asking the device for its driver handle
     still succeeds and yields -1. */
  CHECK(DMR_ImageRequestSingle(hDrv, 0, NULL) == DMR_DEV_NOT_FOUND);
  CHECK(DMR_GetDriverHandle(hDev, &other) == DMR_NO_ERROR);
  CHECK(other == -1);
  CHECK(runSecondProcess("second-free") == 0);
  /* The second process has opened and closed the device by now, so its use must no longer show
     here. */
  CHECK(isInUse(hDev) == 0);
  CHECK(DMR_Close() == DMR_NO_ERROR);
}

/* The second process: sees the device in use (and cannot open it) or free (and opens it). */
static void checkFromSecondProcess(int expectInUse) {
  HDMR hDmr = 0;
  HDRV hDrv = -1;
  char text[256];
  CHECK(DMR_Init(&hDmr) == DMR_NO_ERROR);
  HDEV hDev = findDevice("C-TEST-2");
  CHECK(isInUse(hDev) == expectInUse);
  if (expectInUse) {
    CHECK(DMR_OpenDevice(hDev, &hDrv) == DMR_DRV_ALREADY_IN_USE);
    CHECK(lastError(text, sizeof text) == DMR_DRV_ALREADY_IN_USE);
    CHECK(strcmp(text, "Device ProdD(C-TEST-2) already opened by another process (mutex already "
                       "registered)") == 0);
  } else {
    CHECK(DMR_OpenDevice(hDev, &hDrv) == DMR_NO_ERROR);
    CHECK(DMR_CloseDevice(hDrv, hDev) == DMR_NO_ERROR);
  }
  CHECK(DMR_Close() == DMR_NO_ERROR);
}

static int runRole(const char* role) {
  if (strcmp(role, "devices") == 0) {
    checkDevices();
  } else if (strcmp(role, "second-in-use") == 0 || strcmp(role, "second-free") == 0) {
    checkFromSecondProcess(strcmp(role, "second-in-use") == 0);
  } else {
    /* A negated string literal is always false, so this check fails and prints the text as its
       condition. */
    CHECK(!"unknown role");
  }
  if (g_failures == 0) printf("%s: all checks passed\n", role);
  return g_failures == 0 ? 0 : 1;
}

static int runChecks(void) {
  checkRecordLayouts();
  checkErrorNames();
  checkCloseWithoutInit();
  checkInitAndClose();
  if (g_failures == 0) printf("all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}

/* Callback for nftw; a non-zero return from remove would end the walk. */
static int removeEntry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

static int runChild(char** argv) {
  pid_t child = fork();
  if (child == 0) {
    /* /proc/self/exe starts this same program whatever argv[0] or the working directory is. A new
       program image, not just a fork, is needed for the device manager to load again and read the
       changed environment. */
    execv("/proc/self/exe", argv);
    /* Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
       the parent. */
    _exit(127);
  }
  int status = 1;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  /* A child ended by a signal has no exit status and counts as a failure. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/* Each run starts the file afresh (no other process uses it) and appends its block at exit: one
 * line per export called, sorted. */
static void checkStatisticsFile(const char* directory) {
  /* The totals of runChecks, failed calls included: DMR_Close 1 + 3 = 4, DMR_Init 1 + 2 = 3,
     DMR_GetLastError 2 x 2 = 4. Adding or removing a call there means changing this text. */
  static const char expected[] =
      "DMR_Close: 4\nDMR_ErrorCodeToString: 4\nDMR_GetLastError: 4\nDMR_GetVersion: 4\nDMR_Init: 3\n";
  char path[512];
  char content[512] = "";
  snprintf(path, sizeof path, "%s/Logs/statistics.txt", directory);
  FILE* file = fopen(path, "r");
  CHECK(file != NULL);
  if (!file) return;
  size_t length = fread(content, 1, sizeof content - 1, file);
  content[length] = '\0';
  fclose(file);
  CHECK(strcmp(content, expected) == 0);
}

/* The device manager reads its data directory when it loads: run the checks in children that
 * start with a fresh temporary one. */
int main(int argc, char** argv) {
  (void)argc;
  g_argv = argv;
  const char* role = getenv("ZO_DEVHUB_C_TEST_CHILD");
  /* Without the variable this is the parent; "1" selects the basic checks, and other values name a
     role. */
  if (role && strcmp(role, "1") != 0) return runRole(role);
  if (role) return runChecks();
  char directory[] = "/tmp/devhub_c_test_XXXXXX";
  char logs[64];
  if (!mkdtemp(directory)) return 1;
  snprintf(logs, sizeof logs, "%s/Logs", directory);
  mkdir(logs, 0700);
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory, 1);
  setenv("ZO_DEVHUB_C_TEST_CHILD", "1", 1);
  unsetenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS");
  /* The second run finds the first one's file in place. Were it not started afresh, the content
     would hold two blocks and the comparison would fail. */
  for (int run = 0; run < 2 && g_failures == 0; ++run) {
    CHECK(runChild(argv) == 0);
    checkStatisticsFile(directory);
  }
  char ipc[64];
  snprintf(ipc, sizeof ipc, "%s/ipc", directory);
  /* Set before the devices child starts, so that it and the second processes it launches inherit
     the same directory. */
  setenv("ZO_PLATFORM_IPC_DIR", ipc, 1);
  setenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS", "zoTestDriver", 1);
  setenv("zoTestDriver_DEVICES", "C-TEST-1,FamC,ProdC,1;C-TEST-2,FamC,ProdD,2", 1);
  setenv("ZO_DEVHUB_C_TEST_CHILD", "devices", 1);
  if (g_failures == 0) CHECK(runChild(argv) == 0);
  /* FTW_DEPTH visits the contents before their directory, which remove needs to find empty;
     FTW_PHYS keeps the walk from following symbolic links. This runs after failed checks too. */
  nftw(directory, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  return g_failures == 0 ? 0 : 1;
}
