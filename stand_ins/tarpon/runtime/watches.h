// The numbers of an event manager's descriptor watches, as the runtime defines them. They are
// written here rather than taken from a client's header, so that a client that has them wrong
// meets the runtime's values and fails.
#pragma once

#include <cstdint>

namespace stand_in::tarpon {

// The one kind of watch: until the descriptor signals.
inline constexpr int32_t kWatchUntilSignalled = 1;

// What a watch's callback hears: the descriptor has signalled; or the watch has ended, which hands
// the descriptor to the callback to close.
inline constexpr int32_t kWatchEnded = 1;
inline constexpr int32_t kDescriptorSignalled = 2;

}  // namespace stand_in::tarpon
