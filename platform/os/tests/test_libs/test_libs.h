/* The exports of the libraries the loader tests load, which find them by name. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* probe.c: which copy of the probe was found (its PROBE_VALUE). */
int zo_test_probe_value(void);
/* probe.c with PROBE_TLS: the calls of the calling thread so far, this one included. */
int zo_test_probe_thread_calls(void);
/* loader_caller.cpp: loads name through the platform loader, from inside this library. */
void* zo_test_load_from_here(const char* name);

#ifdef __cplusplus
}
#endif
