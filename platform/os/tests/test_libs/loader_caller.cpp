// A library that loads through the platform loader, so the search starts in its own directory.
#include "test_libs.h"

#include "platform/module.h"

extern "C" __attribute__((visibility("default"))) void* zo_test_load_from_here(const char* name) {
  return platform::LoadLibrary(name);
}
