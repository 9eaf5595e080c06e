// Time-zone data for Abseil's loader: the system's when it has the zone, else the copy that the
// library carries. A name "crit:" and a zone asks for the carried copy when the system has none.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "absl/time/internal/cctz/include/cctz/zone_info_source.h"

namespace base {

// Reads bytes owned elsewhere, which must outlive it.
class MemZoneInfoSource : public absl::time_internal::cctz::ZoneInfoSource {
 public:
  MemZoneInfoSource(const char* data, size_t size) : cursor_(data), end_(data + size) {}

  std::size_t Read(void* buffer, std::size_t length) override;
  int Skip(std::size_t offset) override;
  std::string Version() const override { return ""; }

 private:
  const char* cursor_;
  const char* const end_;
};

// Made from the library's own data.
class CriticalZoneInfoSource : public MemZoneInfoSource {
 public:
  using MemZoneInfoSource::MemZoneInfoSource;
};

}  // namespace base
