// The stand-in's own bookkeeping: calls, injected failures and live objects.
#pragma once

#include <optional>
#include <string>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"

namespace stand_in::tarpon {

// Records the call; for a call that can fail, an injected failure comes back to be returned at
// once.
std::optional<TarponApi2_Status> Enter(const char* entry_point, bool fallible = true);
TarponApi2_Status Ok();
TarponApi2_Status Failure(int code, const std::string& message);

void CountObject(const std::string& kind, int change);

// Counts the life of whatever derives from it.
template <const char* kKind>
struct Counted {
  Counted() { CountObject(kKind, 1); }
  Counted(const Counted&) { CountObject(kKind, 1); }
  ~Counted() { CountObject(kKind, -1); }
};

}  // namespace stand_in::tarpon

// Begins every fallible entry point.
#define STAND_IN_ENTER()                                                                     \
  if (const std::optional<TarponApi2_Status> injected = ::stand_in::tarpon::Enter(__func__)) \
  return *injected
// Begins every other one.
#define STAND_IN_RECORD() ::stand_in::tarpon::Enter(__func__, /*fallible=*/false)
