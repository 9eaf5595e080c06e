/*
 * Answers requests for time-zone data through a factory hook of Abseil's loader. LoadZone asks the
 * default factory first, and only when that yields nothing searches the embedded table, whose
 * entries are sorted by name. The bytes found are then served by a cursor that moves over them
 * without copying the table.
 */
#include "base/zone_info_source.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "absl/base/internal/raw_logging.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"
#include "base/embedded_file.h"

namespace base {

std::size_t MemZoneInfoSource::Read(void* buffer, std::size_t length) {
  // With 3 bytes left, a request for 8 copies 3, and the next one returns 0.
  const std::size_t count = std::min<std::size_t>(length, end_ - cursor_);
  std::memcpy(buffer, cursor_, count);
  cursor_ += count;
  return count;
}

int MemZoneInfoSource::Skip(std::size_t offset) {
  cursor_ += std::min<std::size_t>(offset, end_ - cursor_);
  return 0;
}

}  // namespace base

namespace {

using absl::time_internal::cctz::ZoneInfoSource;
using DefaultFactory = std::function<std::unique_ptr<ZoneInfoSource>(const std::string&)>;

const EmbeddedFile* FindCarriedZone(const char* name) {
  const EmbeddedFile* begin = EmbeddedZoneInfoFileToc();
  const EmbeddedFile* end = begin + EmbeddedZoneInfoFileCount();
  // The search needs strcmp order in the table. It stops at the first name not less than the key,
  // which may be the end or another zone, hence the check below.
  const EmbeddedFile* found = std::lower_bound(
      begin, end, name,
      [](const EmbeddedFile& file, const char* key) { return std::strcmp(file.name, key) < 0; });
  return found != end && std::strcmp(found->name, name) == 0 ? found : nullptr;
}

std::unique_ptr<ZoneInfoSource> LoadZone(const std::string& name,
                                         const DefaultFactory& default_factory) {
  // Recurses once at most, since the new name differs from the one tested.
  if (name == "Etc/Unknown") return LoadZone("Etc/GMT", default_factory);
  if (std::unique_ptr<ZoneInfoSource> source = default_factory(name)) return source;
  absl::string_view key = name;
  absl::ConsumePrefix(&key, "crit:");
  // The copy supplies the terminating null that strcmp needs and a string_view does not promise.
  const EmbeddedFile* file = FindCarriedZone(std::string(key).c_str());
  if (file == nullptr) return nullptr;
  ABSL_RAW_LOG(WARNING, "Falling back to critical %s zoneinfo data", file->name);
  return std::make_unique<base::CriticalZoneInfoSource>(file->data, file->size);
}

}  // namespace

namespace absl {
ABSL_NAMESPACE_BEGIN
namespace time_internal::cctz_extension {

ZoneInfoSourceFactory zone_info_source_factory = LoadZone;

}  // namespace time_internal::cctz_extension
ABSL_NAMESPACE_END
}  // namespace absl
