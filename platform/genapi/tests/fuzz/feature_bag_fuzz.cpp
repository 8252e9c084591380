// Fuzz target: feature-bag texts of any content, read as a bagger's bags and as one bag, then loaded
// into a description with selectors, locks and every value type. Only GenICam exceptions may come out.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "../memory_port.h"
#include "platform/genapi/feature_bag.h"
#include "platform/genapi/node_map.h"

using namespace platform::genapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryPort port(0x10000);
  static CNodeMapRef* map = [] {
    std::ifstream in(std::string(ZO_GENAPI_TEST_DATA) + "/features.xml");
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto* m = new CNodeMapRef;
    m->_LoadXMLFromString(xml);
    m->_Connect(&port);
    return m;
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream in(text);
    CFeatureBagger bagger;
    in >> bagger;
    gcstring_vector errors;
    bagger.UnBag(map->_Ptr(), true, &errors);
  } catch (const GenericException&) {
  }
  try {
    std::istringstream in(text);
    CFeatureBag bag;
    in >> bag;
    gcstring_vector errors;
    bag.LoadFromBag(map->_Ptr(), size % 2 == 0, &errors);
    std::ostringstream out;
    out << bag;
  } catch (const GenericException&) {
  }
  return 0;
}
