// What tests may ask of the accelerator runtime stand-in.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace stand_in::control {

// The entry points called since the last reset, by name, in order: the most recent 4096 of them.
std::vector<std::string> RuntimeCalls();
void ResetRuntimeCalls();

// How many objects of a kind ("buffer", "device", "graph", "request", ...) are alive.
int LiveRuntimeObjects(const std::string& kind);

// Makes the next call of `entry_point` fail with the canonical `code` and no other effect.
void FailNextRuntimeCall(const std::string& entry_point, int code);
// Makes the `n`th call of `entry_point` from now fail in the same way; the calls before it pass.
void FailNthRuntimeCall(const std::string& entry_point, int n, int code);
// Forgets the failures that no call has met yet, and returns how many there were.
int ClearRuntimeFailures();

// The versions that the runtime reports, until the next call.
void SetRuntimeVersions(int api_major, int api_minor, int allocator_major, int allocator_minor);

struct RuntimeDeviceSpec {
  int chip_family = 3;
  bool has_selector = false;
  int selector = 0;
  int param = 1;
  std::vector<std::string> paths = {"/dev/null"};
};
void SetDefaultDeviceSpec(const RuntimeDeviceSpec& spec);

// Makes event managers call back this much later than the descriptor signals, until reset to 0.
void SetEventManagerDelay(int milliseconds);
// How many watched descriptors event managers have handed to their callbacks to close, since the
// process began.
int EventManagerDescriptorsHandedOver();

}  // namespace stand_in::control
