// The files that the library carries in its own image. The build generates the accessors (see
// vora_embedded_file); they cannot fail, and what they return is constant and never freed.
#pragma once

#include <cstddef>
#include <cstdint>

struct EmbeddedFile {
  const char* name;
  const char* data;  // Aligned to 16 bytes.
  uint64_t size;
  unsigned char digest[16];  // MD5, for whoever inspects the image. Nothing checks it.
};

// Each returns the first record of a table that is sorted by name and ends in a record of zeros.
const EmbeddedFile* EmbeddedGraphFileToc();     // The network, compiled for the accelerator.
const EmbeddedFile* EmbeddedKernelFileToc();    // The DSP kernel library.
const EmbeddedFile* EmbeddedModelFileToc();     // The network, as a TensorFlow Lite model.
const EmbeddedFile* EmbeddedZoneInfoFileToc();  // Time zones, in TZif form.

inline size_t EmbeddedZoneInfoFileCount() {
  size_t count = 0;
  while (EmbeddedZoneInfoFileToc()[count].name != nullptr) ++count;
  return count;
}
