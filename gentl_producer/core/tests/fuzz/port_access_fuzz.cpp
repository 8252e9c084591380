// Fuzz target of the port register access: reads and writes of any address and size on
// the system, interface, device, buffer and remote-device ports, the built-in description address
// space and the deferred command work. Input: records of 1 byte port, 1 byte operation (bit 0: write,
// bit 1: run the deferred work), 1 byte address base, 2 bytes offset, 2 bytes size, then for a write
// that many data bytes (as far as the input reaches).
#include "fuzz_target.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buffer.h"
#include "device_module.h"
#include "frame.h"
#include "module.h"
#include "system_module.h"
#include "test_technology.h"

namespace {

struct Ports {
  std::unique_ptr<SystemModule> system;
  std::unique_ptr<testtech::TestInterface> iface;
  std::unique_ptr<testtech::TestDevice> device;
  std::vector<uint8_t> memory = std::vector<uint8_t>(256, 0);
  std::unique_ptr<testtech::TestBuffer> buffer;
  std::string directory;

  Ports() {
    // The ignore file and log output go to a directory of their own.
    char pattern[] = "/tmp/gentl_port_fuzz_XXXXXX";
    if (mkdtemp(pattern)) {
      directory = pattern;
      setenv("ZOORVANT_DUZUDAV_DATA_DIR", pattern, 1);
    }
    system.reset(SystemModule::Create({}));
    iface = std::make_unique<testtech::TestInterface>("FuzzIF");
    device = std::make_unique<testtech::TestDevice>(iface.get(), "FuzzDev", testtech::DeviceOptions{}, 0);
    device->Open(DEVICE_ACCESS_CONTROL);
    buffer = std::make_unique<testtech::TestBuffer>(memory.data(), memory.size(), nullptr, 1, nullptr, 1);
  }
  ~Ports() {
    buffer.reset();
    device.reset();
    iface.reset();
    system.reset();
    std::error_code ignored;
    if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
  }
};

Ports& ports() {
  static Ports instance;
  return instance;
}

const uint64_t kBases[] = {0x1000000, 0x2000000, 0x80000000, 0x100000000ull, 0x0, 0x101000000ull, 0xFFFFFFFFFFFF0000ull, 0x1FFFFFF};

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ports& p = ports();
  TransportLayerBasePort* targets[] = {p.system.get(), p.iface.get(), p.device.get(), p.buffer.get(), p.device->GetRemotePort()};
  size_t at = 0;
  std::vector<uint8_t> scratch;
  while (at + 7 <= size) {
    TransportLayerBasePort* port = targets[data[at] % 5];
    const uint8_t operation = data[at + 1];
    const uint64_t address = kBases[data[at + 2] % 8] + u16(&data[at + 3]);
    const uint64_t requested = u16(&data[at + 5]);
    at += 7;
    scratch.assign(requested + 1, 0xEE);  // never empty: data() is a valid pointer
    uint64_t count = requested;
    bool failed = false;
    try {
      if (operation & 1) {
        const size_t available = std::min<size_t>(requested, size - at);
        if (available) std::memcpy(scratch.data(), data + at, available);
        at += available;
        port->Write(address, scratch.data(), &count);
      } else {
        port->Read(address, scratch.data(), &count);
      }
    } catch (const zo::Ezo&) {
      failed = true;
    }
    if (count > requested) std::abort();  // never more than asked
    if (!failed && count != requested) std::abort();
    // A write is never partial: refused before a byte is stored, or stored whole (its OnWrite may fail).
    if ((operation & 1) && failed && count != 0 && count != requested) std::abort();
    if (operation & 2) {
      try {
        port->RunDeferredWork();
      } catch (const zo::Ezo&) {
      }
    }
  }
  // A description read that succeeds returns the embedded file.
  size_t textSize = 0;
  const char* text = ModuleDescriptionText(mtSystem, &textSize);
  std::vector<char> description(64);
  uint64_t count = description.size();
  p.system->Read(0x100000000ull, description.data(), &count);
  if (std::memcmp(description.data(), text, description.size()) != 0) std::abort();
  return 0;
}
