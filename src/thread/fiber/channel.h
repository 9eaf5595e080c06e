// A bounded first-in first-out queue between writers and readers, whose ends are select cases.
//
// A write to a waiting reader hands the value over directly; a channel of capacity 0 never
// buffers, so each write meets exactly one reader. After Close, readers get what is still held,
// in order, and then ok = false. Writing to or closing a closed channel, and closing one with
// blocked writers, are fatal.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "absl/log/check.h"
#include "absl/synchronization/mutex.h"
#include "thread/fiber/select.h"

namespace thread {
namespace internal {

// Passes values from writers to readers through a ring buffer and two lists of waiting selects.
// Read and Write are one-case selects on rd_ and wr_, which lead to TryRead and TryWrite; these
// finish the case at once or, if asked, enlist the waiter. A value goes straight to a waiting
// reader, else into the buffer, and each value taken from the buffer lets a waiting writer in. mu_
// guards the buffer and the lists and is taken before any selector's mutex. A waiter may be
// completed only while its select is undecided.
template <typename T>
class ChannelState {
 public:
  explicit ChannelState(size_t capacity) : capacity_(capacity) {
    // The allocation below adds one to the capacity, which would wrap to 0 at the largest size_t.
    CHECK(capacity_ < std::numeric_limits<size_t>::max());
    // Raw storage: elements are constructed when written and destroyed when taken. The added
    // element keeps the request above zero bytes for capacity 0.
    buffer_ = static_cast<T*>(
        ::operator new((capacity_ + 1) * sizeof(T), std::align_val_t(alignof(T)), std::nothrow));
    CHECK(buffer_ != nullptr) << "'::operator new(...)' Must be non-null";
  }
  ~ChannelState() {
    // Only the held slots contain live objects. With capacity 0 the count stays 0, so the modulo
    // is never evaluated.
    for (size_t i = 0; i < count_; ++i) buffer_[(head_ + i) % capacity_].~T();
    ::operator delete(buffer_, std::align_val_t(alignof(T)));
  }
  // The two ends store the address of this object and cases point at the ends, so it must not
  // move.
  ChannelState(const ChannelState&) = delete;
  ChannelState& operator=(const ChannelState&) = delete;

  void Close() {
    absl::MutexLock lock(&mu_);
    CHECK(!closed_) << "Calling Close() on closed channel";
    CHECK(waiting_writers_ == nullptr) << "Calling Close() on channel with blocked writers";
    closed_ = true;
    SelectWaiter* reader = waiting_readers_;
    while (reader != nullptr) {
      // Taken before the waiter can be unlinked; the list is circular, so coming back to the head
      // means the end.
      SelectWaiter* next = reader->next == waiting_readers_ ? nullptr : reader->next;
      absl::MutexLock sel_lock(&reader->sel->mu);
      // A listed waiter's select may already have been won by another case; its ok flag is then
      // left alone.
      if (Undecided(reader->sel)) {
        *reader->c->ok = false;
        CompleteWaiter(&waiting_readers_, reader);
      }
      reader = next;
    }
  }

  // Both pointers are written when the case completes, perhaps by a writer's thread, so they must
  // stay valid until the select returns.
  SelectCase ReadCase(T* value, bool* ok) {
    SelectCase c{&rd_, value, {}};
    c.ok = ok;
    return c;
  }
  SelectCase WriteCase(const T* value) {
    // The cast only fits the shared case type: Transfer reads the source as const, so a write
    // copies the value.
    SelectCase c{&wr_, const_cast<T*>(value), {}};
    c.transfer = &Transfer;
    return c;
  }

  // One-case selects without deadline.
  bool Read(T* value) {
    bool ok = false;
    SelectCase c = ReadCase(value, &ok);
    Select(nullptr, absl::InfiniteFuture(), absl::MakeConstSpan(&c, 1));
    return ok;
  }
  void Write(const T& value) {
    SelectCase c = WriteCase(&value);
    Select(nullptr, absl::InfiniteFuture(), absl::MakeConstSpan(&c, 1));
  }

 private:
  class Rd final : public Selectable {
   public:
    explicit Rd(ChannelState* channel) : channel_(channel) {}
    bool TryOrRegister(SelectWaiter* waiter, bool enlist) override {
      return channel_->TryRead(waiter, enlist);
    }
    void Unregister(SelectWaiter* waiter) override {
      absl::MutexLock lock(&channel_->mu_);
      UnlinkWaiter(&channel_->waiting_readers_, waiter);
    }

   private:
    ChannelState* channel_;
  };

  class Wr final : public Selectable {
   public:
    explicit Wr(ChannelState* channel) : channel_(channel) {}
    bool TryOrRegister(SelectWaiter* waiter, bool enlist) override {
      return channel_->TryWrite(waiter, enlist);
    }
    void Unregister(SelectWaiter* waiter) override {
      absl::MutexLock lock(&channel_->mu_);
      UnlinkWaiter(&channel_->waiting_writers_, waiter);
    }

   private:
    ChannelState* channel_;
  };

  static void Transfer(const void* source, void* destination, bool holds_value) {
    // A reader's destination is a live object and is assigned to; a buffer slot is raw memory and
    // needs construction.
    if (holds_value) {
      *static_cast<T*>(destination) = *static_cast<const T*>(source);
    } else {
      new (destination) T(*static_cast<const T*>(source));
    }
  }

  // Both selectors, in address order; true when both are undecided, and then both stay locked.
  static bool LockPair(Selector* a, Selector* b) {
    // Two selects may meet through different channels at once, each under another mu_. One order
    // for all pairs keeps them from waiting on each other.
    Selector* first = a < b ? a : b;
    Selector* second = a < b ? b : a;
    first->mu.Lock();
    second->mu.Lock();
    if (first->picked == -1 && second->picked == -1) return true;
    second->mu.Unlock();
    first->mu.Unlock();
    return false;
  }
  static void UnlockPair(Selector* a, Selector* b) {
    a->mu.Unlock();
    b->mu.Unlock();
  }

  // A waiter of another select on `head`, with both selectors locked, or null.
  static SelectWaiter* FindPeer(SelectWaiter* head, SelectWaiter* self) {
    if (head == nullptr) return nullptr;
    SelectWaiter* candidate = head;
    do {
      // Skipping the writer's or reader's own select keeps it from matching itself, and keeps
      // LockPair from locking one mutex twice.
      if (candidate->sel != self->sel && LockPair(candidate->sel, self->sel)) return candidate;
      candidate = candidate->next;
    } while (candidate != head);
    return nullptr;
  }

  bool TryWrite(SelectWaiter* writer, bool enlist) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    absl::MutexLock lock(&mu_);
    CHECK(!closed_) << "Calling Write() on closed channel";
    // An undecided reader of another select waits only while the buffer is empty, so handing over
    // directly overtakes no older value.
    if (SelectWaiter* reader = FindPeer(waiting_readers_, writer)) {
      Transfer(writer->c->value, reader->c->value, true);
      *reader->c->ok = true;
      CompleteWaiter(&waiting_readers_, reader);
      CompleteWaiter(nullptr, writer);
      UnlockPair(reader->sel, writer->sel);
      return true;
    }
    absl::MutexLock sel_lock(&writer->sel->mu);
    // FindPeer also finds nothing when this select is already decided. True then means that there
    // is nothing left to do, not that the write took place.
    if (!Undecided(writer->sel)) return true;
    if (count_ < capacity_) {
      Transfer(writer->c->value, &buffer_[(head_ + count_) % capacity_], false);
      ++count_;
      CompleteWaiter(nullptr, writer);
      return true;
    }
    // Without enlist this is a mere poll, which leaves no trace in the channel.
    if (enlist) AppendWaiter(&waiting_writers_, writer);
    return false;
  }

  void TakeHead(SelectWaiter* reader) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    T* slot = &buffer_[head_];
    *static_cast<T*>(reader->c->value) = std::move(*slot);
    // The moved-from object must still be destroyed, because the next write constructs a new one
    // in this slot.
    slot->~T();
    *reader->c->ok = true;
    head_ = head_ + 1 == capacity_ ? 0 : head_ + 1;
    --count_;
  }

  // A place has come free: the first waiting writer whose select is undecided fills it.
  void AdmitWriter() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    // With capacity 3 and a full buffer at head 0, taking one leaves head 1 and count 2, so the
    // writer fills slot (1 + 2) % 3 = 0, the one just freed.
    SelectWaiter* writer = waiting_writers_;
    while (writer != nullptr) {
      SelectWaiter* next = writer->next == waiting_writers_ ? nullptr : writer->next;
      absl::MutexLock sel_lock(&writer->sel->mu);
      if (Undecided(writer->sel)) {
        Transfer(writer->c->value, &buffer_[(head_ + count_) % capacity_], false);
        ++count_;
        CompleteWaiter(&waiting_writers_, writer);
        return;
      }
      writer = next;
    }
  }

  bool TryRead(SelectWaiter* reader, bool enlist) ABSL_NO_THREAD_SAFETY_ANALYSIS {
    absl::MutexLock lock(&mu_);
    // Buffered values come first, being older than those of blocked writers, and they are still
    // handed out after Close.
    if (count_ > 0) {
      bool took = false;
      {
        absl::MutexLock sel_lock(&reader->sel->mu);
        if (Undecided(reader->sel)) {
          TakeHead(reader);
          CompleteWaiter(nullptr, reader);
          took = true;
        }
      }
      // Done after the reader's selector is unlocked: AdmitWriter locks a writer's selector, which
      // may be the very same one or would break the address order.
      if (took) AdmitWriter();
      return true;
    }
    if (SelectWaiter* writer = FindPeer(waiting_writers_, reader)) {
      Transfer(writer->c->value, reader->c->value, true);
      *reader->c->ok = true;
      CompleteWaiter(nullptr, reader);
      CompleteWaiter(&waiting_writers_, writer);
      UnlockPair(reader->sel, writer->sel);
      return true;
    }
    absl::MutexLock sel_lock(&reader->sel->mu);
    if (!Undecided(reader->sel)) return true;
    // Reached only with an empty buffer, so closing loses no held value.
    if (closed_) {
      *reader->c->ok = false;
      CompleteWaiter(nullptr, reader);
      return true;
    }
    if (enlist) AppendWaiter(&waiting_readers_, reader);
    return false;
  }

  // Circular lists, null when empty.
  SelectWaiter* waiting_readers_ = nullptr;
  SelectWaiter* waiting_writers_ = nullptr;
  const size_t capacity_;
  absl::Mutex mu_;
  T* buffer_;
  // Index of the oldest element; the next write goes count_ places further, modulo the capacity.
  size_t head_ = 0;
  size_t count_ = 0;
  bool closed_ = false;
  Rd rd_{this};
  Wr wr_{this};
};

}  // namespace internal

// A channel owned by one object: its state with its two ends.
template <typename T>
using Channel = internal::ChannelState<T>;

}  // namespace thread
