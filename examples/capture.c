/* A first program over the device manager's C interface: lists the devices, opens one, captures
 * images and saves them as PNG files. */
#define _POSIX_C_SOURCE 200809L
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "common/example_options.h"
#include "common/example_settings.h"
#include "devhub/devhub.h"

#define PNG_FORMAT 13
#define WAIT_TIMEOUT_MS 5000
#define MAX_QUEUED_REQUESTS 16
#define MAX_IMAGES 1000000L
#define PIXEL_FORMAT_PATH "ImageDestination/PixelFormat"

typedef struct Options {
  long count;
  const char* pixelFormat; /* NULL: keep the device's setting */
  const char* outDir;
  const char* serial; /* NULL: pick the virtual device, else the first */
  ExampleSettings settings;
  int failOnLoss;
  long queue; /* requests kept queued */
} Options;

/* What the run saw, for the summary. */
typedef struct Tally {
  long complete;
  long lost;      /* gaps in the device's block ids */
  long results[14]; /* finished requests by result code; the last slot holds every other code */
  int lastBlock;  /* -1: none yet */
  int started;    /* the acquisition ran */
} Tally;

static int fail(const char* what, int code) { return exampleFail("capture", what, code); }

/* 0 to go on, 2 for a usage error, -1 after --help. */
static int parseOptions(int argc, char** argv, Options* options) {
  memset(options, 0, sizeof *options);
  options->count = 10;
  options->outDir = ".";
  options->queue = 1;
  const ExampleOption table[] = {
      {"-n", "N", "number of images to capture (default 10)", exokNumber, &options->count, 1, MAX_IMAGES, NULL},
      {"-f", "PIXELFORMAT", "destination pixel format, e.g. Mono8 or RGB888Packed", exokText, &options->pixelFormat,
       0, 0, NULL},
      {"-o", "OUTDIR", "directory for the PNG files (default: .)", exokText, &options->outDir, 0, 0, NULL},
      {"-q", "N", "requests kept queued, so images arrive while one is saved (default 1)", exokNumber,
       &options->queue, 1, MAX_QUEUED_REQUESTS, NULL},
      EXAMPLE_SETTING_OPTION(&options->settings),
      EXAMPLE_DEVICE_OPTION(&options->serial),
      {"--fail-on-loss", NULL, "exit with status 1 when an image was incomplete, lost or failed", exokFlag,
       &options->failOnLoss, 0, 0, NULL},
  };
  const ExampleProgram program = {"capture",
                                  "Captures images from one device, prints a line per image and saves each as a PNG "
                                  "file;\nit goes on over incomplete and lost images and sums them up at the end.",
                                  table, (int)(sizeof table / sizeof table[0])};
  return exampleParseOptions(&program, argc, argv);
}

/* Creates the directory and its missing parents. */
static int makeDirectories(const char* path) {
  char buffer[4096];
  if (strlen(path) >= sizeof buffer) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(buffer, path);
  for (char* p = buffer + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    if (mkdir(buffer, 0777) != 0 && errno != EEXIST) return -1;
    *p = '/';
  }
  if (mkdir(buffer, 0777) != 0 && errno != EEXIST) return -1;
  struct stat info;
  if (stat(buffer, &info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) errno = ENOTDIR;
  return S_ISDIR(info.st_mode) ? 0 : -1;
}

static int containsNoCase(const char* text, const char* word) {
  const size_t length = strlen(word);
  for (; *text; ++text) {
    size_t k = 0;
    while (k < length && text[k] && tolower((unsigned char)text[k]) == tolower((unsigned char)word[k])) ++k;
    if (k == length) return 1;
  }
  return 0;
}

static int isVirtualDevice(const DeviceInfoRecord* info) {
  const char* names[] = {info->family, info->product, info->deviceFamilyName, info->deviceModelName};
  for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
    if (containsNoCase(names[i], "virtual") || containsNoCase(names[i], "simcam")) return 1;
  }
  return 0;
}

/* Prints the device list and copies the serial of the device to open into serial: the one the
 * options name (DMR_GetDevice reports a serial that is not there), else the virtual device, else
 * the first. */
static int listDevices(const Options* options, char* serial, size_t serialSize) {
  unsigned int count = 0;
  int code = DMR_GetDeviceCount(&count);
  if (code != DMR_NO_ERROR) return fail("DMR_GetDeviceCount", code);
  printf("%u device(s):\n", count);
  if (options->serial) snprintf(serial, serialSize, "%s", options->serial);
  int chosenVirtual = 0;
  for (unsigned int i = 0; i < count; ++i) {
    DeviceInfoRecord info;
    if (DMR_GetDeviceInfo(i, &info, sizeof info) != DMR_NO_ERROR || info.serial[0] == '\0') continue;
    printf("  [%u] serial %s, family %s, product %s\n", i, info.serial, info.family, info.product);
    if (options->serial || chosenVirtual) continue;
    chosenVirtual = isVirtualDevice(&info);
    if (chosenVirtual || serial[0] == '\0') snprintf(serial, serialSize, "%s", info.serial);
  }
  if (serial[0] != '\0') return 0;
  fprintf(stderr, "capture: no device found: %s\n", DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND));
  return 1;
}

/* A wildcard character that does not occur in the serial, so the search matches it exactly. */
static char wildcardFor(const char* serial) {
  const char candidates[] = "*?#~|";
  for (const char* c = candidates; *c; ++c) {
    if (!strchr(serial, *c)) return *c;
  }
  return '\x7f';
}

/* Sets the destination pixel format by its name (or number) in the Base setting. */
static int setPixelFormat(HDRV hDrv, const char* format) {
  const int status = exampleSetProperty("capture", hDrv, PIXEL_FORMAT_PATH, format);
  if (status != 0) return status;
  printf("destination pixel format: %s\n", format);
  return 0;
}

/* Names of the image buffer pixel formats (TImageBufferPixelFormat), by value. */
static const char* const kPixelFormatNames[] = {
    "Raw", "Mono8", "Mono16", "RGBx888Packed",
    "YUV422Packed", "RGBx888Planar", "Mono10", "Mono12",
    "Mono14", "RGB888Packed", "YUV444Planar", "Mono32",
    "YUV422Planar", "RGB101010Packed", "RGB121212Packed", "RGB141414Packed",
    "RGB161616Packed", "YUV422_UYVYPacked", "Mono12Packed_V2", "",
    "YUV422_10Packed", "YUV422_UYVY_10Packed", "BGR888Packed", "BGR101010Packed_V2",
    "YUV444_UYVPacked", "YUV444_UYV_10Packed", "YUV444Packed", "YUV444_10Packed",
    "Mono12Packed_V1", "YUV411_UYYVYY_Packed", "RGB888Planar"
};

static const char* pixelFormatName(int format) {
  const int count = (int)(sizeof kPixelFormatNames / sizeof kPixelFormatNames[0]);
  return format >= 0 && format < count && kPixelFormatNames[format][0] ? kPixelFormatNames[format] : "unknown";
}

/* Request results (TRequestResult) by name, with what they mean. */
typedef struct ResultName {
  int code;
  const char* name;
  const char* meaning;
} ResultName;

static const ResultName kResults[] = {
    {0, "rrOK", "the image is complete"},
    {1, "rrTimeout", "no image arrived within the request's time-out"},
    {2, "rrError", "the driver reported an error for this request"},
    {3, "rrRequestAborted", "the request was taken back before an image filled it"},
    {4, "rrFrameIncomplete", "parts of the image did not arrive (lost packets or data)"},
    {5, "rrDeviceAccessLost", "the connection to the device was lost"},
    {6, "rrInconsistentBufferContent", "the image's data does not match its description"},
    {7, "rrFrameCorrupt", "the device reported the image as corrupt"},
    {(int)0x80000000u, "rrUnprocessibleRequest", "the driver could not process the request (internal error)"},
    {(int)0x80000001u, "rrNoBufferAvailable", "no capture buffer was free for the image"},
    {(int)0x80000002u, "rrNotEnoughMemory", "there was not enough memory for the image"},
    {(int)0x80000005u, "rrCameraNotSupported", "the camera is not supported by this driver"},
    {(int)0x80000007u, "rrDataAcquisitionNotSupported", "the device cannot acquire images"},
};
#define RESULT_SLOTS ((int)(sizeof kResults / sizeof kResults[0]))
_Static_assert(sizeof((Tally*)0)->results / sizeof(long) == sizeof kResults / sizeof kResults[0] + 1,
               "one count per known result and one for the others");

static const ResultName* resultName(int code) {
  static const ResultName other = {-1, "unknown", "a result this program does not know"};
  for (int i = 0; i < RESULT_SLOTS; ++i)
    if (kResults[i].code == code) return &kResults[i];
  return &other;
}

/* The whole 64-bit time stamp of the request's info list; the low 32 bits as a fall-back. */
static long long timeStampOf(HDRV hDrv, int requestNr, const RequestInfo* info) {
  char name[32];
  snprintf(name, sizeof name, "Entry %d", requestNr);
  HLIST hRequest = INVALID_ID;
  HOBJ hProp = INVALID_ID;
  int64_t value = 0;
  if (DMR_FindList(hDrv, name, dmltRequest, 0, &hRequest) == DMR_NO_ERROR &&
      OBJ_GetHandle(hRequest, "Info/TimeStamp_us", &hProp) == DMR_NO_ERROR && hProp != INVALID_ID &&
      OBJ_GetI64(hProp, &value, 0) == DMR_NO_ERROR)
    return (long long)value;
  return (long long)(uint32_t)info->timeStamp_us;
}

/* Counts the block ids the device skipped since the last image. */
static void countLost(Tally* tally, int block) {
  if (block < 0) return;
  if (tally->lastBlock >= 0 && block > tally->lastBlock + 1) {
    const long gap = block - tally->lastBlock - 1;
    tally->lost += gap;
    printf("lost: %ld image(s) between blocks %d and %d never arrived\n", gap, tally->lastBlock, block);
  }
  tally->lastBlock = block;
}

/* Prints one line for the finished request and saves a complete image; counts what it was. */
static int reportAndSave(HDRV hDrv, int requestNr, long index, const char* outDir, Tally* tally) {
  RequestResult result = {-1, -1};
  int code = DMR_GetImageRequestResult(hDrv, requestNr, &result);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestResult", code);
  RequestInfo info;
  memset(&info, 0, sizeof info);
  code = DMR_GetImageRequestInfoEx(hDrv, requestNr, &info, sizeof info, 0, 0);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestInfoEx", code);
  const ResultName* named = resultName(result.result);
  int slot = (int)(named - kResults);
  if (slot < 0 || slot >= RESULT_SLOTS) slot = RESULT_SLOTS;
  ++tally->results[slot];
  countLost(tally, info.frameID);
  if (result.result != 0) {
    printf("frame %d: block %d, result %d %s: %s\n", (int)info.frameNr, (int)info.frameID, (int)result.result,
           named->name, named->meaning);
    return 0;
  }
  int width = 0, height = 0, size = 0, pixelFormat = -1;
  code = DMR_GetImageRequestBufferData(hDrv, requestNr, NULL, NULL, &height, &width, &size, &pixelFormat, NULL);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestBufferData", code);
  char path[4200];
  snprintf(path, sizeof path, "%s/image_%06ld.png", outDir, index);
  printf("frame %d: %dx%d, %d bytes, %s, block %d, time stamp %lld us -> %s\n", (int)info.frameNr, width, height,
         size, pixelFormatName(pixelFormat), (int)info.frameID, timeStampOf(hDrv, requestNr, &info), path);
  code = DMR_ImageRequestSave(hDrv, requestNr, path, PNG_FORMAT);
  if (code != DMR_NO_ERROR) return fail("DMR_ImageRequestSave", code);
  ++tally->complete;
  return 0;
}

static void printProgress(long done, long count) {
  const long step = count / 10;
  if (count >= 50 && done % step == 0) {
    printf("progress: %ld of %ld images (%ld%%)\n", done, count, done * 100 / count);
  }
}

/* The summary line, then one line per result code other than rrOK that occurred. */
static void printSummary(const Tally* tally, long requested, const char* outDir) {
  long failed = 0;
  for (int i = 1; i <= RESULT_SLOTS; ++i) failed += tally->results[i];
  printf("summary: %ld of %ld image(s) complete, %ld incomplete or failed, %ld lost; saved in %s\n",
         tally->complete, requested, failed, tally->lost, outDir);
  for (int i = 1; i <= RESULT_SLOTS; ++i) {
    if (tally->results[i] == 0) continue;
    if (i < RESULT_SLOTS)
      printf("  result %d %s (%s): %ld\n", kResults[i].code, kResults[i].name, kResults[i].meaning, tally->results[i]);
    else
      printf("  other results: %ld\n", tally->results[i]);
  }
}

/* A driver without its own start and stop acquires as soon as requests are queued. */
static int acquisitionResult(int code) { return code == DMR_FEATURE_NOT_AVAILABLE ? DMR_NO_ERROR : code; }

/* Queues one more request; 1 when the driver has none free (it is not an error then). */
static int queueRequest(HDRV hDrv, long queued) {
  const int code = DMR_ImageRequestSingle(hDrv, 0, NULL);
  if (code == DMR_NO_ERROR) return 0;
  if (queued > 0 && code == DEV_NO_FREE_REQUEST_AVAILABLE) return 1;
  return -fail("DMR_ImageRequestSingle", code);
}

/* Keeps up to -q requests queued, so that images keep arriving while one is saved. */
static int captureImages(HDRV hDrv, const Options* options, Tally* tally) {
  int code = acquisitionResult(DMR_AcquisitionStart(hDrv));
  if (code != DMR_NO_ERROR) return fail("DMR_AcquisitionStart", code);
  tally->started = 1;
  int status = 0;
  long queued = 0, finished = 0;
  while (status == 0 && queued < options->count && queued < options->queue) {
    const int result = queueRequest(hDrv, queued);
    if (result < 0) status = 1;
    if (result != 0) break;
    ++queued;
  }
  while (status == 0 && finished < options->count) {
    int requestNr = -1;
    code = DMR_ImageRequestWaitFor(hDrv, WAIT_TIMEOUT_MS, 0, &requestNr);
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestWaitFor", code);
      break;
    }
    status = reportAndSave(hDrv, requestNr, finished, options->outDir, tally);
    code = DMR_ImageRequestUnlock(hDrv, requestNr);
    if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_ImageRequestUnlock", code);
    ++finished;
    if (status == 0) printProgress(finished, options->count);
    if (status == 0 && queued < options->count) {
      const int result = queueRequest(hDrv, queued);
      if (result < 0) status = 1;
      if (result == 0) ++queued;
    }
    if (status == 0 && queued == finished && finished < options->count)
      status = fail("DMR_ImageRequestSingle", DEV_NO_FREE_REQUEST_AVAILABLE);
  }
  code = acquisitionResult(DMR_AcquisitionStop(hDrv));
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_AcquisitionStop", code);
  if (queued > finished) DMR_ImageRequestReset(hDrv, 0, 0);
  return status;
}

/* Opens the device, sets it up, captures and closes it again. */
static int runDevice(const char* serial, const Options* options) {
  HDEV hDev = -1;
  HDRV hDrv = -1;
  int code = DMR_GetDevice(&hDev, dmdsmSerial, serial, 0, wildcardFor(serial));
  if (code != DMR_NO_ERROR) {
    char what[320];
    snprintf(what, sizeof what, "finding the device with serial '%s'", serial);
    return fail(what, code);
  }
  code = DMR_OpenDevice(hDev, &hDrv);
  if (code != DMR_NO_ERROR) return fail("DMR_OpenDevice", code);
  printf("opened device %s\n", serial);
  int status = exampleApplySettings("capture", hDrv, &options->settings);
  if (status == 0 && options->pixelFormat) status = setPixelFormat(hDrv, options->pixelFormat);
  Tally tally;
  memset(&tally, 0, sizeof tally);
  tally.lastBlock = -1;
  if (status == 0) status = captureImages(hDrv, options, &tally);
  if (status == 0 || tally.started) printSummary(&tally, options->count, options->outDir);
  if (status == 0 && tally.complete == 0) {
    fprintf(stderr, "capture: no complete image arrived\n");
    status = 1;
  }
  if (status == 0 && options->failOnLoss && (tally.complete < options->count || tally.lost > 0)) {
    fprintf(stderr, "capture: images were incomplete, failed or lost (--fail-on-loss)\n");
    status = 1;
  }
  code = DMR_CloseDevice(hDrv, hDev);
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_CloseDevice", code);
  return status;
}

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (makeDirectories(options.outDir) != 0) {
    fprintf(stderr, "capture: cannot create the output directory '%s': %s\n", options.outDir, strerror(errno));
    return 1;
  }
  HDMR hDmr = 0;
  int code = DMR_Init(&hDmr);
  if (code != DMR_NO_ERROR) return fail("DMR_Init", code);
  char serial[256] = "";
  int status = listDevices(&options, serial, sizeof serial);
  if (status == 0) status = runDevice(serial, &options);
  code = DMR_Close();
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_Close", code);
  return status;
}
