// Kernel libraries and their functions.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "stand_ins/hyx/elf_symbols.h"
#include "stand_ins/hyx/entry_points.h"
#include "stand_ins/hyx/objects.h"

using namespace hyx_stand_in;  // NOLINT(google-build-using-namespace): the entry points are global.

int HyxCapi_OpenNamedLibraryFromBuffer(HyxCapi_Device* device, const void* image, uint32_t size,
                                       const char* name, HyxCapi_Library** out) {
  if (Fails(__func__, name == nullptr ? "" : name)) return FailureResult();
  if (image == nullptr || name == nullptr) return kFailed;
  std::optional<std::set<std::string>> functions = DefinedFunctions(image, size);
  if (!functions) return kFailed;
  auto library = std::make_shared<Library>();
  library->device = Objects::Key(device);
  library->name = name;
  library->functions = *std::move(functions);
  const Locked objects;
  if (objects->Find<Device>(device) == nullptr) return kFailed;
  return Create(*objects, std::move(library), out);
}

int HyxCapi_ReleaseLibrary(HyxCapi_Library* library) { return Release<Library>(__func__, library); }

int HyxCapi_GetFunction(HyxCapi_Library* library_handle, const char* name, HyxCapi_Function** out) {
  if (Fails(__func__, name == nullptr ? "" : name)) return FailureResult();
  if (name == nullptr) return kFailed;
  const Locked objects;
  const std::shared_ptr<Library> library = objects->Find<Library>(library_handle);
  const HostKernel kernel = FindHostKernel(name);
  if (library == nullptr || library->functions.count(name) == 0 || kernel == nullptr) {
    return kFailed;
  }
  auto function = std::make_shared<Function>();
  function->library = Objects::Key(library_handle);
  function->name = name;
  function->kernel = kernel;
  return Create(*objects, std::move(function), out);
}

int HyxCapi_ReleaseFunction(HyxCapi_Function* function) {
  return Release<Function>(__func__, function);
}
