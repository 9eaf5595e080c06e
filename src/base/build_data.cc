#include "base/build_data.h"

namespace {

// Builds are reproducible, so they carry no time stamp.
constexpr int64_t kBuildTimestamp = 0;
constexpr bool kVerifiable = true;
constexpr bool kSlowBuild = false;

}  // namespace

int64_t BuildData::Timestamp() { return kBuildTimestamp; }
bool BuildData::IsVerifiable() { return kVerifiable; }
bool BuildData::IsSlowBuild() { return kSlowBuild; }
