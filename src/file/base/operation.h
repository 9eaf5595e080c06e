// The file operation object of the legacy file calls, which receives their failure, and its
// conversions to and from file::Options.
//
// A legacy call fills an operation on the calling thread; an operation is not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "base/thread_context.h"
#include "file/base/options.pb.h"
#include "file/base/stat.pb.h"
#include "file/base/tavrin.pb.h"

namespace file {

// Three texts joined by "+" in one compact buffer. The three empty parts read "++".
class JoinedText {
 public:
  JoinedText() = default;
  JoinedText(const JoinedText& other) { *this = other; }
  JoinedText& operator=(const JoinedText& other);
  ~JoinedText();

  // a + "+" + b + "+" + c, cut at 32767 characters, the later parts first.
  void JoinThreeParts(absl::string_view a, absl::string_view b, absl::string_view c);

  absl::string_view text() const { return absl::string_view(data_, length_); }
  absl::string_view first() const;
  absl::string_view second() const;
  absl::string_view third() const;
  uint16_t second_offset() const { return second_offset_; }
  uint16_t third_offset() const { return third_offset_; }

 private:
  void Release();

  char* data_ = nullptr;
  int16_t capacity_ = -1;  // -1: `data_` is not owned.
  uint16_t second_offset_ = 0;
  uint16_t third_offset_ = 0;
  uint16_t length_ = 0;
};

class FileOperation {
 public:
  enum State : uint8_t { NOT_STARTED = 0, ACTIVE = 1, DONE = 2 };

  // Priority 10, or the setting fileops_default_priority, which must then name a priority.
  FileOperation();
  FileOperation(const FileOperation&) = delete;
  FileOperation& operator=(const FileOperation&) = delete;
  // Fatal while ACTIVE.
  ~FileOperation();

  // Everything but the state.
  void CopyFrom(const FileOperation& other);

  // Start and Finish bracket one call; starting an ACTIVE operation or finishing one that is not
  // is fatal. Start clears the status.
  void Start(absl::string_view name, absl::string_view path);
  void Finish();

  absl::Status status() const { return status_; }
  // Keeps the code, message and payloads, in the generic error space.
  void set_status(const absl::Status& status);
  void ClearStatus() { status_ = absl::OkStatus(); }

  State state() const { return state_; }
  absl::Time deadline() const { return deadline_; }
  void set_deadline(absl::Time deadline) { deadline_ = deadline; }
  int32_t priority() const { return priority_; }
  bool has_priority() const { return has_priority_; }
  std::optional<int32_t> network_bucket() const { return network_bucket_; }
  bool has_data_crc() const { return has_data_crc_; }
  uint32_t data_crc() const;  // Fatal without one.
  bool open_stat_flag() const { return open_stat_flag_; }
  const tavrin::Tavrin* tavrin() const { return tavrin_.get(); }
  const tavrin::Tavrin* copy_tavrin() const { return copy_tavrin_.get(); }

  const std::string& text() const { return text_; }
  const JoinedText& joined_text() const { return joined_text_; }

 private:
  friend void SetFromOptions(FileOperation* op, const Options& options);

  absl::Status status_;
  absl::Time deadline_ = absl::InfiniteFuture();
  int32_t priority_ = 10;
  std::string text_;
  JoinedText joined_text_;
  std::optional<int32_t> network_bucket_;
  std::unique_ptr<tavrin::Tavrin> tavrin_;
  std::unique_ptr<tavrin::Tavrin> copy_tavrin_;
  uint32_t data_crc_ = 0;
  State state_ = NOT_STARTED;
  bool has_priority_ = false;
  bool open_stat_flag_ = false;
  bool has_data_crc_ = false;
};

// Stores `status` in `op`; without one, logs a failure at ERROR.
void RecordStatus(const absl::Status& status, FileOperation* op);

std::unique_ptr<FileOperation> NewFileOperation(const Options& options);

// Takes the calling thread's deadline and what `options` say of the operation. Of the tavrins of
// the copy, snapshot and rename options, the first present wins; a differing loser is logged.
void SetFromOptions(FileOperation* op, const Options& options);

// Options that carry what `op` holds, the deadline apart. Null gives empty options.
Options OptionsFromOperation(const FileOperation* op);

// The process's empty options, made once and never freed.
const Options& DefaultOptions();

// Empty options but for a stat mask, sign-extended to 64 bits.
Options OptionsWithStatMask(tech::file::StatMask mask);

// A copy of the calling thread's context that ends at the earlier of its deadline and that of
// `op`. Without an operation, an unchanged copy. The first is owned by the caller.
ThreadContext* NewThreadContextForOperation(const FileOperation* op);
ThreadContext BuildThreadContextForOperation(const FileOperation* op);

}  // namespace file
