// The objects behind the runtime's handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "stand_ins/tarpon/runtime/event_loop.h"
#include "stand_ins/tarpon/runtime/master_descriptor.h"
#include "stand_ins/tarpon/runtime/runtime_state.h"
#include "stand_ins/tarpon/runtime/worker.h"

namespace stand_in::tarpon {

inline constexpr char kBuffer[] = "buffer";
inline constexpr char kDevice[] = "device";
inline constexpr char kMemory[] = "memory";
inline constexpr char kGraph[] = "graph";
inline constexpr char kOptions[] = "options";
inline constexpr char kWakeLockManager[] = "wakelock manager";
inline constexpr char kConfigPair[] = "config pair";

// Allocations are aligned to this, and hold exactly the bytes asked for.
inline constexpr size_t kAlignment = 64;

// Bytes that buffers share. Host imports alias the caller's memory and never touch it on release;
// descriptor imports map it shared; allocations own it.
class Memory : Counted<kMemory> {
 public:
  static std::shared_ptr<Memory> Alias(void* address, size_t size);
  static std::shared_ptr<Memory> Map(int fd, size_t size,
                                     uint64_t offset);  // Null when the mapping fails.
  // Zeros, followed by guard bytes that end the process when the memory goes if a user has
  // written past its end.
  static std::shared_ptr<Memory> Allocate(size_t size);
  ~Memory();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  enum class Kind { kAlias, kMapped, kAllocated };
  Memory(Kind kind, uint8_t* data, size_t size, void* mapping, size_t mapping_size)
      : kind_(kind), data_(data), size_(size), mapping_(mapping), mapping_size_(mapping_size) {}

  Kind kind_;
  uint8_t* data_;
  size_t size_;
  void* mapping_;
  size_t mapping_size_;
};

// Device addresses are not host addresses: each mapping gets a fresh range, which dies with the
// mapping.
uint64_t NextDeviceAddress(size_t size);

}  // namespace stand_in::tarpon

struct TarponApi2_MemoryOptions : stand_in::tarpon::Counted<stand_in::tarpon::kOptions> {
  int32_t location = kTarponApi2_MemoryLocationHost;
  bool replicated = false;
};

struct TarponApi2_BufferOptions : stand_in::tarpon::Counted<stand_in::tarpon::kOptions> {
  bool firmware_accessible = false;
  int32_t mapped_die_index = -1;
};

struct TarponApi2_Buffer : stand_in::tarpon::Counted<stand_in::tarpon::kBuffer> {
  std::shared_ptr<stand_in::tarpon::Memory> memory;
  size_t offset = 0;
  size_t size = 0;
  // A slice keeps its parent alive.
  std::shared_ptr<TarponApi2_Buffer> parent;
  uint64_t device_address = 0;  // 0 while unmapped.

  uint8_t* data() const { return memory->data() + offset; }
};

struct TarponApi2_BufferFactory {
  size_t alignment = stand_in::tarpon::kAlignment;
};

struct TarponApi2_EventManager {
  stand_in::tarpon::EventLoop loop;
};

struct TarponApi2_VirtualDevice {
  TarponApi2_BufferFactory factory;
  stand_in::tarpon::MasterDescriptor master;
  stand_in::tarpon::Worker worker;
  // Holds fenced requests until their dependencies signal. It goes first, failing what it still
  // holds, while the worker is still there.
  stand_in::tarpon::EventLoop gate;
};

struct TarponDelegate_Device : stand_in::tarpon::Counted<stand_in::tarpon::kDevice> {
  ~TarponDelegate_Device();

  TarponApi2_VirtualDevice virtual_device;
  TarponApi2_EventManager events;
  // The device nodes, which allocator 1.5 takes over.
  std::vector<int> owned_fds;
};

struct TarponApi2_ConfigPair : stand_in::tarpon::Counted<stand_in::tarpon::kConfigPair> {
  int32_t power_state = 0;
  int32_t memory_power_state = 0;
  int64_t timeout_us = 0;
};

struct TarponApi2_TimedWakeLockManager
    : stand_in::tarpon::Counted<stand_in::tarpon::kWakeLockManager> {
  struct Step {
    int32_t power_state;
    int32_t memory_power_state;
    int64_t timeout_us;
  };
  std::vector<Step> steps;
  std::atomic<int> in_flight{0};
};
