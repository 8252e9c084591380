// A private copy of a shipped camera core, loaded as the producer loads one per camera, with its
// exported entry points.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The record GenTLInterfaceFetchEvent fills.
struct EventRecord {
  uint16_t reserved0, eventId, streamChannelIndex, reserved1;
  uint32_t blockIdHigh, blockIdLow, timestampHigh, timestampLow;
};

// A core copy of its own per test: the core keeps its camera in process globals. prefix names the
// copy's temporary directory.
class CoreCopy {
 public:
  CoreCopy(const std::string& prefix, const std::string& tag, const std::string& library) {
    namespace fs = std::filesystem;
    const char* dir = getenv("ZO_TEST_OUTPUT_DIR");
    if (dir == nullptr) return;
    m_dir = fs::temp_directory_path() / (prefix + std::to_string(getpid()) + "_" + tag);
    fs::create_directories(m_dir);
    const fs::path copy = m_dir / library;
    fs::copy_file(fs::path(dir) / library, copy, fs::copy_options::overwrite_existing);
    m_library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) return;
    init = reinterpret_cast<Lifecycle>(dlsym(m_library, "GenTLInterfaceZoEmbeddedInit"));
    create = reinterpret_cast<Lifecycle>(dlsym(m_library, "GenTLInterfaceZoEmbeddedCreate"));
    read = reinterpret_cast<Access>(dlsym(m_library, "GenTLInterfaceRead"));
    write = reinterpret_cast<WriteAccess>(dlsym(m_library, "GenTLInterfaceWrite"));
    fetch = reinterpret_cast<Fetch>(dlsym(m_library, "GenTLInterfaceFetchEvent"));
    destroy = reinterpret_cast<NoArguments>(dlsym(m_library, "GenTLInterfaceZoEmbeddedDestroy"));
    disconnect = reinterpret_cast<NoArguments>(dlsym(m_library, "GenTLInterfaceZoEmbeddedDisconnect"));
  }
  ~CoreCopy() {
    // Left loaded: its threads and segment memory live as long as the copy.
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  CoreCopy(const CoreCopy&) = delete;
  CoreCopy& operator=(const CoreCopy&) = delete;

  bool Loaded() const { return init && create && read && write && fetch && destroy && disconnect; }
  std::string Directory() const { return m_dir.string(); }
  uint32_t Word(uint32_t address) const {
    uint32_t word = 0;
    EXPECT_EQ(read(address, &word, 4), 0) << std::hex << address;
    return word;
  }
  int Put(uint32_t address, uint32_t value) const { return write(address, &value, 4); }
  std::string Text(uint32_t address, uint32_t length) const {
    std::vector<char> text(length + 1, '\0');
    EXPECT_EQ(read(address, text.data(), length), 0) << std::hex << address;
    return text.data();
  }

  using Lifecycle = int (*)(uint32_t, const char*);
  using Access = int (*)(uint32_t, void*, uint32_t);
  using WriteAccess = int (*)(uint32_t, const void*, uint32_t);
  using Fetch = int (*)(EventRecord*);
  using NoArguments = int (*)();
  Lifecycle init = nullptr, create = nullptr;
  Access read = nullptr;
  WriteAccess write = nullptr;
  Fetch fetch = nullptr;
  NoArguments destroy = nullptr, disconnect = nullptr;

 private:
  std::filesystem::path m_dir;
  void* m_library = nullptr;
};
