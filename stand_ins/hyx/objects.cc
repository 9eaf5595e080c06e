#include "stand_ins/hyx/objects.h"

#include <sys/mman.h>

#include "stand_ins/hyx/control.h"

namespace hyx_stand_in {

Objects::~Objects() {
  for (const auto& [key, object] : objects_) stand_in::control::CountForGood(object->kind);
}

Buffer::~Buffer() {
  if (owns_mapping) munmap(host, size);
}

Locked::State& Locked::state() {
  static State state;
  return state;
}

bool Fails(const char* function, const std::string& detail) {
  return stand_in::control::CallFails(function, detail);
}

int FailureResult() { return stand_in::control::HyxFailureResult(); }

}  // namespace hyx_stand_in
