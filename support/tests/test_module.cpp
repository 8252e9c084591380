// A small library that the library-wrapper test loads.
#include "test_module.h"

extern "C" __attribute__((visibility("default"))) int zo_test_module_answer() { return 42; }
