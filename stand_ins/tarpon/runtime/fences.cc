// Sync fences, as eventfds: requests wait on imported ones and signal the one they return.
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "stand_ins/tarpon/runtime/event_loop.h"
#include "stand_ins/tarpon/runtime/objects.h"
#include "stand_ins/tarpon/runtime/request.h"

namespace stand_in::tarpon {
// A named array, since a string literal cannot itself be a template argument.
inline constexpr char kFence[] = "fence";
}  // namespace stand_in::tarpon

// Owns `fd`: each maker below passes in a descriptor that nobody else will close.
struct TarponApi2_Fence : stand_in::tarpon::Counted<stand_in::tarpon::kFence> {
  explicit TarponApi2_Fence(int descriptor) : fd(descriptor) {}
  ~TarponApi2_Fence() { close(fd); }
  int fd;
};

using stand_in::tarpon::Failure;
using stand_in::tarpon::Ok;

namespace {

// The copy shares the original's eventfd counter, so a signal through either shows on both, yet
// each has to be closed on its own.
TarponApi2_Status Duplicate(int fd, int* copy) {
  *copy = dup(fd);
  return *copy >= 0 ? Ok() : Failure(13, "Cannot duplicate the fence: " + std::to_string(errno));
}

// Hands the request to the worker once every dependency has signalled, or fails it as soon as the
// last one has ended when any of them failed.
void HoldUntilSignalled(TarponApi2_VirtualDevice* device, TarponApi2_Request* request) {
  // Shared by the callbacks of one request's watches; the last of them to be destroyed frees it.
  struct Pending {
    std::atomic<int> remaining;
    std::atomic<bool> failed{false};
  };
  std::vector<int> dependencies;
  {
    const std::lock_guard lock(request->mutex);
    // The descriptors leave the request here and pass to the watches, which close them.
    dependencies.swap(request->dependencies);
  }
  auto pending = std::make_shared<Pending>();
  // Set in full before the first watch starts, as a fence that has signalled already can call back
  // while later ones are still being added.
  pending->remaining = static_cast<int>(dependencies.size());
  for (const int fd : dependencies) {
    device->gate.Watch(fd, [device, request, pending](int32_t state) {
      // Stored before the count drops, so that the callback that reaches zero sees every failure.
      // With two fences, the first takes 2 to 1 and returns; the second takes 1 to 0 and decides.
      if (state < 0) pending->failed = true;
      if (--pending->remaining > 0) return;
      if (pending->failed) {
        stand_in::tarpon::Complete(request, 10, "A fence that the request waited for failed.");
      } else {
        device->worker.Submit(request);
      }
    });
  }
}

}  // namespace

extern "C" {

void TarponApi2_Fence_Free(TarponApi2_Fence* fence) {
  STAND_IN_RECORD();
  delete fence;
}

bool TarponApi2_Fence_IsCompleted(const TarponApi2_Fence* fence) {
  STAND_IN_RECORD();
  return stand_in::tarpon::FenceFdSignalled(fence->fd);
}

TarponApi2_Status TarponApi2_Fence_GetDupFd(const TarponApi2_Fence* fence, int* fd) {
  STAND_IN_ENTER();
  return Duplicate(fence->fd, fd);
}

// The caller keeps its descriptor.
TarponApi2_Status TarponApi2_VirtualDevice_ImportFence(TarponApi2_VirtualDevice*, int fd,
                                                       TarponApi2_Fence** fence) {
  STAND_IN_ENTER();
  int copy;
  if (TarponApi2_Status status = Duplicate(fd, &copy); status.code != 0) return status;
  *fence = new TarponApi2_Fence(copy);
  return Ok();
}

TarponApi2_Status TarponApi2_Request_SetDependency_Fence(TarponApi2_Request* request,
                                                         TarponApi2_Fence* fence) {
  STAND_IN_ENTER();
  int copy;
  if (TarponApi2_Status status = Duplicate(fence->fd, &copy); status.code != 0) return status;
  const std::lock_guard lock(request->mutex);
  if (request->submitted) {
    // The copy was made before the lock was taken and has no owner yet.
    close(copy);
    return Failure(9, "The request was submitted already.");
  }
  request->dependencies.push_back(copy);
  return Ok();
}

// Returns at once. The fence signals when the request has run, whether or not it succeeded.
TarponApi2_Status TarponApi2_VirtualDevice_SubmitFenced(TarponApi2_VirtualDevice* device,
                                                        TarponApi2_Request* request,
                                                        TarponApi2_Fence** fence) {
  STAND_IN_ENTER();
  if (request->wake_lock != nullptr) return Failure(3, "Wake-lock requests are not fenced.");
  const int signalled = stand_in::tarpon::NewFenceFd();
  if (signalled < 0) return Failure(13, "Cannot make a fence: " + std::to_string(errno));
  int completion;
  // Two descriptors on one eventfd: the request signals through `completion` and the caller holds
  // `signalled`, so either side can close its own first.
  if (TarponApi2_Status status = Duplicate(signalled, &completion); status.code != 0) {
    close(signalled);
    return status;
  }
  {
    const std::lock_guard lock(request->mutex);
    // In place before the request is admitted, since it may complete at any moment after it is
    // handed on.
    request->completion_fd = completion;
  }
  if (const std::optional<TarponApi2_Status> refusal = stand_in::tarpon::Admit(request)) {
    const std::lock_guard lock(request->mutex);
    // Leaves -1 behind, so that the closed descriptor is not used again through the request.
    close(std::exchange(request->completion_fd, -1));
    close(signalled);
    return *refusal;
  }
  *fence = new TarponApi2_Fence(signalled);
  // Without dependencies no watch would ever call back to submit the request, so it goes to the
  // worker directly.
  if (request->dependencies.empty()) {
    device->worker.Submit(request);
  } else {
    HoldUntilSignalled(device, request);
  }
  return Ok();
}

}  // extern "C"
