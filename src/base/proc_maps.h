#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>

// Walks the memory mappings of a thread's process.
class ProcMapsIterator {
 public:
  using Buffer = std::array<char, 5120>;

  // `tid` 0 is this process. Given a buffer, which must outlive it, the iterator allocates nothing.
  explicit ProcMapsIterator(pid_t tid, Buffer* buffer = nullptr);
  ~ProcMapsIterator();
  ProcMapsIterator(const ProcMapsIterator&) = delete;
  ProcMapsIterator& operator=(const ProcMapsIterator&) = delete;

  // Whether the list of mappings could be opened.
  bool Valid() const { return fd_ >= 0; }

  // Return false after the last mapping. Any output may be null; texts last until the next call.
  bool Next(uint64_t* start, uint64_t* end, const char** permissions, uint64_t* offset,
            int64_t* inode, const char** file_name);
  bool NextExt(uint64_t* start, uint64_t* end, const char** permissions, uint64_t* offset,
               int64_t* inode, const char** file_name, dev_t* device);

 private:
  // Null after the last line.
  const char* NextLine();

  std::unique_ptr<Buffer> owned_buffer_;
  Buffer& buffer_;
  int fd_;
  char* unread_;
  char* unread_end_;
  char permissions_[5] = {};
};
