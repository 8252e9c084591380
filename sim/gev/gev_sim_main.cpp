// gev-sim: the simulated GigE Vision camera as a program, for trying the kit without a camera.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "gev_camera.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Usage() {
  std::printf(
      "usage: gev-sim [--address A] [--netmask M] [--mac 12HEXDIGITS] [--serial S] [--model M] [--heartbeat MS]\n"
      "               [--personality torvik]\n"
      "Answers GigE Vision control commands on A:3956 (default 127.0.0.1) until interrupted.\n");
}
}  // namespace

int main(int argc, char** argv) {
  sim::gev::CameraConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage();
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "gev-sim: option %s needs a value\n", option.c_str());
      return 2;
    }
    const std::string value = argv[++i];
    if (option == "--address") {
      config.address = value;
    } else if (option == "--netmask") {
      config.netmask = value;
    } else if (option == "--mac") {
      if (value.size() != 12 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        std::fprintf(stderr, "gev-sim: %s is not a MAC address of 12 hexadecimal digits\n", value.c_str());
        return 2;
      }
      config.mac = std::strtoull(value.c_str(), nullptr, 16);
    } else if (option == "--serial") {
      config.serial = value;
    } else if (option == "--model") {
      config.model = value;
    } else if (option == "--personality") {
      config.personality = value;
    } else if (option == "--heartbeat") {
      config.heartbeatTimeoutMs = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "gev-sim: unknown option %s\n", option.c_str());
      Usage();
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  sim::gev::Camera camera(config);
  std::string error;
  if (!camera.Start(&error)) {
    std::fprintf(stderr, "gev-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("gev-sim: camera %s (serial %s) answering on %s:3956\n", config.model.c_str(), config.serial.c_str(),
              camera.Address().c_str());
  std::fflush(stdout);
  while (!g_stop) pause();
  camera.Stop();
  return 0;
}
