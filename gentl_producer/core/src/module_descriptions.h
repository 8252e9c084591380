// The five built-in module descriptions, embedded into the library when it is built from the files in
// gentl_producer/core/descriptions (generated source: module_descriptions_data.cpp).
#pragma once

#include <cstddef>

namespace GenTL {

// Indexed by ModuleType: system, interface, device, data stream, buffer. Each text is the file's
// bytes followed by one NUL that the size does not count.
extern const char* const kEmbeddedDescriptionData[5];
extern const size_t kEmbeddedDescriptionSize[5];

}  // namespace GenTL
