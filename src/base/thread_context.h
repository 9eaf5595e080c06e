// The context that travels with work from thread to thread: a deadline, a description and
// counted references to tracing and statistics objects of the host.
//
// Thread pools capture the submitter's context when work is queued and install it on the worker
// while the work runs (SwapWithCurrent, then RestoreAsCurrent). A thread's own context is made on
// first use and freed at its exit. Only the calling thread touches its current context.
#pragma once

#include <atomic>
#include <cstdint>

#include "absl/time/time.h"

class ThreadContext {
 public:
  // A tracer of the host. Its last reference deletes it once it is linked; before that, the last
  // reference asks it to finish.
  class Tracer {
   public:
    virtual ~Tracer() = default;
    virtual void Finish() = 0;
    virtual void FinishUnlinked() = 0;

    std::atomic<int32_t> references{1};
    int32_t value = 0;
    void* link = nullptr;
  };

  // A statistics context of the host.
  class Census {
   public:
    virtual ~Census() = default;
    std::atomic<int64_t> references{1};
  };

  // Anything that a context carries along and deletes with its last reference.
  class Attached {
   public:
    virtual ~Attached() = default;
  };
  struct Attachment {
    Attached* object;
    std::atomic<int32_t> references;
  };

  // A copy of the calling thread's context when `inherit`, else an empty one.
  explicit ThreadContext(bool inherit);
  ThreadContext(const ThreadContext& other);
  ThreadContext(ThreadContext&& other) noexcept;
  ThreadContext& operator=(const ThreadContext&) = delete;
  ThreadContext& operator=(ThreadContext&&) = delete;
  ~ThreadContext();

  // The calling thread's context, made empty on first use. Never null.
  static ThreadContext* Current();
  // Null when the thread has none; never makes one.
  static ThreadContext* CurrentIfExists();
  // Null when the thread has no context. Safe in a signal handler.
  static const char* CurrentDescription();

  absl::Time deadline() const { return deadline_; }
  const char* description() const { return description_; }
  Tracer* tracer() const { return tracer_; }
  int32_t tracer_value() const { return tracer_value_; }
  Census* census() const { return census_; }
  Attachment* attachment() const { return attachment_; }

  // Fill raw storage, which holds no references yet.
  void CopyCurrent();
  void InitEmpty();

  // Exchanges every field with the calling thread's current context.
  void SwapWithCurrent();
  // Undoes SwapWithCurrent on this object, which then holds what the thread ran under; its owner
  // destroys it.
  void RestoreAsCurrent();

  static void RefTracer(ThreadContext* context);
  // Keeps the tracer's value and drops the reference.
  static void ReleaseTracer(ThreadContext* context);
  // Drops the tracer and the census and forgets the trace identity; the deadline stays.
  static void ClearTracer(ThreadContext* context);
  // The slot destructor of a thread's own context.
  static void DestroyThreadSlot(void* context);

  // For the host's tracing, and for tests. Each takes over one reference of the caller's.
  void set_description(const char* description) { description_ = description; }
  void set_deadline(absl::Time deadline) { deadline_ = deadline; }
  void AdoptTracer(Tracer* tracer);
  void AdoptCensus(Census* census);
  void AdoptAttachment(Attached* object);

 private:
  friend class ThreadContextBuilder;

  void CopyFrom(const ThreadContext& other);
  void ReleaseReferences();

  uint64_t trace_words_[2];
  uint64_t trace_aux_;
  const char* description_;
  Tracer* tracer_;
  int32_t tracer_value_;
  Census* census_;
  Attachment* attachment_;
  absl::Time deadline_;
};

// Derives a context from `base` with a narrower deadline. Holds no references.
class ThreadContextBuilder {
 public:
  explicit ThreadContextBuilder(const ThreadContext* base) : base_(base) {}

  void SetDeadline(absl::Time deadline) {
    deadline_ = deadline;
    has_deadline_ = true;
  }
  ThreadContext Build() const;
  // Owned by the caller.
  ThreadContext* BuildNew() const;

 private:
  const ThreadContext* base_;
  absl::Time deadline_;
  bool has_deadline_ = false;
};

// Runs the rest of a scope under a copy of `context`, then restores the thread's own.
class ScopedThreadContext {
 public:
  explicit ScopedThreadContext(const ThreadContext& context);
  ~ScopedThreadContext();
  ScopedThreadContext(const ScopedThreadContext&) = delete;
  ScopedThreadContext& operator=(const ScopedThreadContext&) = delete;

 private:
  ThreadContext saved_;
};

// The census root of the calling thread's context; 0 without context or census.
uint64_t CurrentCensusRootIdentifier();
// What the host's census says, when the host has one; else 0 and false.
uint64_t CensusGetRootIdentifier(const void* census);
bool CensusExportRootScopedDataSignalSafe(void* out);
