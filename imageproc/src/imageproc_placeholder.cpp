// Keeps the library non-empty while its front ends are added.
