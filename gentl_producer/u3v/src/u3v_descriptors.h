// The interface descriptors of a USB3 Vision device's configuration descriptor set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace u3v {

struct InterfaceDescriptor {
  uint8_t number = 0;
  uint8_t interfaceClass = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
};

// Walks the n bytes read of a configuration descriptor set (its total length at bytes 2 and 3) and
// lists its interface descriptors in order; the walk stops at a descriptor of length 0 or one that
// runs past the total. False (nothing listed) when the total length is implausible.
bool WalkInterfaceDescriptors(const uint8_t* config, size_t n, std::vector<InterfaceDescriptor>& interfaces);

}  // namespace u3v
