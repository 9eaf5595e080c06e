// Executable packages, as the accelerator's custom operator and the DSP hand them to the reader.
#include <cstddef>
#include <cstdint>

#include "platforms/tarpon/driver/package_registry.h"

namespace {

using platforms::tarpon::driver::ExecutableLayersInfo;
using platforms::tarpon::driver::PackageRegistry;

// Reads every field that a caller of an accepted package reads, so that the sanitizers see each.
void ReadLayers(const ExecutableLayersInfo& info) {
  for (int i = 0; i < info.NumInputLayers(); ++i) {
    const auto* layer = info.InputLayer(i)->layer();
    (void)layer->name()->str();
    (void)info.InputLayerSizeBytes(i);
    (void)info.InputLayerElementCount(i);
  }
  for (int i = 0; i < info.NumOutputLayers(); ++i) {
    const auto* layer = info.OutputLayer(i)->layer();
    (void)layer->name()->str();
    (void)info.OutputLayer(i)->output_layer();
    (void)info.OutputLayerSizeBytes(i);
    (void)info.OutputLayerElementCount(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto info = PackageRegistry::GetMainExecutableLayersInfo(data, size);
  if (info.ok()) ReadLayers(**info);
  return 0;
}
