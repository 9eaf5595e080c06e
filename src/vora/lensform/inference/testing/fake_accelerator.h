// An accelerator for tests of the engine: its delegate takes no node, and it keeps imported
// buffers in a table. Not thread-safe; reset between tests.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "vora/lensform/inference/accelerator_delegate.h"

namespace lensform::testing {

struct FakeAccelerator {
  static FakeAccelerator& Get();

  // Controls.
  bool fail_options = false;
  bool fail_create = false;
  int imports_before_failure = -1;  // Negative for never.
  bool fail_frees = false;

  // What happened.
  AcceleratorOverrides overrides;
  struct Import {
    const void* host_address;
    size_t size;
  };
  std::map<int32_t, Import> imports;  // The handles not yet freed.
  int32_t next_handle = 1;
  TfLiteDelegate* delegate = nullptr;  // While it lives.
  // Files are read, not mapped; they stay for the process.
  std::map<std::string, std::string> mapped_files;
  int mappings = 0;
};

}  // namespace lensform::testing
