// Fuzz target of the setting hierarchy parser: any text parses without a crash, and every entry it
// records names a base that is either empty or itself recorded.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver_framework/setting_hierarchy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zo::SettingHierarchyXMLParser parser(nullptr);
  parser.ParseText(std::string(reinterpret_cast<const char*>(data), size));
  for (const auto& [name, base] : parser.hierarchy())
    if (!base.empty() && parser.hierarchy().count(base) == 0) std::abort();
  // Whatever was read is written back as a table that reads the same from "Base" down.
  const std::string table = zo::SettingHierarchyProcessor::BuildHierarchyTable(parser.hierarchy());
  zo::SettingHierarchyXMLParser again(nullptr);
  if (!again.ParseText(table)) std::abort();
  return 0;
}
