// Fenced requests and event managers of the accelerator runtime stand-in, through its C entry
// points.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_runtime_api.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tests/support/model_builder.h"

namespace stand_in::tarpon {
namespace {

// The runtime's numbers for descriptor watches, written out here rather than taken from a header,
// so that the stand-in is held to them.
constexpr int32_t kUntilSignalled = 1;
// The same number as `kUntilSignalled`, but this one is a state that callbacks receive, not a kind
// of watch.
constexpr int32_t kEnded = 1;
constexpr int32_t kSignalled = 2;

// A failed ASSERT returns from this helper alone; the test that called it runs on. The status is
// released on success too.
void Ok(TarponApi2_Status status) {
  ASSERT_EQ(status.code, 0) << (status.message != nullptr ? status.message : "");
  TarponApi2_FreeStatusResource(&status);
}

// Sync fences are eventfds to the runtime: signalled once non-zero.
int NewFenceFd() { return eventfd(0, EFD_CLOEXEC); }
void SignalFenceFd(int fd) { ASSERT_EQ(eventfd_write(fd, 1), 0); }

// With the default timeout this looks once and returns; a positive one gives the signal that many
// milliseconds to arrive.
bool Signalled(int fd, int timeout_ms = 0) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, timeout_ms) == 1;
}

// A device with one graph, a convolution of 4 x 4 x 2 floats, and buffers for it.
class FencedRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ok(TarponDelegate_CreateVirtualDevice(3, false, 0, 1, nullptr, 0, &device_));
    virtual_device_ = TarponDelegate_CorvaxDevice_GetVirtualDevice(device_);
    test::ModelBuilder model;
    model.AddConvolution(model.AddInput({1, 4, 4, 2}), model.AddOutput({1, 4, 4, 2}));
    platforms::tarpon::api::ExecutableT executable;
    executable.batch_size = 1;
    executable.code = model.Build();
    // A local that ends with SetUp. That is enough, because registering by address copies the
    // model out of it.
    const Bytes package = WritePackage({executable});
    Ok(TarponApi2_VirtualDevice_RegisterGraph(virtual_device_, package.data(), package.size(), 0, 0,
                                              1, 0, &graph_));
    input_ = Import(input_memory_);
    output_ = Import(output_memory_);
  }

  // A test that frees the device itself leaves `device_` null and must have unregistered the graph
  // too. The graph goes before its device, and the buffers go last.
  void TearDown() override {
    if (device_ != nullptr) {
      Ok(TarponApi2_VirtualDevice_UnregisterGraph(virtual_device_, graph_));
      TarponDelegate_VirtualDevice_Free(device_);
    }
    TarponApi2_Buffer_Free(input_);
    TarponApi2_Buffer_Free(output_);
    // The counts catch a leaked reference, so each test has to free its own requests and fences
    // before it ends.
    EXPECT_EQ(control::LiveRuntimeObjects("request"), 0);
    EXPECT_EQ(control::LiveRuntimeObjects("fence"), 0);
  }

  // The buffer works on the vector's own memory: results show up in it without a copy back. The
  // vector must therefore neither grow nor go away while the buffer lives. 32 floats make a buffer
  // of 128 bytes.
  TarponApi2_Buffer* Import(std::vector<float>& memory) {
    TarponApi2_Buffer* buffer = nullptr;
    Ok(TarponApi2_BufferFactory_ImportBufferByHostAddress(
        TarponApi2_VirtualDevice_GetBufferFactory(virtual_device_), nullptr, memory.data(),
        memory.size() * sizeof(float), &buffer));
    Ok(TarponApi2_Buffer_MapToDevice(buffer));
    return buffer;
  }

  // Builds a request without submitting it. Requests share the one input, while the output is the
  // caller's choice, so that two of them can run without writing to the same memory.
  TarponApi2_Request* Request(TarponApi2_Buffer* output) {
    TarponApi2_Request* request = nullptr;
    Ok(TarponApi2_VirtualDevice_CreateInferenceRequest(virtual_device_, graph_, &request));
    Ok(TarponApi2_InferenceRequest_AddInput(request, 0, input_));
    Ok(TarponApi2_InferenceRequest_AddOutput(request, 0, output));
    return request;
  }

  TarponDelegate_Device* device_ = nullptr;
  TarponApi2_VirtualDevice* virtual_device_ = nullptr;
  TarponApi2_Graph* graph_ = nullptr;
  // 4 x 4 x 2 makes 32 floats. The output starts at -7, so that a value other than -7 shows that a
  // request has written there.
  std::vector<float> input_memory_ = std::vector<float>(32, 1.0f);
  std::vector<float> output_memory_ = std::vector<float>(32, -7.0f);
  TarponApi2_Buffer* input_ = nullptr;
  TarponApi2_Buffer* output_ = nullptr;
};

TEST_F(FencedRequestTest, WaitsForItsDependencyWithoutHoldingUpOthers) {
  const int gate = NewFenceFd();
  TarponApi2_Fence* dependency = nullptr;
  Ok(TarponApi2_VirtualDevice_ImportFence(virtual_device_, gate, &dependency));
  TarponApi2_Request* fenced = Request(output_);
  Ok(TarponApi2_Request_SetDependency_Fence(fenced, dependency));
  // The request holds a duplicate of its own, so the imported fence can go before the request is
  // even submitted.
  TarponApi2_Fence_Free(dependency);
  TarponApi2_Fence* done = nullptr;
  Ok(TarponApi2_VirtualDevice_SubmitFenced(virtual_device_, fenced, &done));
  // A second descriptor for the same fence, to check that a signal reaches duplicates as well as
  // the fence object.
  int done_fd = -1;
  Ok(TarponApi2_Fence_GetDupFd(done, &done_fd));

  // A later request with an output of its own runs meanwhile.
  std::vector<float> other_memory(32, -7.0f);
  TarponApi2_Buffer* other = Import(other_memory);
  TarponApi2_Request* plain = Request(other);
  Ok(TarponApi2_VirtualDevice_Submit(virtual_device_, plain));
  // This would hang if the fenced request, submitted first, occupied the worker while it waits for
  // `gate`.
  Ok(TarponApi2_Request_Wait(plain));
  EXPECT_NE(other_memory[0], -7.0f);
  EXPECT_FALSE(TarponApi2_Fence_IsCompleted(done));
  // The 50 ms leave time for a signal that comes too early to show itself.
  EXPECT_FALSE(Signalled(done_fd, 50));
  EXPECT_EQ(output_memory_[0], -7.0f);

  // A wait that has seen the request run finds its fence signalled.
  SignalFenceFd(gate);
  Ok(TarponApi2_Request_Wait(fenced));
  // Polled without a timeout on purpose: the fence has to be signalled before the wait returns,
  // not shortly after.
  EXPECT_TRUE(Signalled(done_fd));
  EXPECT_TRUE(TarponApi2_Fence_IsCompleted(done));
  // Both requests ran the same graph on the same input, so their outputs must agree in full.
  EXPECT_EQ(output_memory_, other_memory);

  close(gate);
  close(done_fd);
  TarponApi2_Fence_Free(done);
  TarponApi2_Request_Free(fenced);
  TarponApi2_Request_Free(plain);
  TarponApi2_Buffer_Free(other);
}

TEST_F(FencedRequestTest, SignalsItsFenceWhenItFails) {
  // An output too small for the graph is refused when it is run, not when it is submitted.
  std::vector<float> small_memory(4);
  // Four floats are 16 bytes, where the graph's output takes 128.
  TarponApi2_Buffer* small = Import(small_memory);
  TarponApi2_Request* request = Request(small);
  TarponApi2_Fence* done = nullptr;
  Ok(TarponApi2_VirtualDevice_SubmitFenced(virtual_device_, request, &done));
  int done_fd = -1;
  Ok(TarponApi2_Fence_GetDupFd(done, &done_fd));
  // The failure arrives through the wait, since submitting succeeded. Its status carries a message
  // to release, so it is freed here rather than through `Ok`.
  TarponApi2_Status status = TarponApi2_Request_Wait(request);
  EXPECT_NE(status.code, 0);
  TarponApi2_FreeStatusResource(&status);
  // Whoever waits on the fence alone must be let go after a failure as well.
  EXPECT_TRUE(Signalled(done_fd));
  close(done_fd);
  TarponApi2_Fence_Free(done);
  TarponApi2_Request_Free(request);
  TarponApi2_Buffer_Free(small);
}

// Watches observe the fence of a request that has run without clearing it: the caller, polling its
// own descriptor meanwhile, finds it signalled throughout.
TEST_F(FencedRequestTest, StaysSignalledWhileItsWatchesObserveIt) {
  TarponApi2_Request* request = Request(output_);
  TarponApi2_Fence* done = nullptr;
  Ok(TarponApi2_VirtualDevice_SubmitFenced(virtual_device_, request, &done));
  Ok(TarponApi2_Request_Wait(request));
  int done_fd = -1;
  Ok(TarponApi2_Fence_GetDupFd(done, &done_fd));

  // Many watches give the polling thread many chances to catch a moment at which an observing read
  // has left the counter at zero.
  constexpr int kWatches = 200;
  std::atomic<int> unwatched{0};
  std::atomic<int> found_unsignalled{0};
  // Polls until the last watch has ended, so that the polling overlaps with the observing for as
  // long as there is any.
  std::thread caller([&] {
    while (unwatched.load() < kWatches) {
      if (!Signalled(done_fd)) ++found_unsignalled;
    }
  });
  // Captures nothing, as it has to convert to a plain function pointer; the counter comes in
  // through `user_data`. Signalled calls are ignored and the ended one closes the descriptor, so
  // each watch counts once.
  const TarponApi2_FdCallback count = [](void* user_data, int32_t, int32_t state, int fd) {
    if (state == kEnded) {
      close(fd);
      ++*static_cast<std::atomic<int>*>(user_data);
    }
    return int32_t{0};
  };
  TarponApi2_EventManager* events = TarponDelegate_CorvaxDevice_GetEventManager(device_);
  for (int i = 0; i < kWatches; ++i) {
    int watched = -1;
    // Every watch needs a duplicate of its own, because its callback closes the one it was given.
    Ok(TarponApi2_Fence_GetDupFd(done, &watched));
    Ok(TarponApi2_EventManager_MonitorFdStateChange(events, watched, kUntilSignalled, count,
                                                    &unwatched, nullptr));
  }
  // The thread ends once 200 watches have ended, so this also keeps `unwatched` alive until the
  // last callback has counted.
  caller.join();
  EXPECT_EQ(found_unsignalled.load(), 0);
  EXPECT_TRUE(TarponApi2_Fence_IsCompleted(done));

  close(done_fd);
  TarponApi2_Fence_Free(done);
  TarponApi2_Request_Free(request);
}

TEST_F(FencedRequestTest, FailsWhatStillWaitsWhenTheDeviceGoes) {
  const int gate = NewFenceFd();
  TarponApi2_Fence* dependency = nullptr;
  Ok(TarponApi2_VirtualDevice_ImportFence(virtual_device_, gate, &dependency));
  TarponApi2_Request* request = Request(output_);
  Ok(TarponApi2_Request_SetDependency_Fence(request, dependency));
  TarponApi2_Fence* done = nullptr;
  Ok(TarponApi2_VirtualDevice_SubmitFenced(virtual_device_, request, &done));
  Ok(TarponApi2_VirtualDevice_UnregisterGraph(virtual_device_, graph_));
  // Leaves `device_` null, so that TearDown does not free the device and graph again. The request
  // is still waiting at this point, as `gate` has not been signalled.
  TarponDelegate_VirtualDevice_Free(std::exchange(device_, nullptr));
  // Holds as soon as the device is gone: its gate ends the open watch with -ECANCELED, which takes
  // the request's count from 1 to 0 with the failure noted, and the request completes with code
  // 10.
  EXPECT_TRUE(TarponApi2_Fence_IsCompleted(done));
  TarponApi2_Status status = TarponApi2_Request_Wait(request);
  EXPECT_EQ(status.code, 10);
  TarponApi2_FreeStatusResource(&status);
  // Still the starting value, so the request was failed without being run.
  EXPECT_EQ(output_memory_[0], -7.0f);
  TarponApi2_Request_Free(request);
  TarponApi2_Fence_Free(dependency);
  TarponApi2_Fence_Free(done);
  close(gate);
}

// What one watch's callback heard: each state, whether the descriptor was open then and on which
// thread it ran. It closes the descriptor when the watch hands it over.
struct Notices {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int32_t> states;
  std::vector<bool> open_in_callback;
  std::vector<std::thread::id> threads;

  // Runs on the manager's thread while the test may be waiting, hence the lock. Whether the
  // descriptor is open is noted before it is closed, or the ended call would record its own close.
  static int32_t Record(void* user_data, int32_t, int32_t state, int fd) {
    auto* notices = static_cast<Notices*>(user_data);
    const std::lock_guard lock(notices->mutex);
    notices->states.push_back(state);
    notices->open_in_callback.push_back(fcntl(fd, F_GETFD) != -1);
    notices->threads.push_back(std::this_thread::get_id());
    if (state == kEnded) close(fd);
    notices->changed.notify_all();
    return 0;
  }

  void AwaitCalls(size_t count) {
    std::unique_lock lock(mutex);
    // Waits on the number of recorded calls, so calls that came before the wait began count too.
    changed.wait(lock, [this, count] { return states.size() >= count; });
  }
};

TEST(EventManagerTest, ReportsSignalledThenUnwatchedAndHandsTheDescriptorOver) {
  TarponDelegate_Device* device = nullptr;
  Ok(TarponDelegate_CreateVirtualDevice(3, false, 0, 1, nullptr, 0, &device));
  TarponApi2_EventManager* events = TarponDelegate_CorvaxDevice_GetEventManager(device);
  // The counter is shared by the whole process and other tests add to it, so only the difference
  // is checked.
  const int handed_before = control::EventManagerDescriptorsHandedOver();
  Notices signalled_notices, cancelled_notices, abandoned_notices;
  const int signalled = NewFenceFd();
  const int cancelled = NewFenceFd();
  const int abandoned = NewFenceFd();
  // The manager gets a duplicate and the test keeps the original, through which it can still
  // signal after the callback has closed the duplicate.
  const int watched_signalled = dup(signalled);
  uint64_t signalled_id = 0;
  uint64_t cancelled_id = 0;
  Ok(TarponApi2_EventManager_MonitorFdStateChange(events, watched_signalled, kUntilSignalled,
                                                  &Notices::Record, &signalled_notices,
                                                  &signalled_id));
  Ok(TarponApi2_EventManager_MonitorFdStateChange(events, dup(cancelled), kUntilSignalled,
                                                  &Notices::Record, &cancelled_notices,
                                                  &cancelled_id));
  // No id is asked for, so this watch cannot be cancelled and lasts until the device goes.
  Ok(TarponApi2_EventManager_MonitorFdStateChange(events, dup(abandoned), kUntilSignalled,
                                                  &Notices::Record, &abandoned_notices, nullptr));
  // A kind of watch that the manager does not know is refused, and its descriptor left alone.
  for (const int32_t kind : {0, 2, 5}) {
    SCOPED_TRACE(kind);
    const int unknown = dup(signalled);
    // Passes `signalled_notices`, so that a call from a refused watch would show up as an extra
    // state in the checks below.
    TarponApi2_Status refused = TarponApi2_EventManager_MonitorFdStateChange(
        events, unknown, kind, &Notices::Record, &signalled_notices, nullptr);
    EXPECT_EQ(refused.code, 3);
    TarponApi2_FreeStatusResource(&refused);
    EXPECT_NE(fcntl(unknown, F_GETFD), -1);
    close(unknown);
  }

  // True because the watch had not fired. The callback itself follows later on the manager's
  // thread.
  EXPECT_TRUE(TarponApi2_EventManager_Cancel(events, cancelled_id));
  SignalFenceFd(signalled);
  // Both calls must be in before the next line: by then the watch has been taken out, so its id is
  // unknown to Cancel.
  signalled_notices.AwaitCalls(2);
  EXPECT_FALSE(TarponApi2_EventManager_Cancel(events, signalled_id));
  // Ends the abandoned watch and stops the manager's thread, after which the notices can be read
  // without their lock.
  TarponDelegate_VirtualDevice_Free(device);

  EXPECT_THAT(signalled_notices.states, ::testing::ElementsAre(kSignalled, kEnded));
  EXPECT_THAT(signalled_notices.open_in_callback, ::testing::ElementsAre(true, true));
  // A watch that ends unsignalled, by a cancel or with its manager, only hands the descriptor over.
  for (Notices* ended : {&cancelled_notices, &abandoned_notices}) {
    EXPECT_THAT(ended->states, ::testing::ElementsAre(kEnded));
    EXPECT_THAT(ended->open_in_callback, ::testing::ElementsAre(true));
  }
  // Every call comes from the manager's own thread, also those of a cancel and of the manager's
  // end.
  for (const Notices* heard : {&signalled_notices, &cancelled_notices, &abandoned_notices}) {
    EXPECT_THAT(heard->threads, ::testing::Each(::testing::Ne(std::this_thread::get_id())));
  }
  // One for each accepted watch, however it ended; the three refused ones add nothing.
  EXPECT_EQ(control::EventManagerDescriptorsHandedOver() - handed_before, 3);
  for (const int fd : {signalled, cancelled, abandoned}) close(fd);
}

}  // namespace
}  // namespace stand_in::tarpon
