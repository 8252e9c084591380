/* A library the loader tests load: it tells which copy was found. */
#include "test_libs.h"

__attribute__((visibility("default"))) int zo_test_probe_value(void) { return PROBE_VALUE; }

#ifdef PROBE_TLS
/* Counts the calls of the calling thread. */
static __thread int t_calls;
__attribute__((visibility("default"))) int zo_test_probe_thread_calls(void) { return ++t_calls; }
#endif
