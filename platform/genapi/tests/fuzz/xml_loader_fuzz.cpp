// Fuzz target: descriptions of any content are loaded, connected to a small register image and
// every node is read; only GenICam exceptions may come out.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "../memory_port.h"
#include "platform/genapi/node_map.h"

using namespace platform::genapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CNodeMapRef map;
  try {
    map._LoadXMLFromString(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const GenericException&) {
    return 0;
  }
  MemoryPort port(4096);
  for (size_t i = 0; i < port.bytes.size(); ++i) port.bytes[i] = static_cast<uint8_t>(i * 37);
  map._Connect(&port);
  NodeList_t nodes;
  map._GetNodes(nodes);
  for (INode* n : nodes) {
    try {
      if (!IsReadable(n)) continue;
      if (CValuePtr v = n) v->ToString();
      if (CIntegerPtr i = n) {
        (void)i->GetMin();
        (void)i->GetMax();
        (void)i->GetInc();
      }
      if (CFloatPtr f = n) (void)(f->GetMin() + f->GetMax());
      if (CIntegerPtr i = n; i && IsWritable(n)) i->SetValue(i->GetValue(), false);
    } catch (const GenericException&) {
    }
  }
  map._Poll(1000);
  return 0;
}
