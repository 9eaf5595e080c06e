#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

#include "stand_ins/tarpon/runtime/objects.h"

namespace stand_in::tarpon {

std::shared_ptr<Memory> Memory::Alias(void* address, size_t size) {
  return std::shared_ptr<Memory>(
      new Memory(Kind::kAlias, static_cast<uint8_t*>(address), size, nullptr, 0));
}

std::shared_ptr<Memory> Memory::Map(int fd, size_t size, uint64_t offset) {
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset / page * page;
  const size_t length = size + (offset - start);
  void* const mapping =
      mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return nullptr;
  return std::shared_ptr<Memory>(new Memory(
      Kind::kMapped, static_cast<uint8_t*>(mapping) + (offset - start), size, mapping, length));
}

namespace {

// Each allocation is followed by a line of guard bytes, so that a user that reaches past its buffer
// meets them and not bytes that pass for its own: a read finds the guard, a write is caught when
// the memory goes, and the address sanitizer, for which the line is poisoned, stops either at once.
constexpr size_t kGuardBytes = kAlignment;
constexpr uint8_t kGuard = 0xFD;

void Poison(uint8_t* guard) {
#ifdef __SANITIZE_ADDRESS__
  ASAN_POISON_MEMORY_REGION(guard, kGuardBytes);
#else
  (void)guard;
#endif
}

void Unpoison(uint8_t* guard) {
#ifdef __SANITIZE_ADDRESS__
  ASAN_UNPOISON_MEMORY_REGION(guard, kGuardBytes);
#else
  (void)guard;
#endif
}

}  // namespace

// Exactly `size` bytes, zeroed so that what a user reads before it writes is known, then the
// guard.
std::shared_ptr<Memory> Memory::Allocate(size_t size) {
  auto* data =
      static_cast<uint8_t*>(::operator new (size + kGuardBytes, std::align_val_t{kAlignment}));
  std::memset(data, 0, size);
  std::memset(data + size, kGuard, kGuardBytes);
  Poison(data + size);
  return std::shared_ptr<Memory>(new Memory(Kind::kAllocated, data, size, nullptr, 0));
}

Memory::~Memory() {
  if (kind_ == Kind::kMapped) munmap(mapping_, mapping_size_);
  if (kind_ == Kind::kAllocated) {
    uint8_t* const guard = data_ + size_;
    Unpoison(guard);
    if (std::any_of(guard, guard + kGuardBytes, [](uint8_t byte) { return byte != kGuard; })) {
      std::fprintf(stderr, "A user of the accelerator runtime wrote past a %zu-byte buffer.\n",
                   size_);
      std::abort();
    }
    ::operator delete (data_, std::align_val_t{kAlignment});
  }
}

uint64_t NextDeviceAddress(size_t size) {
  static std::atomic<uint64_t> next{0x4000'0000'0000};
  return next.fetch_add((size + kAlignment - 1) / kAlignment * kAlignment + kAlignment);
}

}  // namespace stand_in::tarpon
