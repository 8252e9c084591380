/* A library the loader tests load: it tells which copy was found. */
__attribute__((visibility("default"))) int zo_test_probe_value(void) { return PROBE_VALUE; }
