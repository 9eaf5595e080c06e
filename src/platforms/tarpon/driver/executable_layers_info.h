#pragma once

#include <cstdint>
#include <vector>

#include "platforms/tarpon/api/executable_package_generated.h"
#include "platforms/tarpon/api/layer_information.h"

namespace platforms::tarpon::driver {

// The input and output layers of one executable, in the executable's order. Points into the package
// bytes, which must outlive it.
class ExecutableLayersInfo {
 public:
  explicit ExecutableLayersInfo(const api::Executable& executable);

  int NumInputLayers() const { return static_cast<int>(inputs_.size()); }
  int NumOutputLayers() const { return static_cast<int>(outputs_.size()); }
  // Null for an index outside the list.
  const api::InputLayerInformation* InputLayer(int index) const;
  const api::OutputLayerInformation* OutputLayer(int index) const;

  // The accessors below take an index inside the list; another is a fatal error.
  // `size_bytes` times the repetitions.
  uint32_t InputLayerSizeBytes(int index) const;
  uint32_t OutputLayerSizeBytes(int index) const;
  // The three extents times the repetitions; the shape is not consulted.
  uint32_t InputLayerElementCount(int index) const;
  uint32_t OutputLayerElementCount(int index) const;

 private:
  std::vector<api::InputLayerInformation> inputs_;
  std::vector<api::OutputLayerInformation> outputs_;
};

}  // namespace platforms::tarpon::driver
