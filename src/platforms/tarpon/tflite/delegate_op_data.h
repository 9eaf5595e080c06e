#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platforms/tarpon/shared_memory/mapped_memory.h"

namespace platforms::tarpon::tflite {

// A compiled executable, owned by the kernel that runs it.
class DelegateOpData {
 public:
  virtual ~DelegateOpData() = default;
  virtual const uint8_t* data() const = 0;
  virtual size_t size() const = 0;
};

// An executable that stays in the read-only mapping that the compile service handed over.
class DelegateOpMmapData : public DelegateOpData {
 public:
  explicit DelegateOpMmapData(std::unique_ptr<MappedMemory> mapping)
      : mapping_(std::move(mapping)) {}
  const uint8_t* data() const override { return mapping_->address(); }
  size_t size() const override { return mapping_->size(); }

 private:
  std::unique_ptr<MappedMemory> mapping_;
};

}  // namespace platforms::tarpon::tflite
