// gev-sim: the simulated GigE Vision camera as a program, for trying the kit without a camera.
#include <arpa/inet.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "gev_camera.h"
#include "gev_torvik.h"
#include "gev_torvik_s.h"
#include "gev_torvik_x.h"

namespace {
// Written by the signal handler and polled by main; volatile sig_atomic_t is the type a handler
// may portably store to, and the store is all that OnSignal does.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The S line is known by its MAC range, the X line by its model name.
constexpr const char kTorvikSModel[] = "zoTorvik-S Sim";
// The first octet, 02, has the locally administered bit set and the multicast bit clear, so this
// is a unicast address outside the vendor-assigned ones.
constexpr uint64_t kTorvikSMac = 0x025A4F500001ull;
constexpr const char kTorvikXModel[] = "zoTorvik-X Sim";
// The firmware the Torvik personalities run at start: the S line names it in its device version, the
// others in the "FW=" item of their manufacturer information. A flashed image changes it.
constexpr const char kFirmwareVersion[] = "1.2.0.0";

// A personality's model, MAC, firmware version and extension where the command line did not choose them.
void ApplyPersonality(const std::string& personality, bool modelGiven, bool macGiven, sim::gev::CameraConfig& config) {
  // Plain leaves config as main filled it, so --model and --mac need no handling here.
  if (personality == "plain") return;
  config.personality = "torvik";
  config.manufacturerInfo = std::string("FW=") + kFirmwareVersion;
  if (personality == "torvik-s") {
    config.extension = std::make_shared<sim::gev::TorvikSExtension>();
    config.version = std::string("Firmware:v") + kFirmwareVersion + " FPGA:v1.0";
    if (!modelGiven) config.model = kTorvikSModel;
    if (!macGiven) config.mac = kTorvikSMac;
  } else if (personality == "torvik-x") {
    // No MAC is set for this line: whatever --mac or the config's default gave stays.
    config.extension = std::make_shared<sim::gev::TorvikXExtension>();
    if (!modelGiven) config.model = kTorvikXModel;
  } else if (!modelGiven) {
    config.model = sim::gev::kTorvikStandardModel;
  }
}

// The stream is a parameter because --help prints to stdout with status 0, while an unknown option
// prints to stderr with status 2. The arguments must keep the order of the placeholders; %012llX
// keeps the leading zero of the MAC.
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: zo-gev-sim [--address A] [--netmask M] [--mac 12HEXDIGITS] [--serial S] [--model M]\n"
               "                  [--heartbeat MS] [--personality plain|torvik|torvik-s|torvik-x]\n"
               "Answers GigE Vision control commands on A:3956 (default 127.0.0.1, where the kit's producer\n"
               "finds it) until interrupted.\n"
               "  --heartbeat MS   heartbeat time-out at start, 500 to 600000 ms (default 3000)\n"
               "  --personality P  plain: the generic camera (model GevSim);\n"
               "                   torvik: the maker's camera, taken for the device-specific layout (model\n"
               "                   \"%s\"), with file access for firmware updates; the Torvik\n"
               "                   personalities start with firmware %s;\n"
               "                   torvik-s: its S line (its flash and 12-pin connector; model \"%s\",\n"
               "                   a MAC of the S range, %012llX);\n"
               "                   torvik-x: its X line (HDR, lookup tables; model \"%s\").\n"
               "                   --model and --mac replace these; the layout follows the model and the MAC.\n",
               sim::gev::kTorvikStandardModel, kFirmwareVersion, kTorvikSModel,
               static_cast<unsigned long long>(kTorvikSMac), kTorvikXModel);
}

// inet_pton takes only the full four-part dotted form, so a short form such as "127.1" is refused.
bool IsIPv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// A netmask: dotted, with its ones before its zeros.
bool IsNetmask(const std::string& text) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  const uint32_t mask = ntohl(a.s_addr);
  return mask != 0 && (~mask & (~mask + 1)) == 0;
}

// Leaves *value untouched on failure. The range is inclusive, and high must fit in 32 bits because
// the result is narrowed to that.
bool ParseWhole(const std::string& text, unsigned long low, unsigned long high, uint32_t* value) {
  // strtoul alone would accept leading spaces and a sign, and would turn "-1" into a huge number.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a new one.
  errno = 0;
  const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
  if (errno != 0 || v < low || v > high) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

int Refuse(const std::string& option, const std::string& value, const char* what) {
  std::fprintf(stderr, "zo-gev-sim: %s '%s' is not %s\n", option.c_str(), value.c_str(), what);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  sim::gev::CameraConfig config;
  config.maxPacketSize = 9000;  // jumbo packets, as a link with a 9000-byte MTU carries them
  std::string personality = "plain";
  // Kept apart from the values, so that a --model or --mac equal to a default still counts as
  // chosen.
  bool modelGiven = false, macGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout);
      return 0;
    }
    // A name added here needs its own branch below: the last branch takes whatever is left as
    // --heartbeat.
    const bool known = option == "--address" || option == "--netmask" || option == "--mac" || option == "--serial" ||
                       option == "--model" || option == "--personality" || option == "--heartbeat";
    if (!known) {
      std::fprintf(stderr, "zo-gev-sim: unknown option '%s'\n", option.c_str());
      Usage(stderr);
      return 2;
    }
    // An empty argument counts as missing, so no branch below sees an empty value.
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      std::fprintf(stderr, "zo-gev-sim: option '%s' needs a value\n", option.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--address") {
      if (!IsIPv4(value) || value == "0.0.0.0") return Refuse(option, value, "an IPv4 address such as 127.0.0.1");
      config.address = value;
    } else if (option == "--netmask") {
      if (!IsNetmask(value)) return Refuse(option, value, "a netmask such as 255.0.0.0");
      config.netmask = value;
    } else if (option == "--mac") {
      // Exactly 12 digits make 48 bits, so strtoull cannot overflow; separators such as colons are
      // refused.
      if (value.size() != 12 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return Refuse(option, value, "a MAC address of 12 hexadecimal digits");
      config.mac = std::strtoull(value.c_str(), nullptr, 16);
      macGiven = true;
    } else if (option == "--serial") {
      if (value.size() > 15) return Refuse(option, value, "a serial of at most 15 characters");
      config.serial = value;
    } else if (option == "--model") {
      if (value.size() > 31) return Refuse(option, value, "a model name of at most 31 characters");
      config.model = value;
      modelGiven = true;
    } else if (option == "--personality") {
      if (value != "plain" && value != "torvik" && value != "torvik-s" && value != "torvik-x")
        return Refuse(option, value, "one of: plain, torvik, torvik-s, torvik-x");
      // Only remembered here and applied after the loop, so the order of --personality, --model
      // and --mac does not matter.
      personality = value;
    } else if (!ParseWhole(value, 500, 600000, &config.heartbeatTimeoutMs)) {
      return Refuse(option, value, "a whole number of milliseconds from 500 to 600000");
    }
  }
  ApplyPersonality(personality, modelGiven, macGiven, config);
  // Installed before Start, so that a signal arriving during start-up is remembered in g_stop and
  // the wait below ends at once.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  sim::gev::Camera camera(config);
  std::string error;
  if (!camera.Start(&error)) {
    std::fprintf(stderr, "zo-gev-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("zo-gev-sim: camera %s (serial %s) answering on %s:3956\n", config.model.c_str(),
              config.serial.c_str(), camera.Address().c_str());
  // Stdout is normally block-buffered when it goes to a pipe or file, so without the flush a
  // waiting script would not see the line while the program sleeps.
  std::fflush(stdout);
  while (!g_stop) pause();
  // Runs on the main thread after the wait, not in the handler, where little more than setting a
  // flag is allowed.
  camera.Stop();
  return 0;
}
