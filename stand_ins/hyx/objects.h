// The objects behind the handles of the stand-in DSP runtime, and the table that tracks them.
//
// A handle is a number that is never given out twice, so a released handle stays invalid for good,
// and every entry point checks the type of each handle it is given. One mutex guards the table
// and every object's fields; kernels run without it, on what a run has taken out of the objects.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "stand_ins/hyx/device_thread.h"
#include "stand_ins/hyx/kel_connection.h"
#include "stand_ins/hyx/kernels.h"
#include "stand_ins/monitor/monitor.h"

namespace hyx_stand_in {

// Results of the entry points. A creating entry reports every failure as kFailed, which is all
// that its callers look for.
enum Result : int { kOk = 0, kFailed = 1, kBadHandle = 3, kUnmappedBuffer = 4, kKernelFailed = 5 };

struct Object {
  explicit Object(const char* kind) : live(kind), kind(kind) {}
  virtual ~Object() = default;

  stand_in::control::LiveObject live;
  const char* kind;
};

struct Runtime : Object {
  Runtime() : Object("HyxCapi_Runtime") {}
  uint64_t shared_virtual_spec = 0;  // Handle of the specification that shared devices follow.
};

struct DeviceSpec : Object {
  DeviceSpec() : Object("HyxCapi_DeviceSpec") {}
  uint32_t core_count = 1;
  uint32_t stack_size = 0;
  uint32_t stack_location = 0;
  uint32_t private_memory_kb_per_core = 0;
  uint32_t shared_memory_kb_per_core = 0;
  uint32_t cacheable_shared_memory_kb_all_cores = 0;
};

struct Device : Object {
  Device() : Object("HyxCapi_Device") {}
  uint32_t core_count = 1;
  int wakelocks_held = 0;
  std::shared_ptr<const KelConnection> kel;  // Runs hold it too, so it lives out their kernels.
  DeviceThread thread;                       // Joined when the device goes.
};

struct BufferOptions : Object {
  BufferOptions() : Object("HyxCapi_BufferOptions") {}
  uint32_t access_type = 0;
};

struct Buffer : Object {
  Buffer() : Object("HyxCapi_Buffer") {}
  ~Buffer() override;

  uint64_t device = 0;
  uint8_t* host = nullptr;  // The caller's memory, or the mapping of its descriptor.
  uint32_t size = 0;
  uint32_t access_type = 0;
  bool mapped = false;
  bool owns_mapping = false;
  // What the DSP sees once the buffer has been flushed: the bytes of its last flush.
  std::shared_ptr<const std::string> flushed;
};

struct Library : Object {
  Library() : Object("HyxCapi_Library") {}
  uint64_t device = 0;
  std::string name;
  std::set<std::string> functions;
};

struct Function : Object {
  Function() : Object("HyxCapi_Function") {}
  uint64_t library = 0;
  std::string name;
  HostKernel kernel = nullptr;
};

struct ExecutionSpec : Object {
  ExecutionSpec() : Object("HyxCapi_ExecutionSpec") {}
  uint32_t core_count = 1;
  uint32_t core_id = 0;
  std::optional<uint32_t> stack_size;
  uint32_t device_power_state = 0;
};

struct WakeLock : Object {
  WakeLock() : Object("HyxCapi_WakeLock") {}
  uint32_t device_power_state = 0;
  uint64_t held_on = 0;  // The device that holds it, if any.
};

struct Request : Object {
  Request() : Object("HyxCapi_Request") {}
  uint64_t function = 0;
  std::vector<uint64_t> buffers;
};

// Every live object, by handle.
class Objects {
 public:
  // Objects left at unload stay counted as live, so that a test sees what was never released.
  ~Objects();

  template <typename Handle>
  static uint64_t Key(const Handle* handle) {
    return reinterpret_cast<uintptr_t>(handle);
  }

  template <typename Handle>
  Handle* Add(std::shared_ptr<Object> object) {
    const uint64_t key = next_key_;
    next_key_ += 16;
    objects_.emplace(key, std::move(object));
    return reinterpret_cast<Handle*>(static_cast<uintptr_t>(key));
  }

  // The live object of type T behind `key`, or null.
  template <typename T>
  std::shared_ptr<T> Find(uint64_t key) const {
    const auto it = objects_.find(key);
    return it == objects_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  template <typename T, typename Handle>
  std::shared_ptr<T> Find(const Handle* handle) const {
    return Find<T>(Key(handle));
  }

  // Takes the object of type T out of the table; false if there is none.
  template <typename T, typename Handle>
  bool Remove(const Handle* handle) {
    if (Find<T>(handle) == nullptr) return false;
    objects_.erase(Key(handle));
    return true;
  }

 private:
  uint64_t next_key_ = 0x10000;
  std::map<uint64_t, std::shared_ptr<Object>> objects_;
};

// The table and its lock, held while this lives.
class Locked {
 public:
  Objects* operator->() const { return &state().objects; }
  Objects& operator*() const { return state().objects; }

  // Whether HyxCapi_Internal_Initialize has run since the library was loaded.
  static bool& initialized() { return state().initialized; }

 private:
  struct State {
    std::mutex mutex;
    bool initialized = false;
    Objects objects;
  };
  static State& state();

  const std::lock_guard<std::mutex> lock_{state().mutex};
};

// Opens an entry point: true when a test makes it fail.
bool Fails(const char* function, const std::string& detail = "");
int FailureResult();

// Fills a creating entry's out handle with a new object, or reports kFailed.
template <typename Handle, typename T>
int Create(Objects& objects, std::shared_ptr<T> object, Handle** out) {
  if (out == nullptr) return kFailed;
  *out = objects.Add<Handle>(std::move(object));
  return kOk;
}

// The common body of the releasing entries.
template <typename T, typename Handle>
int Release(const char* function, const Handle* handle) {
  if (Fails(function)) return FailureResult();
  return Locked()->Remove<T>(handle) ? kOk : kFailed;
}

}  // namespace hyx_stand_in
