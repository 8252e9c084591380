// Fuzz target: any bytes as a setting file on disk, read the ways a setting file is read: its
// content descriptor (the scan of its first line that names one, with the character references
// decoded), an update of a list whose descriptor matches or not, and an import as a new list.
#include "fuzz_target.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "objmodel/objmodel.h"

namespace {

constexpr int kFlags = sfFile | sfTranslationDict | sfConstants | sfDocStrings | sfDisplayNames;

// A private directory for the one file, removed at exit.
const std::string& settingPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zo_setting_file_fuzz.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) __builtin_trap();
    static const std::string directory(buffer.data());
    std::atexit([] {
      std::remove((directory + "/camera.xml").c_str());
      ::rmdir(directory.c_str());
    });
    return directory + "/camera.xml";
  }();
  return path;
}

HLIST buildTarget() {
  HLIST list = INVALID_ID;
  zoPropListCreate(&list, "Camera", 0, cfReadAccess | cfWriteAccess, 0);
  HOBJ handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(list, "Gain", vtInt, 1, 3, "%d", &handle, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(list, "Mode", vtString, 2, 3, "%s", &handle, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(list, "Ratio", vtDouble, 1, 3, "%f", &handle, 0);
  HLIST format = INVALID_ID;
  zoPropListCreate(&format, "Format", 0, 3, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterList(list, format, &handle, 0);
  handle = OBJMODEL_REGISTER_APPEND;
  zoPropListRegisterProp(format, "Width", vtInt64, 1, 3, "%lld", &handle, 0);
  return list;
}

// The same list with the content descriptor 'Camera&"1"', which only an import gives a root list.
HLIST buildDescribedTarget() {
  static const bool once = [] {
    HLIST plain = buildTarget();
    // Only a setting that exists in process memory can be overwritten there.
    if (zoPropListExport(plain, "fuzzDescribed", sfRAM, 0, 0) != 0) __builtin_trap();
    zoPropListDelete(plain, 1);
    std::vector<char> text(1 << 16);
    unsigned int size = static_cast<unsigned int>(text.size());
    if (zoReadSettingFromRAM("fuzzDescribed", text.data(), &size, 0, 0) != 0) __builtin_trap();
    std::string described(text.data());
    const size_t root = described.find("<PropList ");
    if (root == std::string::npos) __builtin_trap();
    described.insert(root + 10, "contentDescriptor=\"Camera&amp;&quot;1&quot;\" ");
    return zoWriteSettingToRAM("fuzzDescribed", described.c_str(), 0, 0, 0) == 0;
  }();
  HLIST list = INVALID_ID;
  if (!once || zoPropListImport(&list, "fuzzDescribed", sfRAM, 0, 0) != 0) __builtin_trap();
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = settingPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) __builtin_trap();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) __builtin_trap();
  if (std::fclose(file) != 0) __builtin_trap();

  char descriptor[64];
  unsigned int descriptorSize = sizeof descriptor;
  zoSettingGetContentDescriptor(path.c_str(), sfFile, 0, descriptor, &descriptorSize, 0);
  std::vector<char> large(descriptorSize > sizeof descriptor ? descriptorSize : 1);
  unsigned int largeSize = static_cast<unsigned int>(large.size());
  zoSettingGetContentDescriptor(path.c_str(), sfFile, 0, large.data(), &largeSize, 0);
  zoDoesSettingExist(path.c_str(), sfFile, 0, 0);

  for (const bool described : {false, true}) {
    HLIST target = described ? buildDescribedTarget() : buildTarget();
    zoPropListUpdate(target, path.c_str(), kFlags, 0, 0);
    zoPropListUpdate(target, path.c_str(), kFlags | sfCreateMissing | sfDerivedLists | sfIncludeReadOnly, 0, 0);
    zoPropListDelete(target, 1);
  }

  HLIST imported = INVALID_ID;
  if (zoPropListImport(&imported, path.c_str(), kFlags | sfDerivedLists, 0, 0) == 0) {
    zoPropListExport(imported, "fuzzOut", sfRAM | sfConstants | sfTranslationDict, 0, 0);
    zoPropListDelete(imported, 1);
  }
  return 0;
}
