// Stack sizes of fiber threads come in five classes: 4, 8, 16, 32 and 64 KiB.
#pragma once

#include <cstdint>

namespace thread::internal {

inline constexpr int kStackClasses = 5;
inline constexpr int64_t kDefaultFiberStackSize = 65536;

// The class of a requested size: 0 takes the default; sizes are clamped to 4..64 KiB.
int StackClassFor(int64_t requested);
inline int64_t StackClassBytes(int stack_class) { return int64_t{1} << (stack_class + 12); }

}  // namespace thread::internal
