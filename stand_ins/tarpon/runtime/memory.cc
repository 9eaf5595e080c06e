#include <sys/mman.h>
#include <unistd.h>

#include <new>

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

// Exactly `size` bytes, not a multiple of the alignment: a user that reaches past its buffer finds
// no padding to hide the fault.
std::shared_ptr<Memory> Memory::Allocate(size_t size) {
  auto* data = static_cast<uint8_t*>(::operator new (size, std::align_val_t{kAlignment}));
  return std::shared_ptr<Memory>(new Memory(Kind::kAllocated, data, size, nullptr, 0));
}

Memory::~Memory() {
  if (kind_ == Kind::kMapped) munmap(mapping_, mapping_size_);
  if (kind_ == Kind::kAllocated) ::operator delete (data_, std::align_val_t{kAlignment});
}

uint64_t NextDeviceAddress(size_t size) {
  static std::atomic<uint64_t> next{0x4000'0000'0000};
  return next.fetch_add((size + kAlignment - 1) / kAlignment * kAlignment + kAlignment);
}

}  // namespace stand_in::tarpon
