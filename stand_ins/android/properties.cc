/*
 * Keeps system properties in one process-wide map, filled from the environment on first use.
 * __system_property_get reads from it, and ScopedProperty swaps a value in and later swaps the old
 * one back.
 */
#include <sys/system_properties.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "absl/strings/str_split.h"
#include "stand_ins/android/scoped_property.h"

namespace {

class Properties {
 public:
  static Properties& Get() {
    // Never deleted, so it can still be used while other static objects are being destroyed.
    static auto* const instance = new Properties;
    return *instance;
  }

  std::string Read(const std::string& name) {
    const std::lock_guard lock(mutex_);
    // Looking up an absent name inserts an empty entry, so even reading changes the map and needs
    // the lock.
    return values_[name];
  }

  std::string Exchange(const std::string& name, std::string value) {
    const std::lock_guard lock(mutex_);
    return std::exchange(values_[name], std::move(value));
  }

 private:
  Properties() {
    const char* settings = std::getenv("STAND_IN_PROPERTIES");
    for (std::string_view setting : absl::StrSplit(settings != nullptr ? settings : "", ',')) {
      std::pair<std::string, std::string> entry = absl::StrSplit(setting, absl::MaxSplits('=', 1));
      // insert keeps an existing entry, so with "a=1,a=2" the value stays "1".
      values_.insert(std::move(entry));
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace

int __system_property_get(const char* name, char* value) {
  // copy writes no closing zero byte, so one place is kept for it.
  const size_t length = Properties::Get().Read(name).copy(value, PROP_VALUE_MAX - 1);
  value[length] = '\0';
  return length;
}

namespace stand_in::control {

ScopedProperty::ScopedProperty(std::string name, std::string value)
    : name_(std::move(name)), previous_(Properties::Get().Exchange(name_, std::move(value))) {}

ScopedProperty::~ScopedProperty() { Properties::Get().Exchange(name_, std::move(previous_)); }

}  // namespace stand_in::control
