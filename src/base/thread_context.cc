/*
 * Keeps one context per thread in a per-thread slot and carries contexts between threads by
 * copying, swapping and restoring their fields. Tracer, census and attachment are counted
 * references: a copy adds one to each, a move or swap hands them over with the counts untouched,
 * and the destructor drops what is left. A captured copy thus keeps these objects alive until the
 * work has run under it and the thread's own context is back.
 */
#include "base/thread_context.h"

#include <utility>

#include "absl/debugging/leak_check.h"
#include "base/per_thread.h"

extern "C" {
// Weak, so the program links even when the host defines neither function. The address is then
// null, which the callers at the end test before calling.
ABSL_ATTRIBUTE_WEAK uint64_t stats_census_get_root_identifier(const void* census);
ABSL_ATTRIBUTE_WEAK bool stats_census_experimental_export_root_scoped_data_signal_safe(void* out);
}

namespace {

PerThreadSlot current_context(&ThreadContext::DestroyThreadSlot);

// Relaxed order is enough, because the caller already has a reference that keeps the count above
// zero.
void RefCensus(ThreadContext::Census* census) {
  if (census != nullptr) census->references.fetch_add(1, std::memory_order_relaxed);
}

void UnrefCensus(ThreadContext::Census* census) {
  if (census == nullptr) return;
  // A count of 1 means the caller holds the only reference and nobody else can add one, so the
  // atomic decrement is skipped. From 2, fetch_sub returns 2 and the census stays.
  if (census->references.load() == 1 || census->references.fetch_sub(1) == 1) delete census;
}

void RefAttachment(ThreadContext::Attachment* attachment) {
  if (attachment != nullptr) attachment->references.fetch_add(1, std::memory_order_relaxed);
}

void UnrefAttachment(ThreadContext::Attachment* attachment) {
  if (attachment == nullptr || attachment->references.fetch_sub(1) != 1) return;
  delete attachment->object;
  delete attachment;
}

// Takes a non-null tracer. For one not yet linked, the count goes from 1 to 0, back to 1 while it
// finishes, then to 0 again before the delete. If finishing handed out another reference, the
// second decrement sees more than 1 and leaves the tracer to that holder.
void UnrefTracer(ThreadContext::Tracer* tracer) {
  if (tracer->references.fetch_sub(1) != 1) return;
  if (tracer->link == nullptr) {
    // Finishing may still use the tracer, so it holds a reference meanwhile.
    tracer->references.fetch_add(1, std::memory_order_relaxed);
    tracer->FinishUnlinked();
    tracer->Finish();
    if (tracer->references.fetch_sub(1) != 1) return;
  }
  delete tracer;
}

}  // namespace

ThreadContext::ThreadContext(bool inherit) {
  if (inherit) {
    CopyCurrent();
  } else {
    InitEmpty();
  }
}

ThreadContext::ThreadContext(const ThreadContext& other) { CopyFrom(other); }

ThreadContext::ThreadContext(ThreadContext&& other) noexcept
    : trace_words_{other.trace_words_[0], other.trace_words_[1]},
      trace_aux_(other.trace_aux_),
      description_(other.description_),
      tracer_(std::exchange(other.tracer_, nullptr)),
      tracer_value_(other.tracer_value_),
      census_(std::exchange(other.census_, nullptr)),
      attachment_(std::exchange(other.attachment_, nullptr)),
      deadline_(other.deadline_) {}

ThreadContext::~ThreadContext() { ReleaseReferences(); }

void ThreadContext::ReleaseReferences() {
  UnrefAttachment(std::exchange(attachment_, nullptr));
  ReleaseTracer(this);
  UnrefCensus(std::exchange(census_, nullptr));
}

void ThreadContext::InitEmpty() {
  trace_words_[0] = trace_words_[1] = 0;
  trace_aux_ = 0;
  description_ = nullptr;
  tracer_ = nullptr;
  tracer_value_ = 0;
  census_ = nullptr;
  attachment_ = nullptr;
  deadline_ = absl::InfiniteFuture();
}

// Overwrites the pointers without dropping them, so a context that already holds references would
// leak them. The counts are raised through the copied pointers.
void ThreadContext::CopyFrom(const ThreadContext& other) {
  trace_words_[0] = other.trace_words_[0];
  trace_words_[1] = other.trace_words_[1];
  trace_aux_ = other.trace_aux_;
  description_ = other.description_;
  tracer_ = other.tracer_;
  tracer_value_ = other.tracer_value_;
  census_ = other.census_;
  attachment_ = other.attachment_;
  deadline_ = other.deadline_;
  RefTracer(this);
  RefCensus(census_);
  RefAttachment(attachment_);
}

void ThreadContext::CopyCurrent() { CopyFrom(*Current()); }

ThreadContext* ThreadContext::Current() {
  void** slot = current_context.Address();
  if (*slot == nullptr) {
    // Must start empty: passing true would copy from Current(), which finds the slot still null
    // and would recurse without end.
    auto* context = new ThreadContext(false);
    *slot = context;
    absl::IgnoreLeak(context);
  }
  return static_cast<ThreadContext*>(*slot);
}

ThreadContext* ThreadContext::CurrentIfExists() {
  return static_cast<ThreadContext*>(current_context.Get());
}

const char* ThreadContext::CurrentDescription() {
  const ThreadContext* context = CurrentIfExists();
  return context == nullptr ? nullptr : context->description_;
}

void ThreadContext::SwapWithCurrent() {
  ThreadContext* current = Current();
  std::swap(trace_words_, current->trace_words_);
  std::swap(trace_aux_, current->trace_aux_);
  std::swap(description_, current->description_);
  std::swap(tracer_, current->tracer_);
  std::swap(tracer_value_, current->tracer_value_);
  std::swap(census_, current->census_);
  std::swap(attachment_, current->attachment_);
  std::swap(deadline_, current->deadline_);
}

// Expects this object to hold the thread's own fields, as SwapWithCurrent leaves it. Tracer,
// attachment and deadline are swapped, so the work's end up here for the owner to release. The
// other fields are only copied back; the census therefore needs a second reference, one for the
// thread and one that stays here.
void ThreadContext::RestoreAsCurrent() {
  ThreadContext* current = Current();
  if (tracer_ != nullptr || current->tracer_ != nullptr) std::swap(tracer_, current->tracer_);
  current->trace_words_[0] = trace_words_[0];
  current->trace_words_[1] = trace_words_[1];
  current->trace_aux_ = trace_aux_;
  current->description_ = description_;
  current->tracer_value_ = tracer_value_;
  RefCensus(census_);
  UnrefCensus(std::exchange(current->census_, census_));
  std::swap(attachment_, current->attachment_);
  std::swap(deadline_, current->deadline_);
}

void ThreadContext::RefTracer(ThreadContext* context) {
  if (context->tracer_ != nullptr) {
    context->tracer_->references.fetch_add(1, std::memory_order_relaxed);
  }
}

void ThreadContext::ReleaseTracer(ThreadContext* context) {
  Tracer* const tracer = context->tracer_;
  if (tracer == nullptr) return;
  // Read the value before the reference goes, since dropping the last one deletes the tracer.
  context->tracer_value_ = tracer->value;
  context->tracer_ = nullptr;
  UnrefTracer(tracer);
}

void ThreadContext::ClearTracer(ThreadContext* context) {
  // Comes first because it stores the tracer's value in tracer_value_, which is cleared below.
  ReleaseTracer(context);
  context->trace_words_[0] = context->trace_words_[1] = 0;
  context->trace_aux_ = 0;
  context->description_ = nullptr;
  context->tracer_value_ = 0;
  UnrefCensus(std::exchange(context->census_, nullptr));
}

void ThreadContext::DestroyThreadSlot(void* context) {
  delete static_cast<ThreadContext*>(context);
}

void ThreadContext::AdoptTracer(Tracer* tracer) {
  ReleaseTracer(this);
  tracer_ = tracer;
}

void ThreadContext::AdoptCensus(Census* census) { UnrefCensus(std::exchange(census_, census)); }

// The new attachment starts with one reference, this context's. A null object still gets an
// Attachment, so attachment() is not null afterwards.
void ThreadContext::AdoptAttachment(Attached* object) {
  UnrefAttachment(std::exchange(attachment_, new Attachment{object, {1}}));
}

// The deadline replaces the base's without a comparison, so keeping it narrower is up to the
// caller. The base must outlive the builder.
ThreadContext ThreadContextBuilder::Build() const {
  ThreadContext context(*base_);
  if (has_deadline_) context.deadline_ = deadline_;
  return context;
}

ThreadContext* ThreadContextBuilder::BuildNew() const { return new ThreadContext(Build()); }

ScopedThreadContext::ScopedThreadContext(const ThreadContext& context) : saved_(context) {
  saved_.SwapWithCurrent();
}

ScopedThreadContext::~ScopedThreadContext() { saved_.RestoreAsCurrent(); }

uint64_t CurrentCensusRootIdentifier() {
  const ThreadContext* context = ThreadContext::CurrentIfExists();
  if (context == nullptr || context->census() == nullptr) return 0;
  ThreadContext::Census* census = context->census();
  // Keeps the census alive through the host's call, whatever happens to the context's own
  // reference meanwhile.
  RefCensus(census);
  const uint64_t root = CensusGetRootIdentifier(census);
  UnrefCensus(census);
  return root;
}

uint64_t CensusGetRootIdentifier(const void* census) {
  return &stats_census_get_root_identifier != nullptr ? stats_census_get_root_identifier(census)
                                                      : 0;
}

bool CensusExportRootScopedDataSignalSafe(void* out) {
  return &stats_census_experimental_export_root_scoped_data_signal_safe != nullptr &&
         stats_census_experimental_export_root_scoped_data_signal_safe(out);
}
