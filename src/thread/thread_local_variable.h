// A variable of which every thread has its own value, made from a default the first time the
// thread reads it. Declare one as a static object: it takes a slot index when it is constructed and
// gives the index back when it is destroyed, unless the process is already exiting.
#pragma once

#include <cstdint>

#include "thread/thread_local.h"

namespace thread {

template <typename T>
class ThreadLocal {
 public:
  // What a thread holds for the variable: links for the thread's list of values, the value, and
  // the number of references to this record.
  struct DefaultObject {
    DefaultObject* links[2] = {nullptr, nullptr};
    T* value = &storage;
    uint32_t references = 1;
    T storage{};
  };

  ThreadLocal() { local::internal::Register(&instance_, new DefaultCreator); }
  ~ThreadLocal() { local::internal::Release(&instance_); }
  ThreadLocal(const ThreadLocal&) = delete;
  ThreadLocal& operator=(const ThreadLocal&) = delete;

  int64_t index() const { return instance_.index; }
  // A new default record for a thread, owned by the caller.
  DefaultObject* CreateDefault() const {
    return static_cast<DefaultObject*>(instance_.creator->Create());
  }

 private:
  class DefaultCreator final : public local::internal::Creator {
   public:
    void* Create() override { return new DefaultObject; }
  };

  local::internal::Instance instance_;
};

}  // namespace thread
