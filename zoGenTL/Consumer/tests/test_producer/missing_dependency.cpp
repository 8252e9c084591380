// A producer file that needs a library the loader cannot find: it exists, yet it does not load.
int ZoTestAbsentDependency();
extern "C" __attribute__((visibility("default"))) int ZoTestNeedsAbsentDependency();

int ZoTestNeedsAbsentDependency() { return ZoTestAbsentDependency(); }
