// Keeps the library non-empty while its filters are added.
