// The interface descriptors of a USB3 Vision device's configuration descriptor set.
#include "u3v_descriptors.h"

namespace u3v {

// Steps through the set by each descriptor's own length byte and collects those of type 4
// (interface) that have their full 9 bytes.
bool WalkInterfaceDescriptors(const uint8_t* config, size_t n, std::vector<InterfaceDescriptor>& interfaces) {
  interfaces.clear();
  if (!config || n <= 9) return false;
  const size_t total = static_cast<size_t>(config[2] | (config[3] << 8));
  // 18 bytes are the 9-byte configuration descriptor plus one interface descriptor of 9.
  if (n < total || total < 18) return false;
  for (size_t i = config[0]; i + 2 <= total;) {
    const uint8_t length = config[i];
    if (length == 0 || i + length > total) break;
    if (config[i + 1] == 4 && length >= 9)
      interfaces.push_back(InterfaceDescriptor{config[i + 2], config[i + 5], config[i + 6], config[i + 7]});
    i += length;
  }
  return true;
}

}  // namespace u3v
