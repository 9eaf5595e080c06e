#include "platforms/tarpon/driver/executable_layers_info.h"

#include "absl/log/check.h"

namespace platforms::tarpon::driver {
namespace {

template <typename Information>
std::vector<Information> Wrap(const flatbuffers::Vector<flatbuffers::Offset<api::Layer>>* layers) {
  std::vector<Information> result;
  if (layers == nullptr) return result;
  result.reserve(layers->size());
  for (const api::Layer* layer : *layers) result.emplace_back(layer);
  return result;
}

template <typename Information>
const Information* At(const std::vector<Information>& layers, int index) {
  return index >= 0 && index < static_cast<int>(layers.size()) ? &layers[index] : nullptr;
}

uint32_t ElementCount(const api::LayerInformation* information) {
  CHECK(information != nullptr) << "layer != nullptr";
  const api::Layer& layer = *information->layer();
  return static_cast<uint32_t>(layer.dim_0()) * static_cast<uint32_t>(layer.dim_1()) *
         static_cast<uint32_t>(layer.dim_2()) * static_cast<uint32_t>(layer.repeat_count());
}

}  // namespace

ExecutableLayersInfo::ExecutableLayersInfo(const api::Executable& executable)
    : inputs_(Wrap<api::InputLayerInformation>(executable.input_layers())),
      outputs_(Wrap<api::OutputLayerInformation>(executable.output_layers())) {}

const api::InputLayerInformation* ExecutableLayersInfo::InputLayer(int index) const {
  return At(inputs_, index);
}

const api::OutputLayerInformation* ExecutableLayersInfo::OutputLayer(int index) const {
  return At(outputs_, index);
}

uint32_t ExecutableLayersInfo::InputLayerSizeBytes(int index) const {
  const api::InputLayerInformation* input = InputLayer(index);
  CHECK(input != nullptr) << "InputLayer(index) != nullptr";
  return static_cast<uint32_t>(input->layer()->size_bytes()) *
         static_cast<uint32_t>(input->layer()->repeat_count());
}

uint32_t ExecutableLayersInfo::OutputLayerSizeBytes(int index) const {
  const api::OutputLayerInformation* output = OutputLayer(index);
  CHECK(output != nullptr) << "OutputLayer(index) != nullptr";
  return output->SizeBytes();
}

uint32_t ExecutableLayersInfo::InputLayerElementCount(int index) const {
  return ElementCount(InputLayer(index));
}

uint32_t ExecutableLayersInfo::OutputLayerElementCount(int index) const {
  return ElementCount(OutputLayer(index));
}

}  // namespace platforms::tarpon::driver
