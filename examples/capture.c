/* A first program over the device manager's C interface: lists the devices, opens one, captures
 * images and saves them as PNG files. */
#define _POSIX_C_SOURCE 200809L
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "devhub/devhub.h"

#define PNG_FORMAT 13
#define WAIT_TIMEOUT_MS 5000
#define MAX_IMAGES 1000000L
#define PIXEL_FORMAT_PATH "ImageDestination/PixelFormat"

typedef struct Options {
  long count;
  const char* pixelFormat; /* NULL: keep the device's setting */
  const char* outDir;
  const char* serial; /* NULL: pick the virtual device, else the first one */
} Options;

/* Prints what failed, the code's name and the calling thread's last error text; returns 1. */
static int fail(const char* what, int code) {
  char text[1024] = "";
  int lastCode = 0;
  size_t size = sizeof text;
  if (DMR_GetLastError(&lastCode, text, &size) != DMR_NO_ERROR || lastCode != code) text[0] = '\0';
  fprintf(stderr, "capture: %s failed: %s (%d)%s%s\n", what, DMR_ErrorCodeToString(code), code,
          text[0] ? ": " : "", text);
  return 1;
}

static void usage(FILE* out) {
  fprintf(out, "usage: capture [-n N] [-f PIXELFORMAT] [-o OUTDIR] [--device SERIAL]\n"
               "  -n N              number of images to capture (default 10)\n"
               "  -f PIXELFORMAT    destination pixel format, e.g. Mono8 or RGB888Packed\n"
               "  -o OUTDIR         directory for the PNG files (default: .)\n"
               "  --device SERIAL   the device to open (default: the virtual device, else the first)\n");
}

static int parseCount(const char* text, long* count) {
  char* end = NULL;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > MAX_IMAGES) return -1;
  *count = value;
  return 0;
}

/* 0 on success, 2 for a usage error, -1 after --help. */
static int parseOptions(int argc, char** argv, Options* options) {
  options->count = 10;
  options->pixelFormat = NULL;
  options->outDir = ".";
  options->serial = NULL;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      usage(stdout);
      return -1;
    }
    const int known = strcmp(arg, "-n") == 0 || strcmp(arg, "-f") == 0 || strcmp(arg, "-o") == 0 ||
                      strcmp(arg, "--device") == 0;
    if (!known) {
      fprintf(stderr, "capture: unknown option '%s'\n", arg);
      usage(stderr);
      return 2;
    }
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      fprintf(stderr, "capture: option '%s' needs a value\n", arg);
      return 2;
    }
    const char* value = argv[++i];
    if (strcmp(arg, "-n") == 0 && parseCount(value, &options->count) != 0) {
      fprintf(stderr, "capture: -n needs a whole number from 1 to %ld, not '%s'\n", MAX_IMAGES, value);
      return 2;
    }
    if (strcmp(arg, "-f") == 0) options->pixelFormat = value;
    if (strcmp(arg, "-o") == 0) options->outDir = value;
    if (strcmp(arg, "--device") == 0) options->serial = value;
  }
  return 0;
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
  HLIST hBase = INVALID_ID;
  int code = DMR_FindList(hDrv, "Base", dmltSetting, 0, &hBase);
  if (code != 0) return fail("finding the setting 'Base'", code);
  HOBJ hProp = INVALID_ID;
  code = OBJ_GetHandle(hBase, PIXEL_FORMAT_PATH, &hProp);
  if (code != 0) return fail("finding the destination pixel format", code);
  if (hProp == INVALID_ID) {
    fprintf(stderr, "capture: this device has no destination pixel format (%s)\n", PIXEL_FORMAT_PATH);
    return 1;
  }
  code = OBJ_SetS(hProp, format, 0);
  char* end = NULL;
  const long number = strtol(format, &end, 10);
  if (code != 0 && end != format && *end == '\0') code = OBJ_SetI(hProp, (int)number, 0);
  if (code != 0) {
    char what[256];
    snprintf(what, sizeof what, "setting the destination pixel format to '%s'", format);
    return fail(what, code);
  }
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

/* Prints one line for the finished request and saves its image. */
static int reportAndSave(HDRV hDrv, int requestNr, long index, const char* outDir) {
  RequestResult result = {-1, -1};
  int code = DMR_GetImageRequestResult(hDrv, requestNr, &result);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestResult", code);
  if (result.result != 0) {
    fprintf(stderr, "capture: image %ld: the request finished with result %d\n", index, (int)result.result);
    return 1;
  }
  int width = 0, height = 0, size = 0, pixelFormat = -1;
  code = DMR_GetImageRequestBufferData(hDrv, requestNr, NULL, NULL, &height, &width, &size, &pixelFormat, NULL);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestBufferData", code);
  RequestInfo info;
  memset(&info, 0, sizeof info);
  code = DMR_GetImageRequestInfoEx(hDrv, requestNr, &info, sizeof info, 0, 0);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestInfoEx", code);
  char path[4200];
  snprintf(path, sizeof path, "%s/image_%06ld.png", outDir, index);
  printf("frame %d: %dx%d, %d bytes, %s, block %d, time stamp %d us -> %s\n", (int)info.frameNr, width, height, size,
         pixelFormatName(pixelFormat), (int)info.frameID, (int)info.timeStamp_us, path);
  code = DMR_ImageRequestSave(hDrv, requestNr, path, PNG_FORMAT);
  if (code != DMR_NO_ERROR) return fail("DMR_ImageRequestSave", code);
  return 0;
}

static void printProgress(long done, long count) {
  const long step = count / 10;
  if (count >= 50 && done % step == 0) {
    printf("progress: %ld of %ld images (%ld%%)\n", done, count, done * 100 / count);
  }
}

/* A driver without its own start and stop acquires as soon as requests are queued. */
static int acquisitionResult(int code) { return code == DMR_FEATURE_NOT_AVAILABLE ? DMR_NO_ERROR : code; }

static int captureImages(HDRV hDrv, const Options* options) {
  int code = acquisitionResult(DMR_AcquisitionStart(hDrv));
  if (code != DMR_NO_ERROR) return fail("DMR_AcquisitionStart", code);
  int status = 0;
  for (long i = 0; i < options->count && status == 0; ++i) {
    int requestNr = -1;
    code = DMR_ImageRequestSingle(hDrv, 0, NULL);
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestSingle", code);
      break;
    }
    code = DMR_ImageRequestWaitFor(hDrv, WAIT_TIMEOUT_MS, 0, &requestNr);
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestWaitFor", code);
      break;
    }
    status = reportAndSave(hDrv, requestNr, i, options->outDir);
    code = DMR_ImageRequestUnlock(hDrv, requestNr);
    if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_ImageRequestUnlock", code);
    if (status == 0) printProgress(i + 1, options->count);
  }
  code = acquisitionResult(DMR_AcquisitionStop(hDrv));
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_AcquisitionStop", code);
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
  int status = options->pixelFormat ? setPixelFormat(hDrv, options->pixelFormat) : 0;
  if (status == 0) status = captureImages(hDrv, options);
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
  if (status == 0) printf("saved %ld image(s) in %s\n", options.count, options.outDir);
  return status;
}
