// Owners of runtime objects. Each frees its handle once, when it, or its last shared owner, goes.
#pragma once

#include <memory>
#include <utility>

#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"

namespace platforms::tarpon::api2_stable {

// A virtual device, which this wrapper frees only when it owns it.
class VirtualDevice {
 public:
  VirtualDevice(TarponApi2_VirtualDevice* handle, bool owned) : handle_(handle), owned_(owned) {}
  ~VirtualDevice();
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  TarponApi2_VirtualDevice* get() const { return handle_; }

 private:
  TarponApi2_VirtualDevice* handle_;
  bool owned_;
};

// The owners below are held through std::shared_ptr.
class Buffer {
 public:
  explicit Buffer(TarponApi2_Buffer* handle) : handle_(handle) {}
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  TarponApi2_Buffer* get() const { return handle_; }

 private:
  TarponApi2_Buffer* handle_;
};

// Any request, inference requests included.
class Request {
 public:
  explicit Request(TarponApi2_Request* handle) : handle_(handle) {}
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  TarponApi2_Request* get() const { return handle_; }

 private:
  TarponApi2_Request* handle_;
};
using InferenceRequest = Request;

class WakeLock {
 public:
  explicit WakeLock(TarponApi2_WakeLock* handle) : handle_(handle) {}
  ~WakeLock();
  WakeLock(const WakeLock&) = delete;
  WakeLock& operator=(const WakeLock&) = delete;
  TarponApi2_WakeLock* get() const { return handle_; }

 private:
  TarponApi2_WakeLock* handle_;
};

class TimedWakeLockManager {
 public:
  explicit TimedWakeLockManager(TarponApi2_TimedWakeLockManager* handle) : handle_(handle) {}
  ~TimedWakeLockManager();
  TimedWakeLockManager(const TimedWakeLockManager&) = delete;
  TimedWakeLockManager& operator=(const TimedWakeLockManager&) = delete;
  TarponApi2_TimedWakeLockManager* get() const { return handle_; }

 private:
  TarponApi2_TimedWakeLockManager* handle_;
};

// A registered graph, and the buffer over its executable when the runtime reads it in place.
struct Graph {
  TarponApi2_Graph* handle = nullptr;
  std::shared_ptr<Buffer> executable;
};

}  // namespace platforms::tarpon::api2_stable
