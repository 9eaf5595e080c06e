// Imports of host memory for the DSP, and a pool that keeps recent ones.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"

namespace hardware::tarnex::qtx {

// Memory to import, by file descriptor or host address, or a buffer that is already imported,
// which is used as it is.
using HyxBufferSource = std::variant<int, void*, HyxCapi_Buffer*>;

struct HyxBufferDescriptor {
  HyxBufferSource source;
  uint32_t size_bytes = 0;   // Of the memory to import.
  uint32_t access_type = 0;  // As the runtime's buffer options take it.
  bool reusable = false;     // An earlier import of the same memory may serve.
};

// Imports and maps the descriptor's file descriptor or host address; nothing is copied.
absl::StatusOr<ScopedHyxObject<HyxCapi_Buffer>> ImportHyxBuffer(
    HyxCapi_Device* device, const HyxBufferDescriptor& descriptor);

// Keeps the most recently used imports alive, so that a camera's rotating frame buffers are
// imported once each. A descriptor's file is told apart by its device and inode, not by its
// number, which the process may reuse for another file. Not thread-safe.
class HyxBufferPool {
 public:
  // Holds at most `capacity` imports, dropping the least recently used first; 0 is unbounded.
  explicit HyxBufferPool(uint64_t capacity) : capacity_(capacity) {}
  HyxBufferPool(const HyxBufferPool&) = delete;
  HyxBufferPool& operator=(const HyxBufferPool&) = delete;

  // A buffer over the descriptor's memory, which the pool owns (or, for an imported buffer,
  // whoever imported it). It stays valid until a later call evicts it, or Clear. The device must
  // outlive the pool's buffers. A failed import leaves the pool as it was.
  absl::StatusOr<HyxCapi_Buffer*> GetBuffer(HyxCapi_Device* device,
                                            const HyxBufferDescriptor& descriptor);

  // Releases every buffer.
  void Clear();

  size_t size() const { return entries_.size(); }

 private:
  struct Key {
    HyxBufferSource source;
    uint32_t size_bytes = 0;
    uint32_t access_type = 0;
    bool reusable = false;
    dev_t file_device = 0;  // Of a descriptor's file; 0 otherwise.
    ino_t inode = 0;

    bool operator==(const Key& other) const;
    template <typename H>
    friend H AbslHashValue(H state, const Key& key) {
      return H::combine(std::move(state), key.source, key.size_bytes, key.access_type, key.reusable,
                        key.file_device, key.inode);
    }
  };
  struct Entry {
    Key key;
    ScopedHyxObject<HyxCapi_Buffer> buffer;
  };

  // Fills `key`, and tells whether it identifies the memory. Without its file's identity a
  // descriptor cannot be matched safely: its number alone may name another file by now.
  static bool MakeKey(const HyxBufferDescriptor& descriptor, Key& key);
  void EvictLeastRecentlyUsed();

  // Most recently used first. An entry whose key was not looked up, or was imported again while
  // it lived, has no index entry.
  std::list<Entry> entries_;
  absl::flat_hash_map<Key, std::list<Entry>::iterator> index_;
  uint64_t capacity_;
};

}  // namespace hardware::tarnex::qtx
