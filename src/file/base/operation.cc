/*
 * Carries the settings, state and result of a file call, and converts them between request
 * options, an operation and a thread context. SetFromOptions merges the thread's deadline and the
 * options that are present into an operation, OptionsFromOperation writes the settings back, and
 * the context builders cap the current context at the operation's deadline. An operation goes from
 * NOT_STARTED to ACTIVE to DONE and may then start again; breaking that order is fatal. JoinedText
 * holds three parts in one heap buffer and finds them again by two offsets.
 */
#include "file/base/operation.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "absl/base/call_once.h"
#include "absl/flags/flag.h"
#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "file/base/tavrin_equal.h"
#include "util/error_space.h"
#include "util/error_space_status.h"
#include "util/priority.h"

// Read whenever an operation is constructed, so a change affects later operations, and an unknown
// name is fatal there rather than at parsing. Empty keeps the built-in 10.
ABSL_FLAG(std::string, fileops_default_priority, "",
          "Priority of file operations: besteffort, expedited or assured");
// Retired flags are still accepted on a command line, but their values are ignored.
ABSL_RETIRED_FLAG(bool, keep_checksum_for_checkpoints, false, "");
ABSL_RETIRED_FLAG(bool, sync_all_for_checkpoints, false, "");

namespace file {
namespace {

// The largest int16_t, so that a total fits `capacity_`, where -1 marks an unowned buffer.
constexpr size_t kMaxJoinedLength = 32767;

// Keeps null as null, so that an absent tavrin stays absent in the copy.
std::unique_ptr<tavrin::Tavrin> CopyOf(const tavrin::Tavrin* tavrin) {
  return tavrin == nullptr ? nullptr : std::make_unique<tavrin::Tavrin>(*tavrin);
}

// Chooses the tavrin that a copy, snapshot or rename carries: the copy options' before the
// snapshot options' before the rename options'.
const tavrin::Tavrin* PreferredCopyTavrin(const Options& options) {
  // An unset submessage reads as its default instance, so the references below are valid even
  // without a tavrin; the flags decide whether they count. The result points into `options` and
  // must not outlive it.
  const bool copy = options.copy_options().has_tavrin();
  const bool snapshot = options.snapshot_options().has_tavrin();
  const bool rename = options.rename_options().has_tavrin();
  const tavrin::Tavrin& copy_tavrin = options.copy_options().tavrin();
  const tavrin::Tavrin& snapshot_tavrin = options.snapshot_options().tavrin();
  const tavrin::Tavrin& rename_tavrin = options.rename_options().tavrin();
  if (copy) {
    if (snapshot && !TavrinEquals(snapshot_tavrin, copy_tavrin)) {
      LOG(ERROR)
          << "Copy and Snapshot options have different tavrins. Preferring Copy to Snapshot.";
    }
    if (rename && !TavrinEquals(rename_tavrin, copy_tavrin)) {
      LOG(ERROR) << "Copy and Rename options have different tavrins. Preferring Copy to Rename.";
    }
    return &copy_tavrin;
  }
  if (snapshot) {
    if (rename && !TavrinEquals(rename_tavrin, snapshot_tavrin)) {
      LOG(ERROR)
          << "Snapshot and Rename options have different tavrins. Preferring Snapshot to Rename.";
    }
    return &snapshot_tavrin;
  }
  return rename ? &rename_tavrin : nullptr;
}

// The operation's texts would be handed to the host's tracing here; this library has none.
void ApplyOperationTexts(const FileOperation& op) {
  const absl::string_view joined = op.joined_text().text();
  if ((joined.empty() || joined == "++") && !op.text().empty()) {
    JoinedText text;
    text.JoinThreeParts(op.text(), "", "");
  }
}

}  // namespace

JoinedText& JoinedText::operator=(const JoinedText& other) {
  if (this == &other) return *this;
  // A join yields at least "++", so length 0 means that nothing has been joined.
  if (other.length_ == 0) {
    Release();
  } else {
    JoinThreeParts(other.first(), other.second(), other.third());
  }
  return *this;
}

JoinedText::~JoinedText() { Release(); }

void JoinedText::Release() {
  // The default state owns nothing. Returning to it here makes a second Release harmless.
  if (capacity_ >= 0) delete[] data_;
  data_ = nullptr;
  capacity_ = -1;
  second_offset_ = third_offset_ = length_ = 0;
}

absl::string_view JoinedText::first() const {
  if (length_ == 0) return {};
  // Leaves out the "+" before the second part: for "a++" the offset is 2, which gives substr(0,
  // 1), "a".
  return text().substr(0, second_offset_ - 1);
}

absl::string_view JoinedText::second() const {
  if (length_ == 0) return {};
  return text().substr(second_offset_, third_offset_ - second_offset_ - 1);
}

absl::string_view JoinedText::third() const {
  if (length_ == 0) return {};
  return text().substr(third_offset_);
}

void JoinedText::JoinThreeParts(absl::string_view a, absl::string_view b, absl::string_view c) {
  // The offsets are capped so that they stay within the cut text. With 40000 characters in `a`
  // they become 32766 and 32767 and the total is 32767, so the second and third parts read as
  // empty.
  const size_t b_offset = std::min(a.size() + 1, kMaxJoinedLength - 1);
  const size_t c_offset = std::min(b_offset + b.size() + 1, kMaxJoinedLength);
  const size_t total = std::min(c_offset + c.size(), kMaxJoinedLength);
  // Must come before Release, as the parts may be views into this object's own buffer. The string
  // is at least `total` long, so the resize can cut but not pad.
  std::string joined = absl::StrCat(a, "+", b, "+", c);
  joined.resize(total);
  Release();
  data_ = new char[total];
  std::memcpy(data_, joined.data(), total);
  capacity_ = static_cast<int16_t>(total);
  second_offset_ = static_cast<uint16_t>(b_offset);
  third_offset_ = static_cast<uint16_t>(c_offset);
  length_ = static_cast<uint16_t>(total);
}

FileOperation::FileOperation() {
  const std::string priority = absl::GetFlag(FLAGS_fileops_default_priority);
  // `has_priority_` stays false here, so a priority from the setting does not reach the result of
  // OptionsFromOperation.
  if (!priority.empty()) {
    CHECK(util::String2Priority(priority, &priority_)) << "Unknown priority " << priority;
  }
}

FileOperation::~FileOperation() { CHECK(state_ != ACTIVE) << ": deleting active operation"; }

// Tavrins and joined text are duplicated, so the two operations share no buffers. The target keeps
// its own state: copying from an ACTIVE operation does not oblige it to Finish.
void FileOperation::CopyFrom(const FileOperation& other) {
  if (this == &other) return;
  status_ = other.status_;
  deadline_ = other.deadline_;
  priority_ = other.priority_;
  has_priority_ = other.has_priority_;
  text_ = other.text_;
  joined_text_ = other.joined_text_;
  network_bucket_ = other.network_bucket_;
  tavrin_ = CopyOf(other.tavrin_.get());
  copy_tavrin_ = CopyOf(other.copy_tavrin_.get());
  data_crc_ = other.data_crc_;
  has_data_crc_ = other.has_data_crc_;
  open_stat_flag_ = other.open_stat_flag_;
}

void FileOperation::Start(absl::string_view /*name*/, absl::string_view /*path*/) {
  // DONE passes as well, so one operation can serve several calls in turn.
  CHECK(state_ != ACTIVE) << ": restarting active operation";
  state_ = ACTIVE;
  status_ = absl::OkStatus();
}

void FileOperation::Finish() {
  CHECK(state_ == ACTIVE) << ": finishing operation that was not started";
  state_ = DONE;
}

void FileOperation::set_status(const absl::Status& status) {
  status_ = util::StatusInErrorSpace(status, util::ErrorSpace::Generic(),
                                     static_cast<int>(status.code()));
}

uint32_t FileOperation::data_crc() const {
  CHECK(has_data_crc_);
  return data_crc_;
}

void RecordStatus(const absl::Status& status, FileOperation* op) {
  if (op != nullptr) {
    // An OK status is stored too and replaces what an earlier call left.
    op->set_status(status);
  } else if (!status.ok()) {
    LOG(ERROR) << util::ErrorSpaceStatusString(status);
  }
}

std::unique_ptr<FileOperation> NewFileOperation(const Options& options) {
  auto op = std::make_unique<FileOperation>();
  SetFromOptions(op.get(), options);
  return op;
}

void SetFromOptions(FileOperation* op, const Options& options) {
  CHECK(op != nullptr);
  const absl::Time deadline = ThreadContext::Current()->deadline();
  // Without a thread deadline the operation keeps the one it has. Likewise, a field that the
  // options lack keeps its earlier value on a reused operation.
  if (deadline != absl::InfiniteFuture()) op->deadline_ = deadline;
  if (options.has_tavrin()) op->tavrin_ = CopyOf(&options.tavrin());
  if (options.has_network_bucket()) op->network_bucket_ = options.network_bucket();
  if (options.has_priority()) {
    op->priority_ = options.priority();
    op->has_priority_ = true;
  }
  if (options.write_options().has_data_crc()) {
    op->data_crc_ = options.write_options().data_crc();
    op->has_data_crc_ = true;
  }
  // Either option sets the single flag, from which OptionsFromOperation sets both.
  if (options.open_options().bool_10() || options.stat_options().bool_3()) {
    op->open_stat_flag_ = true;
  }
  if (const tavrin::Tavrin* preferred = PreferredCopyTavrin(options)) {
    op->copy_tavrin_ = CopyOf(preferred);
  }
}

Options OptionsFromOperation(const FileOperation* op) {
  Options options;
  if (op == nullptr) return options;
  if (op->tavrin() != nullptr) *options.mutable_tavrin() = *op->tavrin();
  // The copy options stay unset. Both places get the same tavrin, so passing the result to
  // SetFromOptions logs no difference.
  if (op->copy_tavrin() != nullptr) {
    *options.mutable_rename_options()->mutable_tavrin() = *op->copy_tavrin();
    *options.mutable_snapshot_options()->mutable_tavrin() = *op->copy_tavrin();
  }
  if (op->has_priority()) options.set_priority(op->priority());
  if (op->network_bucket().has_value()) {
    const auto bucket = static_cast<tech::file::NetworkBucket::Enum1>(*op->network_bucket());
    options.set_network_bucket(bucket);
    options.mutable_resources()->mutable_network_bucket()->set_enum_1(bucket);
  }
  if (op->has_data_crc()) options.mutable_write_options()->set_data_crc(op->data_crc());
  if (op->open_stat_flag()) {
    options.mutable_open_options()->set_bool_10(true);
    options.mutable_stat_options()->set_bool_3(true);
  }
  return options;
}

const Options& DefaultOptions() {
  // Held by pointer so that no destructor runs at exit and late users still have a valid
  // reference.
  static const Options* const options = new Options();
  return *options;
}

Options OptionsWithStatMask(tech::file::StatMask mask) {
  Options options;
  // A mask of -2 stays -2 through int32_t and int64_t and becomes 0xFFFFFFFFFFFFFFFE.
  options.mutable_stat_options()->set_stat_mask(
      static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(mask))));
  return options;
}

namespace {

ThreadContextBuilder BuilderForOperation(const FileOperation* op) {
  const ThreadContext* current = ThreadContext::Current();
  ThreadContextBuilder builder(current);
  if (op != nullptr) {
    // An operation without a deadline has InfiniteFuture, which leaves the thread's in force. An
    // operation can shorten the deadline but not extend it.
    builder.SetDeadline(std::min(current->deadline(), op->deadline()));
    ApplyOperationTexts(*op);
  }
  return builder;
}

}  // namespace

ThreadContext* NewThreadContextForOperation(const FileOperation* op) {
  return BuilderForOperation(op).BuildNew();
}

ThreadContext BuildThreadContextForOperation(const FileOperation* op) {
  return BuilderForOperation(op).Build();
}

}  // namespace file
