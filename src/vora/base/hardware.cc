#include "vora/base/hardware.h"

#include <dlfcn.h>

#include "absl/base/no_destructor.h"
#include "absl/log/log.h"

namespace vora {
namespace {

constexpr int kPropertyValueSize = 92;

std::string ReadHardwareName() {
  const SystemPropertyGetter get = GetSystemPropertyFunction();
  if (get == nullptr) return "";
  char value[kPropertyValueSize] = {};
  const int length = get("ro.hardware", value);
  if (length <= 0) return "";
  std::string name(value, std::min(length, kPropertyValueSize - 1));
  LOG(INFO) << "__system_property_get:"
            << "ro.hardware"
            << "=" << name;
  return name;
}

}  // namespace

SystemPropertyGetter GetSystemPropertyFunction() {
  static const SystemPropertyGetter function = []() -> SystemPropertyGetter {
    void* library = dlopen("libc.so", RTLD_LAZY | RTLD_GLOBAL);
    if (library == nullptr) {
      LOG(ERROR) << "dlsym(\"libc.so\", \"__system_property_get\"): " << dlerror();
      return nullptr;
    }
    // The C library is never unloaded, so the address outlives the handle.
    auto* found = reinterpret_cast<SystemPropertyGetter>(dlsym(library, "__system_property_get"));
    dlclose(library);
    return found;
  }();
  return function;
}

const std::string& GetHardwareName() {
  static const absl::NoDestructor<std::string> name(ReadHardwareName());
  return *name;
}

bool IsPeltaOrQuoin() {
  static const bool result = GetHardwareName() == "pelta" || GetHardwareName() == "quoin";
  return result;
}

}  // namespace vora
