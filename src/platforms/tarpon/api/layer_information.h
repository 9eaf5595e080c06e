// Typed views of an executable's input and output layers. They point into the package bytes, which
// must outlive them, and are read-only, so any thread may read them.
#pragma once

#include <cstdint>

#include "platforms/tarpon/api/executable_package_generated.h"

namespace platforms::tarpon::api {

class LayerInformation {
 public:
  virtual ~LayerInformation() = default;

  const Layer* layer() const { return layer_; }
  // 0 for a data type code that the format lacks, which the package reader refuses.
  uint32_t DataTypeSize() const;
  // Elements, from the shape when there is one and the three extents otherwise, times the element
  // size and the repetitions.
  uint32_t SizeBytes() const;

 protected:
  explicit LayerInformation(const Layer* layer);

 private:
  const Layer* layer_;
};

class InputLayerInformation : public LayerInformation {
 public:
  explicit InputLayerInformation(const Layer* layer) : LayerInformation(layer) {}
};

class OutputLayerInformation : public LayerInformation {
 public:
  explicit OutputLayerInformation(const Layer* layer);

  // Null when the layer carries no output details.
  const OutputLayerDetails* output_layer() const { return output_layer_; }

 private:
  const OutputLayerDetails* output_layer_;
};

}  // namespace platforms::tarpon::api
