// Fuzz target: configuration descriptor sets of any content, as a device answers the request for them;
// the walk reads only inside the total length the set gives.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "u3v_descriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the bytes read: AddressSanitizer sees every read beyond them.
  const std::vector<uint8_t> config(data, data + size);
  std::vector<u3v::InterfaceDescriptor> interfaces;
  u3v::WalkInterfaceDescriptors(config.data(), config.size(), interfaces);
  return 0;
}
