// Timed wakelock managers: told of every submission and completion.
#include "stand_ins/tarpon/runtime/objects.h"

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

extern "C" {

TarponApi2_ConfigPair* TarponApi2_TimedWakeLockManager_ConfigPair_Create(int32_t power_state,
                                                                         int64_t timeout_us) {
  // This returns a pointer and no status, so the call is recorded but an injected failure cannot
  // come back through it.
  STAND_IN_RECORD();
  auto* pair = new TarponApi2_ConfigPair;
  // The memory power state keeps its default of 0 in this form; the _2 form sets it.
  pair->power_state = power_state;
  pair->timeout_us = timeout_us;
  return pair;
}

TarponApi2_ConfigPair* TarponApi2_TimedWakeLockManager_ConfigPair_Create_2(
    int32_t power_state, int32_t memory_power_state, int64_t timeout_us) {
  STAND_IN_RECORD();
  auto* pair = new TarponApi2_ConfigPair;
  pair->power_state = power_state;
  pair->memory_power_state = memory_power_state;
  pair->timeout_us = timeout_us;
  return pair;
}

void TarponApi2_TimedWakeLockManager_ConfigPair_Free(TarponApi2_ConfigPair* pair) {
  STAND_IN_RECORD();
  delete pair;
}

TarponApi2_Status TarponApi2_TimedWakeLockManager_Create(
    TarponApi2_ConfigPair* const* pairs, int32_t count, TarponApi2_EventManager* events,
    TarponApi2_Callback, TarponApi2_VirtualDevice* device,
    TarponApi2_TimedWakeLockManager** manager) {
  STAND_IN_ENTER();
  // Both are checked for null and not stored; the callback is not used at all.
  if (events == nullptr || device == nullptr)
    return Failure(3, "A manager needs an event manager and a device.");
  *manager = new TarponApi2_TimedWakeLockManager;
  // The values are copied, so the pairs may be freed once this returns. A count of 0 gives a
  // manager without steps.
  for (int32_t i = 0; i < count; ++i) {
    (*manager)->steps.push_back(
        {pairs[i]->power_state, pairs[i]->memory_power_state, pairs[i]->timeout_us});
  }
  return Ok();
}

void TarponApi2_TimedWakeLockManager_Free(TarponApi2_TimedWakeLockManager* manager) {
  STAND_IN_RECORD();
  delete manager;
}

TarponApi2_Status TarponApi2_TimedWakeLockManager_NotifySubmission(
    TarponApi2_TimedWakeLockManager* manager) {
  // An injected failure returns from here, before the count changes.
  STAND_IN_ENTER();
  ++manager->in_flight;
  return Ok();
}

TarponApi2_Status TarponApi2_TimedWakeLockManager_NotifyCompletion(
    TarponApi2_TimedWakeLockManager* manager) {
  STAND_IN_ENTER();
  // After one submission, the first completion brings the count to 0 and a second one gets code 9.
  if (manager->in_flight == 0) return Failure(9, "No submission to complete.");
  --manager->in_flight;
  return Ok();
}

}  // extern "C"
