/*
 * Works out the byte sizes of a package's layers from the fields stored there, holding pointers to
 * them and copying nothing.
 */
#include "platforms/tarpon/api/layer_information.h"

#include "absl/log/check.h"
#include "platforms/tarpon/api/tensor_util.h"

namespace platforms::tarpon::api {

LayerInformation::LayerInformation(const Layer* layer) : layer_(layer) { CHECK(layer != nullptr); }

uint32_t LayerInformation::DataTypeSize() const { return ElementSizeOf(layer_->data_type()); }

// The product is taken in 32 bits and wraps beyond them. Extents 2, 3 and 4 with 2-byte elements
// and 3 repetitions give 24 * 2 * 3 = 144.
uint32_t LayerInformation::SizeBytes() const {
  const uint32_t elements = layer_->shape() != nullptr
                                ? GetNumElements(layer_->shape())
                                : static_cast<uint32_t>(layer_->dim_0()) *
                                      static_cast<uint32_t>(layer_->dim_1()) *
                                      static_cast<uint32_t>(layer_->dim_2());
  return elements * DataTypeSize() * static_cast<uint32_t>(layer_->repeat_count());
}

// The base is constructed first, so its null check runs before the details are read.
OutputLayerInformation::OutputLayerInformation(const Layer* layer)
    : LayerInformation(layer), output_layer_(layer->details_as_OutputLayerDetails()) {}

}  // namespace platforms::tarpon::api
