// The attributes of one path as the file layer hands them to its callers. File systems answer with
// the richer stat record tech::file::StatProto, which converts into a FileStat one way only.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "absl/numeric/int128.h"
#include "file/base/options.pb.h"
#include "file/base/stat.pb.h"

namespace file {

// File-type bits of `FileStat::mode`, in the POSIX layout.
inline constexpr uint32_t kModeTypeMask = 0170000;
inline constexpr uint32_t kModeRegular = 0100000;
inline constexpr uint32_t kModeDirectory = 0040000;
inline constexpr uint32_t kModeFifo = 0010000;

// The attribute word holds the stat record's three attribute flags as the bits 2, 8 and 32. This
// value instead says that none of them is set.
inline constexpr uint32_t kDefaultAttributes = 2147483647;

struct FileStat {
  bool IsDirectory() const { return (mode & kModeTypeMask) == kModeDirectory; }

  int64_t length = -1;  // In bytes; -1 until a conversion fills it.
  time_t mtime = 0;     // Seconds since the Unix epoch.
  uint32_t attributes = 0;
  uint32_t mode = 0;  // Type bits ORed with the permission bits.
  std::string owner;
  std::string group;
  int64_t reserved = -1;  // Filled by nothing; kept for the layout that callers know.
  std::string string_13;
  int32_t int32_15 = 1;
  absl::int128 file_id = 0;
  FileProperties properties;
};

// Replaces all of `*out` with what `stat` says. A null `out` does nothing.
void StatProtoToFileStat(const tech::file::StatProto& stat, FileStat* out);

// The attribute word of `stat`: kDefaultAttributes when none of its attribute fields is set, a
// field that is not set counting as false otherwise.
uint32_t AttributesFromStatProto(const tech::file::StatProto& stat);

// The reverse: kDefaultAttributes clears the three fields, any other word sets all three from its
// bits 2, 8 and 32 and ignores the rest.
void SetStatProtoAttributes(uint32_t word, tech::file::StatProto* stat);

// kDefaultAttributes, or the bits of `word` that mean something. A word is supported when this
// returns it unchanged.
uint32_t SupportedAttributes(uint32_t word);

}  // namespace file
