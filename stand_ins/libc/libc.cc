// Stands for the C library under the name "libc.so", which code opens to find the property reader.
// It has no code: a lookup in it falls through to its dependencies.
