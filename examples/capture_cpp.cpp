// A first program over the C++ API: lists the devices, opens one, sets up its "Base" setting,
// acquires images through the function interface, prints what each request describes and closes
// the device again.
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/example_options.h"
#include "zoORVANT_CPP/zoORVANT_CPP.h"

namespace zd = zoORVANT::duzudav;

namespace {

constexpr int kWaitTimeout_ms = 5000;
constexpr int kWaitSlice_ms = 100;  // a wait is cut into slices, so that Ctrl+C ends it soon
constexpr long kMaxImages = 1000000L;

struct Options {
  long count = 10;
  std::string pixelFormat;               // empty: keep the device's destination format
  std::string mirror;                    // empty: keep the device's mirror mode
  std::vector<std::string> assignments;  // "path=value" below the setting "Base"
  std::string serial;                    // empty: the virtual device, else the first
};

// 0 to go on, 2 for a usage error, -1 after --help.
int parseOptions(int argc, char** argv, Options& options) {
  const char* pixelFormat = nullptr;
  const char* mirror = nullptr;
  const char* serial = nullptr;
  ExampleSettings settings{};
  const ExampleOption table[] = {
      {"-n", "N", "number of images to acquire (default 10)", exokNumber, &options.count, 1, kMaxImages, nullptr},
      {"-f", "PIXELFORMAT", "destination pixel format, e.g. Mono8 or RGB888Packed", exokText, &pixelFormat, 0, 0,
       nullptr},
      {"-m", "MIRRORMODE", "mirror mode of the whole image, e.g. Off, LeftRight or TopDown", exokText, &mirror, 0, 0,
       nullptr},
      EXAMPLE_SETTING_OPTION(&settings),
      EXAMPLE_DEVICE_OPTION(&serial),
  };
  const ExampleProgram program = {"zo-capture-cpp", "Acquires images from one device over the C++ interface.", table,
                                  static_cast<int>(sizeof table / sizeof table[0])};
  const int status = exampleParseOptions(&program, argc, argv);
  if (pixelFormat) options.pixelFormat = pixelFormat;
  if (mirror) options.mirror = mirror;
  if (serial) options.serial = serial;
  options.assignments.assign(settings.items, settings.items + settings.count);
  return status;
}

const char* programName() { return exampleProgramName("zo-capture-cpp"); }

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int) { g_interrupted = 1; }

// The first Ctrl+C ends the run with its summary and the device closed; the handler is reset, so a
// second one ends the program.
void catchInterrupt() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

// Waits for the next finished request in slices; DEV_WAIT_FOR_REQUEST_FAILED after the whole time-out
// or once Ctrl+C was pressed.
int waitForRequest(const zd::FunctionInterface& fi) {
  for (int waited = 0;; waited += kWaitSlice_ms) {
    const int result = fi.imageRequestWaitFor(kWaitSlice_ms);
    if (result != DEV_WAIT_FOR_REQUEST_FAILED || g_interrupted || waited + kWaitSlice_ms >= kWaitTimeout_ms)
      return result;
  }
}

bool containsNoCase(std::string text, std::string word) {
  for (auto* s : {&text, &word})
    for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(word) != std::string::npos;
}

std::string textOf(const zd::PropertyS& property) {
  return property.isValid() ? property.read() : std::string();
}

bool isVirtualDevice(const zd::Device& device) {
  for (const zd::PropertyS* name :
       {&device.family, &device.product, &device.deviceFamilyName, &device.deviceModelName}) {
    const std::string text = textOf(*name);
    if (containsNoCase(text, "virtual") || containsNoCase(text, "simcam")) return true;
  }
  return false;
}

// A wildcard character that does not occur in the serial, so the search matches it exactly.
char wildcardFor(const std::string& serial) {
  for (char c : std::string("*?#~|")) {
    if (serial.find(c) == std::string::npos) return c;
  }
  return '\x7f';
}

// Prints the device list; the device the options name, else the virtual device, else the first.
zd::Device* chooseDevice(const zd::DeviceManager& manager, const Options& options) {
  const unsigned int count = manager.deviceCount();
  std::cout << count << " device(s):\n";
  zd::Device* chosen = nullptr;
  for (unsigned int i = 0; i < count; ++i) {
    zd::Device* device = manager.getDevice(i);
    std::cout << "  [" << i << "] serial " << textOf(device->serial) << ", family " << textOf(device->family)
              << ", product " << textOf(device->product) << "\n";
    if (!chosen || (!isVirtualDevice(*chosen) && isVirtualDevice(*device))) chosen = device;
  }
  if (!options.serial.empty())
    return manager.findDeviceBySerial(options.serial, 0, wildcardFor(options.serial));
  return chosen;
}

// A value the device refuses because it is none of the valid ones: exit status 2.
struct InvalidValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes a value by its name; one that the property's dictionary lacks is answered with the valid ones.
template <typename Property>
void writeChoice(const Property& property, const char* option, const std::string& value) {
  try {
    property.writeS(value);
  } catch (const zd::OrvantDuzudavException&) {
    std::vector<std::string> names;
    for (unsigned int i = 0; i < property.dictSize(); ++i) names.push_back(property.getTranslationDictString(int(i)));
    if (names.empty()) throw;
    std::vector<const char*> list;
    for (const std::string& name : names) list.push_back(name.c_str());
    examplePrintInvalidChoice(programName(), option, value.c_str(), list.data(), list.size());
    throw InvalidValue(std::string(option) + " " + value + " refused");
  }
}

// Writes the options into the setting "Base" through its collections.
void setUp(zd::Device* device, const Options& options) {
  if (!options.assignments.empty()) {
    const zd::DeviceComponentLocator base(device, zd::dmltSetting, "Base");
    for (const std::string& assignment : options.assignments) {
      const std::size_t equals = assignment.find('=');
      const std::string path = assignment.substr(0, equals);
      const HOBJ hProp = base.findComponent(path);
      if (hProp == INVALID_ID) throw InvalidValue("the setting 'Base' has no property '" + path + "'");
      zd::Property(hProp).writeS(assignment.substr(equals + 1));
    }
  }
  if (!options.pixelFormat.empty()) {
    const zd::ImageDestination destination(device, "Base");
    if (!destination.pixelFormat.isValid())
      throw std::runtime_error("this device has no destination pixel format");
    writeChoice(destination.pixelFormat, "-f", options.pixelFormat);
    std::cout << "destination pixel format: " << destination.pixelFormat.readS() << "\n";
  }
  if (!options.mirror.empty()) {
    const zd::ImageProcessing processing(device, "Base");
    if (!processing.mirrorModeGlobal.isValid()) throw std::runtime_error("this device has no mirror mode");
    writeChoice(processing.mirrorModeGlobal, "-m", options.mirror);
    std::cout << "mirror mode: " << processing.mirrorModeGlobal.readS() << "\n";
  }
}

// The first sample of a pixel: 16 bits (little-endian) for two bytes per pixel, else its first byte.
int sample(const std::uint8_t* pixel, int bytesPerPixel) {
  return bytesPerPixel == 2 ? pixel[0] | pixel[1] << 8 : pixel[0];
}

// One line for a finished request: its information and its image description.
void report(const zd::Request& request) {
  const int width = request.width.read();
  const int linePitch = request.linePitch.read();
  const auto* pixels = static_cast<const std::uint8_t*>(request.data.read());
  std::cout << "frame " << request.frameNr.read() << ": " << width << "x" << request.height.read() << ", "
            << request.pixelFormat.readS() << ", " << request.size.read() << " bytes, line pitch "
            << linePitch << ", " << request.channelCount.read() << " channel(s), time stamp "
            << request.timeStamp_us.read() << " us";
  const int bytesPerPixel = request.bytesPerPixel.read();
  const int last = (width - 1) * bytesPerPixel;
  if (pixels && width > 0 && last >= 0 && last + bytesPerPixel <= request.size.read()) {
    std::cout << ", first line " << sample(pixels, bytesPerPixel) << " .. "
              << sample(pixels + last, bytesPerPixel);
  }
  std::cout << "\n";
}

// A driver without its own start and stop acquires as soon as requests are queued.
void checkAcquisition(int code, const char* what) {
  if (code != DMR_NO_ERROR && code != DMR_FEATURE_NOT_AVAILABLE) {
    throw zd::EDeviceManager(std::string(what) + " failed", what, code);
  }
}

void checkRequest(int code, const char* what) {
  if (code < 0) throw zd::EDeviceManager(std::string(what) + " failed", what, code);
}

// Acquires count images; an image that is not complete is named and counted and the run goes on. A
// wait that times out (the device stopped sending or went away) and Ctrl+C end the run. Returns the
// complete ones.
long acquire(zd::Device* device, long count) {
  const zd::FunctionInterface fi(device);
  checkAcquisition(fi.acquisitionStart(), "acquisitionStart");
  long complete = 0;
  for (long i = 0; i < count; ++i) {
    checkRequest(fi.imageRequestSingle(), "imageRequestSingle");
    const int requestNr = waitForRequest(fi);
    if (requestNr < 0 && g_interrupted) {
      std::cerr << programName() << ": stopped by Ctrl+C after " << i << " image(s)\n";
      fi.imageRequestReset();
      break;
    }
    if (requestNr == DEV_WAIT_FOR_REQUEST_FAILED) {
      std::cerr << programName() << ": no image arrived within " << kWaitTimeout_ms / 1000
                << " s (DEV_WAIT_FOR_REQUEST_FAILED): the device stopped sending or went away after " << i
                << " image(s)\n";
      fi.imageRequestReset();
      break;
    }
    checkRequest(requestNr, "imageRequestWaitFor");
    const zd::Request* request = fi.getRequest(requestNr);
    const zd::TRequestResult result = request->result.read();
    if (result != zd::rrOK) {
      std::cout << "frame " << request->frameNr.read() << ": the request finished with " << request->result.readS()
                << "\n";
      const bool lost = result == zd::rrDeviceAccessLost;
      checkRequest(fi.imageRequestUnlock(requestNr), "imageRequestUnlock");
      if (lost) {
        std::cerr << programName() << ": the connection to the device was lost after " << i << " image(s)\n";
        break;
      }
      continue;
    }
    report(*request);
    ++complete;
    checkRequest(fi.imageRequestUnlock(requestNr), "imageRequestUnlock");
    if (g_interrupted) {
      std::cerr << programName() << ": stopped by Ctrl+C after " << i + 1 << " image(s)\n";
      break;
    }
  }
  const int stopped = fi.acquisitionStop();
  if (complete == count) checkAcquisition(stopped, "acquisitionStop");
  return complete;
}

int run(const Options& options) {
  const zd::DeviceManager manager;
  zd::Device* device = chooseDevice(manager, options);
  if (!device) {
    std::cerr << programName() << ": no device found"
              << (options.serial.empty() ? std::string() : " with the serial '" + options.serial + "'") << ": "
              << zd::OrvantDuzudavException::getErrorCodeAsString(DMR_DEV_NOT_FOUND) << " (" << DMR_DEV_NOT_FOUND
              << ")\n";
    return options.serial.empty() ? 1 : 2;
  }
  device->open();
  const std::string serial = textOf(device->serial);
  std::cout << "opened device " << serial << "\n";
  long complete = 0;
  try {
    setUp(device, options);
    complete = acquire(device, options.count);
  } catch (...) {
    device->close();
    throw;
  }
  device->close();
  std::cout << "closed device " << serial << "\nacquired " << complete << " of " << options.count
            << " image(s) complete\n";
  // As zo-capture: a failure only when no complete image arrived.
  if (complete == 0) {
    std::cerr << programName() << ": no complete image arrived\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseOptions(argc, argv, options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  catchInterrupt();
  try {
    return run(options);
  } catch (const zd::OrvantDuzudavException& e) {
    std::cerr << programName() << ": " << e.getErrorString() << " (" << e.getErrorCodeAsString() << ", "
              << e.getErrorCode() << ") in " << e.getErrorOrigin() << "\n";
  } catch (const InvalidValue& e) {
    std::cerr << programName() << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << programName() << ": " << e.what() << "\n";
  }
  return 1;
}
