/* A first program over the device manager's C interface: lists the devices, opens one, captures
 * images and saves them as PNG files. */
#define _GNU_SOURCE /* renameat2 */
#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/example_options.h"
#include "common/example_settings.h"
#include "devhub/devhub.h"

#define PNG_FORMAT 13
#define WAIT_TIMEOUT_MS 5000
#define WAIT_SLICE_MS 100 /* a wait is cut into slices, so that Ctrl+C ends it soon */
#define RETURN_WAIT_MS 10000 /* how long a device that went away is given to come back */
#define RETURN_POLL_MS 500
#define REMOVAL_WAIT_MS 1000 /* the requests of a device that went away come back within this, each */
#define DEFAULT_QUEUED_REQUESTS 8
#define MAX_QUEUED_REQUESTS 256
#define RESEND_CONTROL "Camera/GenTL/DataStreams/Stream0/zoStreamResendControl/"
#define RESEND_PATH RESEND_CONTROL "zoResendActive"
#define STREAM_TECHNOLOGY_PATH "Camera/GenTL/DataStreams/Stream0/StreamInformation/zoStreamDriverTechnology"
#define PAYLOAD_SIZE_PATH "Camera/GenICam/TransportLayerControl/PayloadSize"
/* The most a GigE Vision socket stream asks for its read buffer: a system limit of this much lets it
 * have all of it. */
#define LARGEST_READ_BUFFER 33554432LL
#define MAX_IMAGES 1000000L
#define PIXEL_FORMAT_PATH "ImageDestination/PixelFormat"

typedef struct Options {
  long count;              /* 0: until Ctrl+C */
  const char* pixelFormat; /* NULL: keep the device's setting */
  const char* outDir;      /* NULL: a new folder of this run, unless nothing is saved */
  long saveEvery;          /* saves every n-th complete image; 0: none */
  int noSave;
  const char* serial; /* NULL: pick the virtual device, else the first */
  ExampleSettings settings;
  int failOnLoss;
  long queue; /* requests kept queued; 0: as many as the device keeps, at least DEFAULT_QUEUED_REQUESTS */
  long firstIndex; /* number of the first image file: after those an earlier run left in -o */
} Options;

/* What the run saw, for the summary. */
typedef struct Tally {
  long complete;
  long lost;      /* gaps in the device's block ids */
  long results[14]; /* finished requests by result code; the last slot holds every other code */
  int lastBlock;  /* -1: none yet */
  int started;    /* the acquisition ran */
  long saved;
  long notSaved;  /* saves that failed: said on stderr, and the exit status is 1 */
  long nextFile;  /* the lowest file number this run has not passed; a number another run took is skipped */
  /* the rate: the first and the last complete image by the device's and the host's clock */
  long timed;     /* complete images with a time stamp */
  long long firstStamp_us, lastStamp_us;
  double firstHost_s, lastHost_s;
  const char* ended; /* why the run ended before its count, NULL when it did not */
  int pending;       /* requests are still queued */
  int deviceGone;    /* the device stopped sending or went away: closing it takes its requests back */
  int removal;       /* a request came back "Device access lost" */
  int corrupt;       /* a request came back "Frame corrupt", which a device being unplugged also gives */
  long removals;     /* times the device went away */
  long takenBack;    /* requests queued when it went away that never came back: taken back unfinished */
  long long imageBytes; /* of the largest complete image */
} Tally;

static const char* programName(void) { return exampleProgramName("zo-capture"); }

static int fail(const char* what, int code) { return exampleFail(programName(), what, code); }

static volatile sig_atomic_t g_interrupted = 0;

static void onInterrupt(int signalNumber) {
  (void)signalNumber;
  g_interrupted = 1;
}

/* The first Ctrl+C ends the run with its summary; the handler is reset, so a second one ends the program. */
static void catchInterrupt(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onInterrupt;
  action.sa_flags = (int)SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
}

static double hostSeconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* 0 to go on, 2 for a usage error, -1 after --help. */
static int parseOptions(int argc, char** argv, Options* options) {
  memset(options, 0, sizeof *options);
  options->count = 10;
  options->saveEvery = 1;
  const ExampleOption table[] = {
      {"-n", "N", "number of images to capture (default 10; 0: until Ctrl+C)", exokNumber, &options->count, 0,
       MAX_IMAGES, NULL},
      {"-f", "PIXELFORMAT", "destination pixel format, e.g. Mono8 or RGB888Packed", exokText, &options->pixelFormat,
       0, 0, NULL},
      {"-o", "OUTDIR", "directory for the PNG files (default: a new folder capture-DATE-TIME here)", exokText,
       &options->outDir, 0, 0, NULL},
      {"--save-every", "N", "saves every N-th complete image (default 1: each)", exokNumber, &options->saveEvery, 1,
       MAX_IMAGES, NULL},
      {"--no-save", NULL, "saves no image: acquires and counts only", exokFlag, &options->noSave, 0, 0, NULL},
      {"-q", "N", "requests kept queued, so images arrive while one is saved (default: the device's RequestCount, at least 8)", exokNumber,
       &options->queue, 1, MAX_QUEUED_REQUESTS, NULL},
      EXAMPLE_SETTING_OPTION(&options->settings),
      EXAMPLE_DEVICE_OPTION(&options->serial),
      {"--fail-on-loss", NULL, "exit with status 1 when an image was incomplete, lost or failed", exokFlag,
       &options->failOnLoss, 0, 0, NULL},
  };
  const ExampleProgram program = {"zo-capture",
                                  "Captures images from one device, prints a line per image and saves each as a PNG "
                                  "file;\nit goes on over incomplete and lost images and sums them up at the end "
                                  "(Ctrl+C too).",
                                  table, (int)(sizeof table / sizeof table[0])};
  const int status = exampleParseOptions(&program, argc, argv);
  if (options->noSave) options->saveEvery = 0;
  return status;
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

/* A new folder "capture-DATE-TIME" (with "-2", "-3", ... when that exists) in the current directory. */
static int makeRunDirectory(char* path, size_t size) {
  const time_t now = time(NULL);
  struct tm local;
  char stamp[32];
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 1; n < 1000; ++n) {
    if (n == 1)
      snprintf(path, size, "capture-%s", stamp);
    else
      snprintf(path, size, "capture-%s-%d", stamp, n);
    if (mkdir(path, 0777) == 0) return 0;
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

/* The number after the last "image_NNNNNN.png" an earlier run left in the folder; 0 when it holds none. */
static long nextImageIndex(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return 0;
  long next = 0;
  for (struct dirent* entry; (entry = readdir(dir)) != NULL;) {
    long index = -1;
    char tail[8] = "";
    if (sscanf(entry->d_name, "image_%ld.%7s", &index, tail) == 2 && strcmp(tail, "png") == 0 && index >= next)
      next = index + 1;
  }
  closedir(dir);
  return next;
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

/* A wildcard character that does not occur in the serial, so the search matches it exactly. */
static char wildcardFor(const char* serial) {
  const char candidates[] = "*?#~|";
  for (const char* c = candidates; *c; ++c) {
    if (!strchr(serial, *c)) return *c;
  }
  return '\x7f';
}

/* The device families each driver library of the kit serves. */
static const char* familiesOf(const char* library) {
  static const struct {
    const char* library;
    const char* families;
  } kFamilies[] = {
      {"simcam", "virtual devices"},
      {"producerlink", "GigE Vision, USB3 Vision and PCIe cameras through GenTL producers"},
      {"usbcamdrv", "USB2 cameras"},
  };
  for (size_t i = 0; i < sizeof kFamilies / sizeof kFamilies[0]; ++i)
    if (strcmp(kFamilies[i].library, library) == 0) return kFamilies[i].families;
  return NULL;
}

/* The object named name among first and its later siblings, or INVALID_ID. */
static HOBJ siblingNamed(HOBJ first, const char* name) {
  for (HOBJ object = first; object != INVALID_ID;) {
    char text[256] = "";
    if (OBJ_GetName(object, text, sizeof text) == DMR_NO_ERROR && strcmp(text, name) == 0) return object;
    HOBJ next = INVALID_ID;
    if (OBJ_GetNextSibling(object, &next) != DMR_NO_ERROR) return INVALID_ID;
    object = next;
  }
  return INVALID_ID;
}

/* The child of list named name, or INVALID_ID. */
static HOBJ childNamed(HOBJ list, const char* name) {
  HOBJ child = INVALID_ID;
  if (OBJ_GetFirstChild(list, &child) != DMR_NO_ERROR) return INVALID_ID;
  return siblingNamed(child, name);
}

/* The sibling of the device list named name ("Drivers"), or INVALID_ID. */
static HOBJ topLevelList(HDMR hDmr, const char* name) {
  HOBJ first = INVALID_ID;
  if (OBJ_GetFirstSibling(hDmr, &first) != DMR_NO_ERROR) return INVALID_ID;
  return siblingNamed(first, name);
}

/* Text of the property at path below list; "" when there is none. */
static void textAt(HOBJ list, const char* path, char* text, size_t size) {
  HOBJ property = INVALID_ID;
  text[0] = '\0';
  if (OBJ_GetHandle(list, path, &property) != DMR_NO_ERROR || property == INVALID_ID ||
      OBJ_GetS(property, text, size, 0) != DMR_NO_ERROR)
    text[0] = '\0';
}

/* "lo (127.0.0.1), eth0 (192.168.1.5)": the machine's IPv4 interfaces that are up. */
static void machineInterfaces(char* text, size_t size) {
  struct ifaddrs* list = NULL;
  text[0] = '\0';
  if (getifaddrs(&list) != 0) return;
  for (const struct ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET) continue;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &((const struct sockaddr_in*)(const void*)item->ifa_addr)->sin_addr, address, sizeof address);
    const size_t used = strlen(text);
    snprintf(text + used, size - used, "%s%s (%s)", used ? ", " : "", item->ifa_name, address);
  }
  freeifaddrs(list);
}

/* One GenTL producer's list (its System and Interfaces): the file it was loaded from and its interfaces.
 * noDevices: the driver library found no device, so that no GigE Vision camera answered the discovery on
 * the producer's GigE Vision interfaces, which are then named. */
static void printProducer(HOBJ producer, int noDevices, FILE* out) {
  char path[1024];
  textAt(producer, "System/SystemInformation/TLPath", path, sizeof path);
  /* A producer whose description has no TLPath: its list names its file. */
  if (path[0] == '\0' && OBJ_GetContentDesc(producer, path, sizeof path) != DMR_NO_ERROR) path[0] = '\0';
  if (path[0] == '\0') return;
  fprintf(out, "      GenTL producer %s; interfaces: ", path);
  int printed = 0;
  char gigE[1024] = "";
  /* The interfaces' lists: in "Interfaces", or in "System" where the producer's description puts them there. */
  const char* const parents[] = {"Interfaces", "System"};
  for (size_t p = 0; p < sizeof parents / sizeof parents[0]; ++p) {
    const HOBJ interfaces = childNamed(producer, parents[p]);
    HOBJ item = INVALID_ID;
    if (interfaces == INVALID_ID || OBJ_GetFirstChild(interfaces, &item) != DMR_NO_ERROR) item = INVALID_ID;
    while (item != INVALID_ID) {
      char name[256];
      textAt(item, "InterfaceInformation/InterfaceDisplayName", name, sizeof name);
      if (name[0] == '\0') textAt(item, "InterfaceInformation/InterfaceID", name, sizeof name);
      if (name[0]) fprintf(out, "%s%s", printed++ ? ", " : "", name);
      char type[64];
      textAt(item, "InterfaceInformation/InterfaceType", type, sizeof type);
      if (name[0] && strcmp(type, "GEV") == 0 && strlen(gigE) + strlen(name) + 3 < sizeof gigE)
        snprintf(gigE + strlen(gigE), sizeof gigE - strlen(gigE), "%s%s", gigE[0] ? ", " : "", name);
      HOBJ next = INVALID_ID;
      if (OBJ_GetNextSibling(item, &next) != DMR_NO_ERROR) break;
      item = next;
    }
  }
  fprintf(out, "%s\n", printed ? "" : "none");
  /* The kit's producer offers a network interface only once a camera answered there: without one, the
   * discovery went over every IPv4 interface of the machine. */
  const size_t length = strlen(path);
  if (noDevices && !gigE[0] && length >= 16 && strcmp(path + length - 16, "camtransport.cti") == 0)
    machineInterfaces(gigE, sizeof gigE);
  if (noDevices && gigE[0])
    fprintf(out, "      no GigE Vision camera answered the discovery on the interfaces %s\n", gigE);
}

/* Each text of producerlink's string list name, after prefix: the producer files it found but could not
 * load ("ProducersNotLoaded", each with its reason), and what kept its search from cameras ("SearchNotes":
 * a driver not installed, a folder it could not read). */
static void printTexts(HOBJ library, const char* name, const char* prefix, FILE* out) {
  const HOBJ list = childNamed(library, name);
  unsigned int count = 0;
  if (list == INVALID_ID || OBJ_GetValCount(list, &count) != DMR_NO_ERROR) return;
  for (unsigned int i = 0; i < count; ++i) {
    char text[2048] = "";
    if (OBJ_GetS(list, text, sizeof text, (int)i) == DMR_NO_ERROR && text[0]) fprintf(out, "      %s%s\n", prefix, text);
  }
}

/* The producers producerlink loaded: the kit's transport producer in "GenTL", others in "GenTL/Producers". */
static void printProducers(HOBJ library, int noDevices, FILE* out) {
  printTexts(library, "ProducersNotLoaded", "GenTL producer that could not be loaded: ", out);
  printTexts(library, "SearchNotes", "", out);
  const HOBJ genTL = childNamed(library, "GenTL");
  if (genTL == INVALID_ID) {
    fprintf(out, "      no GenTL producer was loaded\n");
    return;
  }
  printProducer(genTL, noDevices, out);
  const HOBJ others = childNamed(genTL, "Producers");
  HOBJ producer = INVALID_ID;
  if (others == INVALID_ID || OBJ_GetFirstChild(others, &producer) != DMR_NO_ERROR) producer = INVALID_ID;
  while (producer != INVALID_ID) {
    printProducer(producer, noDevices, out);
    HOBJ next = INVALID_ID;
    if (OBJ_GetNextSibling(producer, &next) != DMR_NO_ERROR) break;
    producer = next;
  }
}

/* Says where the device manager looked, with what each driver library found, which devices can be
 * opened and which of the kit's environment variables are set: every "no camera" looks alike
 * otherwise. */
static void describeSearch(HDMR hDmr, FILE* out) {
  fprintf(out, "  searched (driver library: device families, where it was loaded from, what it found):\n");
  const HOBJ drivers = topLevelList(hDmr, "Drivers");
  HOBJ library = INVALID_ID;
  if (drivers == INVALID_ID || OBJ_GetFirstChild(drivers, &library) != DMR_NO_ERROR) library = INVALID_ID;
  if (library == INVALID_ID) fprintf(out, "    no driver library\n");
  for (; library != INVALID_ID;) {
    char name[256] = "", text[1024] = "";
    OBJ_GetName(library, name, sizeof name);
    const char* families = familiesOf(name);
    fprintf(out, "    %s%s%s: ", name, families ? ", " : "", families ? families : "");
    const HOBJ path = childNamed(library, "FullPath");
    if (path == INVALID_ID) {
      OBJ_GetContentDesc(library, text, sizeof text);
      if (strstr(text, "is not installed")) {
        fprintf(out, "not installed\n");
      } else {
        fprintf(out, "not used: %s\n", text[0] ? text : "it could not be loaded");
      }
    } else {
      OBJ_GetS(path, text, sizeof text, 0);
      fprintf(out, "%s; devices: ", text);
      const HOBJ devices = childNamed(library, "Devices");
      HOBJ device = INVALID_ID;
      int printed = 0;
      if (devices == INVALID_ID || OBJ_GetFirstChild(devices, &device) != DMR_NO_ERROR) device = INVALID_ID;
      while (device != INVALID_ID) {
        char serial[256] = "";
        if (OBJ_GetS(device, serial, sizeof serial, 0) == DMR_NO_ERROR)
          fprintf(out, "%s%s", printed++ ? ", " : "", serial);
        HOBJ next = INVALID_ID;
        if (OBJ_GetNextSibling(device, &next) != DMR_NO_ERROR) break;
        device = next;
      }
      fprintf(out, "%s\n", printed ? "" : "none");
      if (strcmp(name, "producerlink") == 0) printProducers(library, printed == 0, out);
    }
    HOBJ next = INVALID_ID;
    if (OBJ_GetNextSibling(library, &next) != DMR_NO_ERROR) break;
    library = next;
  }
  unsigned int count = 0;
  int printed = 0;
  fprintf(out, "  devices that can be opened: ");
  if (DMR_GetDeviceCount(&count) == DMR_NO_ERROR) {
    for (unsigned int i = 0; i < count; ++i) {
      DeviceInfoRecord info;
      HDEV hDev = INVALID_ID;
      int inUse = 0;
      size_t size = sizeof inUse;
      if (DMR_GetDeviceInfo(i, &info, sizeof info) != DMR_NO_ERROR || info.serial[0] == '\0') continue;
      if (DMR_GetDevice(&hDev, dmdsmSerial, info.serial, 0, wildcardFor(info.serial)) == DMR_NO_ERROR)
        DMR_GetDeviceInfoEx(hDev, dmditDeviceIsInUse, &inUse, &size);
      fprintf(out, "%s%s%s", printed++ ? ", " : "", info.serial, inUse ? " (in use)" : "");
    }
  }
  fprintf(out, "%s\n", printed ? "" : "none");
  extern char** environ;
  printed = 0;
  for (char** variable = environ; variable && *variable; ++variable) {
    if (strncmp(*variable, "ZO_", 3) != 0 && strncmp(*variable, "ZOORVANT_", 9) != 0 &&
        strncmp(*variable, "GENICAM_GENTL", 13) != 0)
      continue;
    fprintf(out, "%s%s", printed++ ? " " : "  environment: ", *variable);
  }
  fprintf(out, "%s", printed ? " (a value a library did not understand is named above)\n" : "");
}

/* Prints the device list and copies the serial of the device to open into serial: the one the
 * options name (a wrong one is a wrong value: 2), else the virtual device, else the first. */
static int listDevices(HDMR hDmr, const Options* options, char* serial, size_t serialSize) {
  unsigned int count = 0;
  int code = DMR_GetDeviceCount(&count);
  if (code != DMR_NO_ERROR) return fail("DMR_GetDeviceCount", code);
  printf("%u device(s):\n", count);
  int chosenVirtual = 0, found = 0;
  char otherCase[sizeof(((DeviceInfoRecord*)0)->serial)] = ""; /* the serial asked for, written otherwise */
  for (unsigned int i = 0; i < count; ++i) {
    DeviceInfoRecord info;
    if (DMR_GetDeviceInfo(i, &info, sizeof info) != DMR_NO_ERROR || info.serial[0] == '\0') continue;
    printf("  [%u] serial %s, family %s, product %s\n", i, info.serial, info.family, info.product);
    if (options->serial) {
      found = found || strcmp(info.serial, options->serial) == 0;
      if (strcasecmp(info.serial, options->serial) == 0) snprintf(otherCase, sizeof otherCase, "%s", info.serial);
      continue;
    }
    if (chosenVirtual) continue;
    chosenVirtual = isVirtualDevice(&info);
    if (chosenVirtual || serial[0] == '\0') snprintf(serial, serialSize, "%s", info.serial);
  }
  if (options->serial && found) {
    snprintf(serial, serialSize, "%s", options->serial);
    return 0;
  }
  if (!options->serial && serial[0] != '\0') return 0;
  fflush(stdout);
  if (options->serial && otherCase[0])
    fprintf(stderr,
            "%s: no device with the serial '%s' was found: %s (%d); serials are compared case by case: %s is "
            "there (--device %s)\n",
            programName(), options->serial, DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND), DMR_DEV_NOT_FOUND, otherCase,
            otherCase);
  else if (options->serial)
    fprintf(stderr, "%s: no device with the serial '%s' was found: %s (%d)\n", programName(), options->serial,
            DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND), DMR_DEV_NOT_FOUND);
  else
    fprintf(stderr, "%s: no device found: %s (%d)\n", programName(), DMR_ErrorCodeToString(DMR_DEV_NOT_FOUND),
            DMR_DEV_NOT_FOUND);
  describeSearch(hDmr, stderr);
  return options->serial ? 2 : 1;
}

/* Sets the destination pixel format by its name (or number) in the Base setting. */
static int setPixelFormat(HDRV hDrv, const char* format) {
  const int status = exampleSetProperty(programName(), hDrv, PIXEL_FORMAT_PATH, format);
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

/* Gives the whole file at temp the name image_NNNNNN.png in outDir with the first number from
 * *number on that no file has: the name is created by the rename itself, so that an image of another run
 * (at once, into the same folder) is never replaced. path receives the name; -1 with errno otherwise. */
static int claimImageName(const char* temp, const char* outDir, long* number, char* path, size_t size) {
  for (;; ++*number) {
    snprintf(path, size, "%s/image_%06ld.png", outDir, *number);
    int result = renameat2(AT_FDCWD, temp, AT_FDCWD, path, RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      /* A file system without that rename: a hard link is created as exclusively. */
      result = link(temp, path);
      if (result == 0) unlink(temp);
    }
    if (result == 0) {
      ++*number;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
}

#define NAME_NOT_GIVEN 1 /* saveImage: the whole file could not take its name (errno says why) */

/* Saves the request's image as the next free image_NNNNNN.png of outDir, from number on: into a file
 * of this run first, which takes its name once whole. 0, the device manager's code (its last error says
 * why) or NAME_NOT_GIVEN. */
static int saveImage(HDRV hDrv, int requestNr, const char* outDir, long* number, char* path, size_t size) {
  static unsigned long saves = 0;
  char temp[4200];
  snprintf(temp, sizeof temp, "%s/image_%06ld.png.part-%ld-%lu", outDir, *number, (long)getpid(), saves++);
  snprintf(path, size, "%s/image_%06ld.png", outDir, *number);
  const int code = DMR_ImageRequestSave(hDrv, requestNr, temp, PNG_FORMAT);
  if (code != DMR_NO_ERROR) return code;
  if (claimImageName(temp, outDir, number, path, size) == 0) return DMR_NO_ERROR;
  const int error = errno;
  unlink(temp);
  errno = error;
  return NAME_NOT_GIVEN;
}

/* Prints one line for the finished request and saves a complete image when its turn has come; counts
 * what it was. */
static int reportAndSave(HDRV hDrv, int requestNr, const Options* options, const char* outDir, Tally* tally) {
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
  /* Only a complete or incomplete image carries its block id; a cut-off one may say 0. */
  if (result.result == 0 || result.result == 4) countLost(tally, info.frameID);
  if (result.result != 0) {
    printf("frame %d: block %d, result %d %s: %s\n", (int)info.frameNr, (int)info.frameID, (int)result.result,
           named->name, named->meaning);
    if (result.result == 5) tally->removal = 1;
    if (result.result == 7) tally->corrupt = 1;
    return 0;
  }
  int width = 0, height = 0, size = 0, pixelFormat = -1;
  code = DMR_GetImageRequestBufferData(hDrv, requestNr, NULL, NULL, &height, &width, &size, &pixelFormat, NULL);
  if (code != DMR_NO_ERROR) return fail("DMR_GetImageRequestBufferData", code);
  const long long stamp = timeStampOf(hDrv, requestNr, &info);
  const double host = hostSeconds();
  if (tally->timed == 0) {
    tally->firstStamp_us = stamp;
    tally->firstHost_s = host;
  }
  tally->lastStamp_us = stamp;
  tally->lastHost_s = host;
  ++tally->timed;
  if (size > tally->imageBytes) tally->imageBytes = size;
  const int save = options->saveEvery > 0 && tally->complete % options->saveEvery == 0;
  char path[4200] = "";
  /* The image's number, unless another run took it meanwhile. */
  long number = options->firstIndex + tally->complete;
  if (number < tally->nextFile) number = tally->nextFile;
  ++tally->complete;
  /* A save that failed (a full disk, a folder without write access) is said and counted; the run goes
   * on, since the images still arrive, and ends with status 1. */
  const int saveCode = save ? saveImage(hDrv, requestNr, outDir, &number, path, sizeof path) : DMR_NO_ERROR;
  const int saveErrno = errno;
  if (save && saveCode == DMR_NO_ERROR) tally->nextFile = number;
  printf("frame %d: %dx%d, %d bytes, %s, block %d, time stamp %lld us -> %s%s\n", (int)info.frameNr, width, height,
         size, pixelFormatName(pixelFormat), (int)info.frameID, stamp, save ? path : "not saved",
         saveCode != DMR_NO_ERROR ? " NOT SAVED" : "");
  if (!save) return 0;
  if (saveCode != DMR_NO_ERROR) {
    fflush(stdout);
    char what[4300];
    snprintf(what, sizeof what, "saving %s", path);
    if (saveCode == NAME_NOT_GIVEN)
      fprintf(stderr, "%s: %s failed: the file could not be given its name: %s\n", programName(), what,
              strerror(saveErrno));
    else
      fail(what, saveCode);
    ++tally->notSaved;
    return 0;
  }
  ++tally->saved;
  return 0;
}

static void printProgress(long done, long count) {
  const long step = count / 10;
  if (count >= 50 && done % step == 0) {
    printf("progress: %ld of %ld images (%ld%%)\n", done, count, done * 100 / count);
  }
}

/* "1234.5 frames/s", or "-" when there is no interval to measure. */
static void formatRate(char* text, size_t size, long intervals, double seconds) {
  if (intervals > 0 && seconds > 0)
    snprintf(text, size, "%.1f frames/s", (double)intervals / seconds);
  else
    snprintf(text, size, "-");
}

/* The system's limit on the read buffer of a socket of this process (net.core.rmem_max), or 0 where
 * the process may go past it (CAP_NET_ADMIN) or the limit cannot be read. */
static long long socketReadLimit(void) {
  unsigned long long effective = 0;
  char line[256];
  FILE* status = fopen("/proc/self/status", "r");
  if (status) {
    while (fgets(line, sizeof line, status))
      if (sscanf(line, "CapEff: %llx", &effective) == 1) break;
    fclose(status);
  }
  if (effective & (1ULL << 12)) return 0; /* CAP_NET_ADMIN */
  long long bytes = 0;
  FILE* limit = fopen("/proc/sys/net/core/rmem_max", "r");
  if (limit) {
    if (fscanf(limit, "%lld", &bytes) != 1) bytes = 0;
    fclose(limit);
  }
  return bytes;
}

/* After lost or incomplete images of a GigE Vision camera that streams through a socket: when the
 * system's limit keeps the socket's read buffer below one image, that limit is the cause (packets
 * are dropped whenever the program is held up), and raising it the fix. */
static void printReadBufferHint(HLIST hBase, long long imageBytes) {
  HOBJ h = INVALID_ID;
  char technology[64] = "";
  if (OBJ_GetHandle(hBase, STREAM_TECHNOLOGY_PATH, &h) != DMR_NO_ERROR || h == INVALID_ID ||
      OBJ_GetS(h, technology, sizeof technology, 0) != DMR_NO_ERROR || strcmp(technology, "Socket API") != 0)
    return;
  int64_t payload = 0;
  if (OBJ_GetHandle(hBase, PAYLOAD_SIZE_PATH, &h) == DMR_NO_ERROR && h != INVALID_ID &&
      OBJ_GetI64(h, &payload, 0) == DMR_NO_ERROR && payload > imageBytes)
    imageBytes = payload;
  const long long limit = socketReadLimit();
  if (limit <= 0 || limit >= imageBytes || limit >= LARGEST_READ_BUFFER) return;
  printf(
      "hint: the system's limit net.core.rmem_max keeps the stream socket's read buffer at %lld bytes,\n"
      "  less than one image (%lld bytes): packets are dropped whenever this program is held up. Raise it\n"
      "  (as root) with\n  sysctl -w net.core.rmem_max=%lld\n  or give the program CAP_NET_ADMIN\n",
      limit, imageBytes, LARGEST_READ_BUFFER);
}

/* The summary line, the rate, one line per result code other than rrOK that occurred and, after
 * lost or incomplete images, what may bring them back. */
static void printSummary(HDRV hDrv, const Tally* tally, long requested, const char* outDir, const Options* options) {
  long failed = 0;
  for (int i = 1; i <= RESULT_SLOTS; ++i) failed += tally->results[i];
  if (requested == 0) requested = tally->complete + failed;
  char savedText[4300];
  if (options->saveEvery == 0)
    snprintf(savedText, sizeof savedText, "none saved (--no-save)");
  else
    snprintf(savedText, sizeof savedText, "%ld saved in %s%s", tally->saved, outDir,
             tally->notSaved ? ", " : "");
  if (tally->notSaved) {
    const size_t used = strlen(savedText);
    snprintf(savedText + used, sizeof savedText - used, "%ld could not be saved", tally->notSaved);
  }
  printf("summary: %ld of %ld image(s) complete, %ld incomplete or failed, %ld lost; %s\n", tally->complete,
         requested, failed, tally->lost, savedText);
  char deviceRate[64], hostRate[64];
  const long intervals = tally->timed - 1;
  formatRate(deviceRate, sizeof deviceRate, intervals, (double)(tally->lastStamp_us - tally->firstStamp_us) / 1e6);
  formatRate(hostRate, sizeof hostRate, intervals, tally->lastHost_s - tally->firstHost_s);
  printf("rate: %s by the device's time stamps, %s by the host clock (%ld complete image(s) in %.3f s)\n",
         deviceRate, hostRate, tally->timed, tally->timed > 1 ? tally->lastHost_s - tally->firstHost_s : 0.0);
  for (int i = 1; i <= RESULT_SLOTS; ++i) {
    if (tally->results[i] == 0) continue;
    if (i < RESULT_SLOTS)
      printf("  result %d %s (%s): %ld\n", kResults[i].code, kResults[i].name, kResults[i].meaning, tally->results[i]);
    else
      printf("  other results: %ld\n", tally->results[i]);
  }
  if (tally->removals > 0)
    printf(
        "removal: the device went away %ld time(s); %ld request(s) came back \"Device access lost\", %ld never "
        "came back and were taken back\n",
        tally->removals, tally->results[5], tally->takenBack);
  if (tally->ended) printf("ended early: %s\n", tally->ended);
  HLIST hBase = INVALID_ID;
  const int haveBase = DMR_FindList(hDrv, "Base", dmltSetting, 0, &hBase) == DMR_NO_ERROR;
  if (haveBase && (failed > 0 || tally->lost > 0)) printReadBufferHint(hBase, tally->imageBytes);
  if (tally->results[4] == 0) return;
  HOBJ hResend = INVALID_ID;
  int resend = 0;
  if (haveBase && OBJ_GetHandle(hBase, RESEND_PATH, &hResend) == DMR_NO_ERROR && hResend != INVALID_ID &&
      OBJ_GetI(hResend, &resend, 0) == DMR_NO_ERROR && resend == 0)
    printf("hint: packet resend is off, so a lost packet leaves its image incomplete; switch it on with\n"
           "  -s %s=1\n", RESEND_PATH);
  else if (hResend != INVALID_ID && resend != 0)
    /* At a high frame rate the default wait for resent packets outlasts the frames held in progress. */
    printf("hint: packet resend is on and images stayed incomplete; a shorter wait for resent packets\n"
           "  (sockets: -s %szoResendResponseTimeout=2) or more requests per image (capture driver:\n"
           "  -s %szoResendRequestCredits=100) mend more of them\n", RESEND_CONTROL, RESEND_CONTROL);
  else if (tally->lost > 0 || tally->results[4] > 0)
    printf("hint: parts of images did not arrive; more queued requests (-q), --no-save or --save-every N\n"
           "  leave the host more time per image\n");
}

/* Under the device's AcquisitionStartStopBehaviour "Default" the driver starts and stops by itself as
 * requests are queued, and the two calls answer DMR_FEATURE_NOT_AVAILABLE: not an error. */
static int acquisitionResult(int code) { return code == DMR_FEATURE_NOT_AVAILABLE ? DMR_NO_ERROR : code; }

#define QUEUE_REMOVED 2 /* the request was refused because the device went away */

/* Queues one more request; 1 when the driver has none free (it is not an error then), QUEUE_REMOVED
 * when the device went away (its requests are refused until it is back). */
static int queueRequest(HDRV hDrv, long queued) {
  const int code = DMR_ImageRequestSingle(hDrv, 0, NULL);
  if (code == DMR_NO_ERROR) return 0;
  if (queued > 0 && code == DEV_NO_FREE_REQUEST_AVAILABLE) return 1;
  if (code == DEV_ACCESS_DENIED) return QUEUE_REMOVED;
  return -fail("DMR_ImageRequestSingle", code);
}

/* Waits for the next finished request in slices; DEV_WAIT_FOR_REQUEST_FAILED after the whole time-out
 * or once Ctrl+C was pressed. */
static int waitForRequest(HDRV hDrv, int* requestNr) {
  for (int waited = 0;; waited += WAIT_SLICE_MS) {
    const int code = DMR_ImageRequestWaitFor(hDrv, WAIT_SLICE_MS, 0, requestNr);
    if (code != DEV_WAIT_FOR_REQUEST_FAILED || g_interrupted || waited + WAIT_SLICE_MS >= WAIT_TIMEOUT_MS) return code;
  }
}

/* The name of the device entry's "State" after a device-list update: "Absent" once it went away. */
static const char* deviceState(HDEV hDev) {
  static const char* const kStates[] = {"Absent", "Present", "Initializing", "Unreachable", "PowerDown"};
  DMR_UpdateDeviceList(0, 0);
  HOBJ hState = INVALID_ID;
  int state = -1;
  if (OBJ_GetHandle(hDev, "State", &hState) != DMR_NO_ERROR || hState == INVALID_ID ||
      OBJ_GetI(hState, &state, 0) != DMR_NO_ERROR || state < 0 || state >= (int)(sizeof kStates / sizeof kStates[0]))
    return "unknown";
  return kStates[state];
}

/* The driver's request count ("RequestCount" of the system settings): how many requests can be queued at
 * once. Raises it to the -q requests; when the device keeps fewer, says so and returns what it keeps. */
static HOBJ requestCountProperty(HDRV hDrv, int* count) {
  HLIST hSystem = INVALID_ID;
  HOBJ hCount = INVALID_ID;
  if (DMR_FindList(hDrv, NULL, dmltSystemSettings, 0, &hSystem) != DMR_NO_ERROR ||
      OBJ_GetHandle(hSystem, "RequestCount", &hCount) != DMR_NO_ERROR || hCount == INVALID_ID ||
      OBJ_GetI(hCount, count, 0) != DMR_NO_ERROR)
    return INVALID_ID;
  return hCount;
}

/* Without -q: as many requests as the device keeps by default (a fast camera's driver keeps more, so
 * that a busy moment of the host loses nothing), at least DEFAULT_QUEUED_REQUESTS. */
static long defaultQueue(HDRV hDrv) {
  int count = 0;
  if (requestCountProperty(hDrv, &count) == INVALID_ID || count < DEFAULT_QUEUED_REQUESTS)
    return DEFAULT_QUEUED_REQUESTS;
  return count > MAX_QUEUED_REQUESTS ? MAX_QUEUED_REQUESTS : count;
}

static long raiseRequestCount(HDRV hDrv, long wanted) {
  int count = 0;
  const HOBJ hCount = requestCountProperty(hDrv, &count);
  if (hCount == INVALID_ID) return wanted; /* a driver without one: the queueing says how many it took */
  if (count >= wanted) return wanted;
  const int before = count;
  const int code = OBJ_SetI(hCount, (int)wanted, 0);
  if (OBJ_GetI(hCount, &count, 0) != DMR_NO_ERROR) count = before;
  if (code == DMR_NO_ERROR && count >= wanted) {
    printf("request count: RequestCount raised from %d to %d for -q %ld\n", before, count, wanted);
    return wanted;
  }
  fflush(stdout);
  fprintf(stderr, "%s: the device keeps %d request(s) (RequestCount, which refused %ld: %s), so %d are queued, not %ld\n",
          programName(), count, wanted, code == DMR_NO_ERROR ? "unchanged" : DMR_ErrorCodeToString(code), count,
          wanted);
  return count > 0 ? count : 1;
}

/* Without -q, after the first request: the driver may have raised its count for the device's frame rate
 * (a fast camera gets a fifth of a second of frames); queue that many, within count images. */
static long followDeviceQueue(HDRV hDrv, long queue, long count) {
  long wanted = defaultQueue(hDrv);
  if (count > 0 && wanted > count) wanted = count;
  return wanted > queue ? wanted : queue;
}

static void sleepMs(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

/* After the device went away: updates the device list now and then (an update reopens a device that
 * is back) until its State is Present again, for RETURN_WAIT_MS at most or until Ctrl+C; 1 once it is back. */
static int awaitReturn(HDEV hDev) {
  fflush(stdout);
  fprintf(stderr, "%s: the device went away (its State is Absent); waiting up to %d s for it to come back\n",
          programName(), RETURN_WAIT_MS / 1000);
  for (long waited = 0; waited < RETURN_WAIT_MS && !g_interrupted; waited += RETURN_POLL_MS) {
    sleepMs(RETURN_POLL_MS);
    if (strcmp(deviceState(hDev), "Present") == 0) {
      fprintf(stderr, "%s: the device is back: its requests are queued again\n", programName());
      return 1;
    }
  }
  return 0;
}

/* After the device went away: the requests still queued come back, "Device access lost" as a rule; each
 * gets its line and its count before the queue is taken back, and those that do not come back within
 * REMOVAL_WAIT_MS are counted as taken back. 0, or 1 after a failure. */
static int collectAfterRemoval(HDRV hDrv, const Options* options, const char* outDir, Tally* tally, long queued,
                               long* finished) {
  ++tally->removals;
  int status = 0;
  while (status == 0 && *finished < queued) {
    int requestNr = -1;
    if (DMR_ImageRequestWaitFor(hDrv, REMOVAL_WAIT_MS, 0, &requestNr) != DMR_NO_ERROR) break;
    status = reportAndSave(hDrv, requestNr, options, outDir, tally);
    const int code = DMR_ImageRequestUnlock(hDrv, requestNr);
    if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_ImageRequestUnlock", code);
    ++*finished;
    if (status == 0 && options->count > 0) printProgress(*finished, options->count);
  }
  tally->removal = tally->corrupt = 0;
  tally->takenBack += queued - *finished;
  return status;
}

/* Takes back every request still queued (those of a device that went away never come) and queues up to
 * queue requests anew; the number queued, or -1 after a failure. */
static long requeueAll(HDRV hDrv, long queue, long wanted) {
  DMR_ImageRequestReset(hDrv, 0, 0);
  long queued = 0;
  while (queued < queue && queued < wanted) {
    const int result = queueRequest(hDrv, queued);
    if (result < 0) return -1;
    if (result != 0) break;
    ++queued;
  }
  return queued;
}

/* Keeps up to -q requests queued, so that images keep arriving while one is saved. Ends early, with
 * the reason in the tally, when Ctrl+C was pressed, the device went away or stopped sending. */
static int captureImages(HDEV hDev, HDRV hDrv, const Options* options, const char* outDir, Tally* tally) {
  const int endless = options->count == 0;
  /* Before the start: a GenICam device takes a new request count only while it does not stream. */
  const long wanted = options->queue > 0 ? options->queue : defaultQueue(hDrv);
  long queue = raiseRequestCount(hDrv, endless || wanted < options->count ? wanted : options->count);
  int code = acquisitionResult(DMR_AcquisitionStart(hDrv));
  if (code != DMR_NO_ERROR) return fail("DMR_AcquisitionStart", code);
  tally->started = 1;
  int status = 0;
  long queued = 0, finished = 0;
  int retried = 0;           /* the requests were queued again after a silence, and no image came since */
  long completeBefore = 0;
  while (status == 0 && (endless || queued < options->count) && queued < queue) {
    const int result = queueRequest(hDrv, queued);
    if (result < 0) status = 1;
    if (result != 0) break;
    ++queued;
    if (queued == 1 && options->queue <= 0) queue = followDeviceQueue(hDrv, queue, endless ? 0 : options->count);
  }
  if (status == 0) {
    printf("queued: %ld request(s)\n", queued);
    if (queued < queue) {
      fflush(stdout);
      fprintf(stderr, "%s: only %ld of %ld requests could be queued (%s)\n", programName(), queued, queue,
              DMR_ErrorCodeToString(DEV_NO_FREE_REQUEST_AVAILABLE));
    }
  }
  while (status == 0 && (endless || finished < options->count) && !tally->ended) {
    int requestNr = -1;
    code = waitForRequest(hDrv, &requestNr);
    if (code != DMR_NO_ERROR && g_interrupted) {
      tally->ended = "Ctrl+C";
      break;
    }
    if (code == DEV_WAIT_FOR_REQUEST_FAILED) {
      const char* state = deviceState(hDev);
      static char reason[200];
      /* A device that went away and came back (or did so within the wait) acquires again once its
       * requests are queued anew; only one such try per silence, so a device that stays silent ends the run. */
      const int absent = strcmp(state, "Absent") == 0;
      /* The update that found it Absent brought its requests back: each is counted before they are queued anew. */
      if (absent && (status = collectAfterRemoval(hDrv, options, outDir, tally, queued, &finished)) != 0) break;
      const int back = absent ? awaitReturn(hDev) : !retried;
      if (back && !g_interrupted) {
        if (strcmp(state, "Absent") != 0)
          fprintf(stderr, "%s: no image within %d s although the device's State is %s: its requests are queued again\n",
                  programName(), WAIT_TIMEOUT_MS / 1000, state);
        retried = 1;
        const long requeued = requeueAll(hDrv, queue, endless ? queue : options->count - finished);
        if (requeued < 0) {
          status = 1;
          break;
        }
        queued = finished + requeued;
        continue;
      }
      if (g_interrupted) {
        tally->ended = "Ctrl+C";
        break;
      }
      if (strcmp(state, "Absent") == 0)
        snprintf(reason, sizeof reason, "the device went away (its State is %s)", state);
      else
        snprintf(reason, sizeof reason, "no image arrived within %d s (%s, %d); the device's State is %s",
                 WAIT_TIMEOUT_MS / 1000, DMR_ErrorCodeToString(code), code, state);
      tally->ended = reason;
      tally->deviceGone = 1;
      fflush(stdout);
      fprintf(stderr, "%s: %s\n", programName(), reason);
      break;
    }
    if (code != DMR_NO_ERROR) {
      status = fail("DMR_ImageRequestWaitFor", code);
      break;
    }
    status = reportAndSave(hDrv, requestNr, options, outDir, tally);
    code = DMR_ImageRequestUnlock(hDrv, requestNr);
    if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_ImageRequestUnlock", code);
    ++finished;
    if (tally->complete > completeBefore) retried = 0;
    completeBefore = tally->complete;
    /* "Device access lost", or "Frame corrupt" from a device that is gone: the removal is named, and the
     * run goes on once the device is back, as a program would after a device-list update. */
    int gone = status == 0 && (tally->removal || (tally->corrupt && strcmp(deviceState(hDev), "Absent") == 0));
    tally->removal = tally->corrupt = 0;
    if (!gone && status == 0 && !endless) printProgress(finished, options->count);
    if (g_interrupted && !tally->ended) tally->ended = "Ctrl+C";
    if (!gone && status == 0 && !tally->ended && (endless || queued < options->count)) {
      const int result = queueRequest(hDrv, queued);
      if (result < 0) status = 1;
      if (result == 0) ++queued;
      /* Refused because the device went away between the image and this request: a removal too. */
      gone = result == QUEUE_REMOVED;
    }
    if (gone) {
      if ((status = collectAfterRemoval(hDrv, options, outDir, tally, queued, &finished)) != 0) break;
      if (!awaitReturn(hDev)) {
        tally->ended = g_interrupted ? "Ctrl+C" : "the device went away (its State is Absent)";
        tally->deviceGone = !g_interrupted;
        if (!g_interrupted) {
          fflush(stdout);
          fprintf(stderr, "%s: %s\n", programName(), tally->ended);
        }
        break;
      }
      const long requeued = requeueAll(hDrv, queue, endless ? queue : options->count - finished);
      if (requeued < 0) {
        status = 1;
        break;
      }
      queued = finished + requeued;
      tally->lastBlock = -1; /* the blocks sent while it was away are no gap of this stream */
      continue;
    }
    if (status == 0 && !tally->ended && queued == finished && (endless || finished < options->count))
      status = fail("DMR_ImageRequestSingle", DEV_NO_FREE_REQUEST_AVAILABLE);
  }
  fflush(stdout);
  if (tally->ended && strcmp(tally->ended, "Ctrl+C") == 0) fprintf(stderr, "%s: stopped by Ctrl+C\n", programName());
  tally->pending = queued > finished;
  return status;
}

/* Stops the acquisition and takes back the requests still queued; after the summary, since a device
 * that went away may keep the driver waiting a while. */
static int stopCapture(HDRV hDrv, const Tally* tally, int status) {
  const int code = acquisitionResult(DMR_AcquisitionStop(hDrv));
  if (status == 0 && code != DMR_NO_ERROR && !tally->ended) status = fail("DMR_AcquisitionStop", code);
  if (tally->pending && !tally->deviceGone) DMR_ImageRequestReset(hDrv, 0, 0);
  return status;
}

/* Opens the device, sets it up, captures and closes it again. */
static int runDevice(const char* serial, const Options* options, const char* outDir) {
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
  int status = exampleApplySettings(programName(), hDrv, &options->settings);
  if (status == 0 && options->pixelFormat) status = setPixelFormat(hDrv, options->pixelFormat);
  Tally tally;
  memset(&tally, 0, sizeof tally);
  tally.lastBlock = -1;
  if (status == 0) status = captureImages(hDev, hDrv, options, outDir, &tally);
  if (status == 0 || tally.started) printSummary(hDrv, &tally, options->count, outDir, options);
  fflush(stdout);
  if (status == 0 && tally.complete == 0) {
    fprintf(stderr, "%s: no complete image arrived\n", programName());
    status = 1;
  }
  if (status == 0 && tally.notSaved > 0) {
    fprintf(stderr, "%s: %ld image(s) could not be saved in %s (the reasons are above)\n", programName(),
            tally.notSaved, outDir);
    status = 1;
  }
  long unfinished = 0;
  for (int i = 1; i <= RESULT_SLOTS; ++i) unfinished += tally.results[i];
  if (status == 0 && options->failOnLoss &&
      ((options->count > 0 && tally.complete < options->count) || unfinished > 0 || tally.lost > 0 ||
       (tally.ended && strcmp(tally.ended, "Ctrl+C") != 0))) {
    fprintf(stderr, "%s: images were incomplete, failed or lost (--fail-on-loss)\n", programName());
    status = 1;
  }
  if (tally.started) status = stopCapture(hDrv, &tally, status);
  code = DMR_CloseDevice(hDrv, hDev);
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_CloseDevice", code);
  return status;
}

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  char outDir[4096] = "";
  if (options.saveEvery > 0 && options.outDir) {
    snprintf(outDir, sizeof outDir, "%s", options.outDir);
    if (makeDirectories(outDir) != 0) {
      fprintf(stderr, "%s: cannot create the output directory '%s': %s\n", programName(), outDir, strerror(errno));
      return 1;
    }
    /* A folder of an earlier run keeps its images: this run's files are numbered on after them. */
    options.firstIndex = nextImageIndex(outDir);
    if (options.firstIndex > 0)
      printf("%s holds images of an earlier run (up to image_%06ld.png): they are kept, and this run's images "
             "are numbered on from image_%06ld.png\n",
             outDir, options.firstIndex - 1, options.firstIndex);
  }
  catchInterrupt();
  HDMR hDmr = 0;
  int code = DMR_Init(&hDmr);
  if (code != DMR_NO_ERROR) return fail("DMR_Init", code);
  char serial[256] = "";
  int status = listDevices(hDmr, &options, serial, sizeof serial);
  /* The folder of this run is made once there is a device to save images of. */
  const int ownFolder = status == 0 && options.saveEvery > 0 && !options.outDir;
  if (ownFolder && makeRunDirectory(outDir, sizeof outDir) != 0) {
    fprintf(stderr, "%s: cannot create an output directory here: %s\n", programName(), strerror(errno));
    status = 1;
  }
  if (status == 0) status = runDevice(serial, &options, outDir);
  if (ownFolder) rmdir(outDir); /* only when it stayed empty */
  code = DMR_Close();
  if (status == 0 && code != DMR_NO_ERROR) status = fail("DMR_Close", code);
  fflush(stdout);
  return status;
}
