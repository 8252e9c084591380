// The library the missing-dependency producer needs; it is built where no loader looks.
__attribute__((visibility("default"))) int ZoTestAbsentDependency();

int ZoTestAbsentDependency() { return 0; }
