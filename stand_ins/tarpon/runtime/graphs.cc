// Graph registration: the executable must be a whole package; it is kept by copy or read in place.
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "platforms/tarpon/api/executable_package_generated.h"
#include "stand_ins/tarpon/runtime/objects.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

struct TarponApi2_Graph : stand_in::tarpon::Counted<stand_in::tarpon::kGraph> {
  std::vector<uint8_t> copy;
  std::shared_ptr<stand_in::tarpon::Memory> in_place;
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

namespace {

bool IsPackage(const uint8_t* bytes, size_t size) {
  return size >= 12 && size < FLATBUFFERS_MAX_BUFFER_SIZE &&
         flatbuffers::Verifier(bytes, size).VerifyBuffer<platforms::tarpon::api::Package>(nullptr);
}

}  // namespace

extern "C" {

TarponApi2_Status TarponApi2_VirtualDevice_RegisterGraph(TarponApi2_VirtualDevice*,
                                                         const void* executable, size_t size,
                                                         int32_t, int32_t, int32_t, int32_t,
                                                         TarponApi2_Graph** graph) {
  STAND_IN_ENTER();
  const auto* bytes = static_cast<const uint8_t*>(executable);
  if (bytes == nullptr || !IsPackage(bytes, size))
    return Failure(3, "The executable is no valid package.");
  auto* made = new TarponApi2_Graph;
  made->copy.assign(bytes, bytes + size);
  made->bytes = made->copy.data();
  made->size = size;
  *graph = made;
  return Ok();
}

TarponApi2_Status TarponApi2_VirtualDevice_RegisterGraphByBuffer(TarponApi2_VirtualDevice*,
                                                                 TarponApi2_Buffer* executable,
                                                                 int32_t, int32_t, int32_t,
                                                                 TarponApi2_Graph** graph) {
  STAND_IN_ENTER();
  if (executable == nullptr || !IsPackage(executable->data(), executable->size)) {
    return Failure(3, "The executable is no valid package.");
  }
  auto* made = new TarponApi2_Graph;
  made->in_place = executable->memory;
  made->bytes = executable->data();
  made->size = executable->size;
  *graph = made;
  return Ok();
}

TarponApi2_Status TarponApi2_VirtualDevice_UnregisterGraph(TarponApi2_VirtualDevice*,
                                                           TarponApi2_Graph* graph) {
  STAND_IN_ENTER();
  delete graph;
  return Ok();
}

}  // extern "C"
