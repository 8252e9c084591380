// Fuzz target: any bytes as the key files of a registry store on disk, read through the registry's
// functions. The input is a run of key files, each starting with the key-file magic "ZOREG1\n\0";
// the first is the key file of the user scope's root, the n-th after it that of the root's
// sub-key directory "k1" nested n times (k1, k1/k1, ...), so that a sub-key entry named "k1" leads
// to the next file. The walk opens, enumerates and queries everything the files name, and writes
// nothing (a sub-key entry may name a directory outside the store).
#include "fuzz_target.h"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace {

constexpr std::string_view kMagic("ZOREG1\n\0", 8);
constexpr int kMaxDepth = 8;
constexpr uint32_t kMaxEntries = 64;

const std::string& storeRoot() {
  static const std::string root = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zo_registry_key_file_fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) __builtin_trap();
    static const std::string directory(buffer.data());
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory, ignored);
    });
    platform::SetRegistryRoot(directory);
    return directory;
  }();
  return root;
}

void writeFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) __builtin_trap();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) __builtin_trap();
  if (std::fclose(file) != 0) __builtin_trap();
}

// The input cut before each magic after the first byte.
std::vector<std::string_view> keyFiles(std::string_view input) {
  std::vector<std::string_view> files;
  size_t start = 0;
  while (start < input.size()) {
    size_t next = input.find(kMagic, start + 1);
    if (next == std::string_view::npos) next = input.size();
    files.push_back(input.substr(start, next - start));
    start = next;
  }
  return files;
}

void readValue(platform::RegKey key, const std::string& name) {
  uint32_t type = 0, size = 0;
  if (platform::RegQueryValue(key, name, &type, nullptr, &size) != platform::kRegSuccess) return;
  std::vector<uint8_t> data(size + 1);
  uint32_t fits = size;
  platform::RegQueryValue(key, name, &type, data.data(), &fits);
  if (size > 0) {
    uint32_t small = size - 1;
    if (platform::RegQueryValue(key, name, &type, data.data(), &small) == platform::kRegSuccess) __builtin_trap();
  }
}

void walk(platform::RegKey key, int depth) {
  uint32_t subKeys = 0, values = 0;
  if (platform::RegQueryInfoKey(key, &subKeys, &values) != platform::kRegSuccess) return;
  for (uint32_t i = 0; i < kMaxEntries; ++i) {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (platform::RegEnumValue(key, i, &name, &type, &data) != platform::kRegSuccess) break;
    readValue(key, name);
  }
  readValue(key, "");
  for (uint32_t i = 0; i < kMaxEntries && depth < kMaxDepth; ++i) {
    std::string name;
    if (platform::RegEnumKey(key, i, &name) != platform::kRegSuccess) break;
    platform::RegKey child = platform::kRegInvalidKey;
    if (platform::RegOpenKey(key, name, &child) != platform::kRegSuccess) continue;
    walk(child, depth + 1);
    platform::RegCloseKey(child);
  }
  // A path through the chain of "k1" directories, as one lookup.
  platform::RegKey nested = platform::kRegInvalidKey;
  if (depth == 0 && platform::RegOpenKey(key, "k1\\k1\\k1", &nested) == platform::kRegSuccess)
    platform::RegCloseKey(nested);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string scope = storeRoot() + "/user";
  std::error_code ignored;
  std::filesystem::remove_all(scope, ignored);
  std::string directory = scope;
  bool first = true;
  for (std::string_view file : keyFiles(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (!first) directory += "/k1";
    first = false;
    std::filesystem::create_directories(directory);
    writeFile(directory + "/key", file);
  }
  walk(platform::HKEY_CURRENT_USER, 0);
  return 0;
}
