// A TensorFlow Lite external context that owns read-only mappings of files, each under a region
// name, and keeps the status of the last run of the accelerator's NNAPI custom operator. Installed
// in an interpreter's accelerator slot, it lets that operator hand NNAPI a window of the mapped
// model file instead of a copy of the executable.
//
// Not synchronised: it is made once and then read, except the status, which the interpreter's
// thread writes during Invoke; read it after Invoke has returned.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "absl/status/status.h"
#include "tensorflow/lite/core/c/common.h"

namespace platforms::tarpon::nnapi {

// The external-context slot that the accelerator's NNAPI custom operator looks in.
inline constexpr TfLiteExternalContextType kCorvaxExternalContext =
    static_cast<TfLiteExternalContextType>(2);
// The region that holds the model itself.
inline constexpr char kMainModelRegion[] = "Main Model";

// The public view of a context.
class CorvaxContextNnapiCustomOp : public TfLiteExternalContext {
 public:
  struct MemoryRegion {
    const void* address = nullptr;
    size_t size_in_bytes = 0;  // Of the file when it was mapped, and of the mapping.
  };

  virtual ~CorvaxContextNnapiCustomOp() = default;
  // False when no region has that name; `region` is then untouched.
  virtual bool GetMemoryRegion(const std::string& name, const MemoryRegion** region) const = 0;
  virtual absl::StatusCode LastStatusCode() const = 0;

 protected:
  CorvaxContextNnapiCustomOp();
};

class CorvaxContextNnapiCustomOpInternal : public CorvaxContextNnapiCustomOp {
 public:
  struct MappedAllocation {
    int fd = -1;
    MemoryRegion region;
  };

  // A context that maps `model_path` as the main model region; null when that fails.
  static std::unique_ptr<CorvaxContextNnapiCustomOpInternal> Create(const std::string& model_path);

  // Unmaps and closes every region.
  ~CorvaxContextNnapiCustomOpInternal() override;

  // Maps the whole file read-only under `name`, replacing an earlier region of that name.
  absl::Status MapFile(const std::string& name, const std::string& path);

  bool GetMemoryRegion(const std::string& name, const MemoryRegion** region) const override;
  // As GetMemoryRegion, with the descriptor.
  bool GetAllocation(const std::string& name, const MappedAllocation** allocation) const;

  absl::StatusCode LastStatusCode() const override { return status_.code(); }
  void set_status(absl::Status status) { status_ = std::move(status); }

 private:
  CorvaxContextNnapiCustomOpInternal();
  static void Release(const MappedAllocation& allocation);

  std::unordered_map<std::string, MappedAllocation> regions_;
  absl::Status status_;
};

}  // namespace platforms::tarpon::nnapi
