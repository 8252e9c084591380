// Keeping a run-time loaded media library mapped for the rest of the process.
#include "keep_mapped.h"

#include <dlfcn.h>

#include <string>

#include "support/dynamic_library.h"

namespace zo::devhub {

void keepMapped(const DynamicLibrary& library) {
  const std::string path = library.path();
  if (path.empty()) return;
  // Marks the loaded object as never to be unloaded; the extra reference is dropped at once.
  if (void* pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pinned);
}

}  // namespace zo::devhub
