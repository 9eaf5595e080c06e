#include "platforms/tarpon/tflite/corvax_device.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "absl/log/check.h"
#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

namespace control = ::stand_in::control;
using ::testing::Contains;
using ::testing::Not;

constexpr int32_t kNoLimit = 2147483647;

DeviceSpec Spec(int param = 1) {
  DeviceSpec spec;
  spec.chip_family = 3;
  spec.param = param;
  spec.device_paths = {"/dev/null", ""};
  return spec;
}

std::shared_ptr<CorvaxDevice> Device(int32_t limit = kNoLimit, int param = 1) {
  absl::StatusOr<CorvaxDeviceFactory*> factory = CorvaxDeviceFactory::GetInstance();
  EXPECT_OK(factory);
  absl::StatusOr<std::shared_ptr<CorvaxDevice>> device =
      (*factory)->GetOrCreateDevice(Spec(param), limit);
  EXPECT_OK(device);
  return *device;
}

TEST(CorvaxDeviceTest, ReusesTheMostRecentlyFreedHandleFirst) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  std::vector<float> memory(64);
  const auto import = [&] { return device->ImportBufferByHostAddress(memory.data(), 256); };
  EXPECT_THAT(import(), IsOkAndHolds(0));
  EXPECT_THAT(import(), IsOkAndHolds(1));
  EXPECT_THAT(import(), IsOkAndHolds(2));
  ASSERT_OK(device->FreeImportedBufferHandle(1));
  EXPECT_THAT(import(), IsOkAndHolds(1));
  ASSERT_OK(device->FreeImportedBufferHandle(0));
  ASSERT_OK(device->FreeImportedBufferHandle(2));
  EXPECT_THAT(import(), IsOkAndHolds(2));
  EXPECT_THAT(import(), IsOkAndHolds(0));
  EXPECT_THAT(import(), IsOkAndHolds(3));

  ASSERT_OK(device->FreeImportedBufferHandle(3));
  EXPECT_THAT(device->FreeImportedBufferHandle(3),
              StatusIs(absl::StatusCode::kInvalidArgument, "Could not find the buffer handle 3"));
  EXPECT_THAT(device->LookupBuffer(3),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unable to find buffer handle 3"));
}

TEST(CorvaxDeviceTest, ImportsDescriptorsOnADuplicateThatItCloses) {
  const int caller_fd = memfd_create("frame", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(caller_fd, 4096), 0);
  // Whatever binding the runtime and the first log line keep open stays out of the count.
  EXPECT_FALSE(Device()->FreeImportedBufferHandle(99).ok());
  const int descriptors = test::OpenDescriptorCount();
  {
    const std::shared_ptr<CorvaxDevice> device = Device(2, 2);
    ASSERT_OK_AND_ASSIGN(const int first, device->ImportBufferByFd(0, caller_fd, 4096, 0));
    ASSERT_OK(device->ImportBufferByFd(0, caller_fd, 4096, 0));
    EXPECT_THAT(device->ImportBufferByFd(0, caller_fd, 4096, 0),
                StatusIs(absl::StatusCode::kResourceExhausted, "Buffer handle exhausted."));
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors + 2);

    // The buffer shares the caller's bytes.
    ASSERT_OK_AND_ASSIGN(const std::shared_ptr<api2_stable::Buffer> buffer,
                         device->LookupBuffer(first));
    void* host = nullptr;
    ASSERT_OK(api2_stable::ConvertStatus(
        api2_stable::CorvaxRuntime().TarponApi2_Buffer_MapToHost(buffer->get(), &host)));
    std::memcpy(host, "focus", 6);
    char read[6] = {};
    ASSERT_EQ(pread(caller_fd, read, 6, 0), 6);
    EXPECT_STREQ(read, "focus");

    ASSERT_OK(device->FreeImportedBufferHandle(first));
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors + 1);
  }
  // The device closes what it still owns.
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  EXPECT_EQ(control::LiveRuntimeObjects("buffer"), 0);
  EXPECT_EQ(fcntl(caller_fd, F_GETFD), FD_CLOEXEC);
  close(caller_fd);
}

TEST(CorvaxDeviceTest, AFailedImportLeavesNothingOpen) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  const int caller_fd = memfd_create("frame", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(caller_fd, 4096), 0);
  const int descriptors = test::OpenDescriptorCount();
  for (const char* entry_point :
       {"TarponApi2_AllocateBufferOptions", "TarponApi2_BufferFactory_ImportBufferByFd",
        "TarponApi2_Buffer_MapToDevice"}) {
    SCOPED_TRACE(entry_point);
    control::FailNextRuntimeCall(entry_point, 13);
    EXPECT_THAT(device->ImportBufferByFd(0, caller_fd, 4096, 0),
                StatusIs(absl::StatusCode::kInternal));
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
    EXPECT_EQ(control::LiveRuntimeObjects("buffer"), 0);
    EXPECT_EQ(control::LiveRuntimeObjects("options"), 0);
  }
  EXPECT_THAT(device->ImportBufferByFd(0, caller_fd, 4096, 0), IsOkAndHolds(0));
  close(caller_fd);
}

TEST(CorvaxDeviceFactoryTest, SharesADeviceWhileItIsHeld) {
  std::shared_ptr<CorvaxDevice> first = Device(kNoLimit, 3);
  EXPECT_EQ(Device(5, 3), first);
  EXPECT_NE(Device(kNoLimit, 4), first);
  const CorvaxDevice* old = first.get();
  first.reset();
  EXPECT_EQ(control::LiveRuntimeObjects("device"), 0);
  const std::shared_ptr<CorvaxDevice> again = Device(kNoLimit, 3);
  EXPECT_EQ(control::LiveRuntimeObjects("device"), 1);
  (void)old;
}

TEST(CorvaxDeviceFactoryTest, ReadsTheRuntimesDefaultDevice) {
  ASSERT_OK_AND_ASSIGN(CorvaxDeviceFactory * factory, CorvaxDeviceFactory::GetInstance());
  ASSERT_OK_AND_ASSIGN(const DeviceSpec spec, factory->GetDefaultDeviceSpec());
  EXPECT_EQ(spec.chip_family, 3);
  EXPECT_EQ(spec.device_paths, std::vector<std::string>{"/dev/null"});
  EXPECT_FALSE(spec.selector.has_value());

  // A node that cannot be opened stops the device before the runtime sees it.
  DeviceSpec missing = spec;
  missing.device_paths = {"/dev/null", "/nonexistent/corvax"};
  int descriptors = 0;
  for (int attempt = 0; attempt < 2;
       ++attempt) {  // The first log line may keep a descriptor of its own.
    descriptors = test::OpenDescriptorCount();
    EXPECT_THAT(factory->GetOrCreateDevice(missing, kNoLimit),
                StatusIs(absl::StatusCode::kInternal,
                         "Unable to open /nonexistent/corvax. Error: No such file or directory."));
  }
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
}

TEST(CorvaxDeviceFactoryTest, HandsTheDeviceNodesOverByTheAllocatorsVersion) {
  Device();
  const struct {
    int minor;
    const char* creation;
    int descriptors_kept;
  } kVersions[] = {{4, "TarponDelegate_CreateVirtualDevice", 0},
                   {5, "TarponDelegate_CreateVirtualDevice2", 1},
                   {6, "TarponDelegate_CreateVirtualDevice2", 0}};
  for (const auto& c : kVersions) {
    SCOPED_TRACE(c.minor);
    control::SetRuntimeVersions(2, 9, 1, c.minor);
    control::ResetRuntimeCalls();
    const int descriptors = test::OpenDescriptorCount();
    std::shared_ptr<CorvaxDevice> device = Device(kNoLimit, 10 + c.minor);
    EXPECT_THAT(control::RuntimeCalls(), Contains(c.creation));
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors + c.descriptors_kept);
    device.reset();
    EXPECT_EQ(test::OpenDescriptorCount(), descriptors);
  }
  control::SetRuntimeVersions(2, 9, 1, 6);
}

TEST(CorvaxDeviceTest, MakesTimedWakeLockManagersOfEitherForm) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  const std::vector<WakeLockConfig> configs = {{1, 1, 1000}, {2, 1, 5000}};
  for (const auto& [minor, pair_form] :
       {std::pair{9, "TarponApi2_TimedWakeLockManager_ConfigPair_Create_2"},
        std::pair{5, "TarponApi2_TimedWakeLockManager_ConfigPair_Create"}}) {
    SCOPED_TRACE(minor);
    control::SetRuntimeVersions(2, minor, 1, 6);
    control::ResetRuntimeCalls();
    ASSERT_OK_AND_ASSIGN(const auto manager, device->CreateTimedWakeLockManager(configs));
    EXPECT_THAT(control::RuntimeCalls(), Contains(pair_form));
    EXPECT_EQ(control::LiveRuntimeObjects("config pair"), 0);
    EXPECT_EQ(control::LiveRuntimeObjects("wakelock manager"), 1);
  }
  control::SetRuntimeVersions(2, 9, 1, 6);
  EXPECT_EQ(control::LiveRuntimeObjects("wakelock manager"), 0);
}

// A package of one executable, a convolution of one batch.
stand_in::tarpon::Bytes ConvolutionPackage() {
  test::ModelBuilder model;
  model.AddConvolution(model.AddInput({1, 4, 4, 2}), model.AddOutput({1, 4, 4, 2}));
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = model.Build();
  return stand_in::tarpon::WritePackage({executable});
}

TEST(CorvaxDeviceTest, RegistersAlignedExecutablesInPlace) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  const stand_in::tarpon::Bytes package = ConvolutionPackage();
  // Room to place the package at an aligned address and just past it.
  std::vector<uint8_t> storage(package.size() + 64);
  uint8_t* aligned = storage.data() + (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32;
  for (const auto& [at, in_place] : {std::pair{aligned, true}, std::pair{aligned + 4, false}}) {
    std::memcpy(at, package.data(), package.size());
    control::ResetRuntimeCalls();
    ASSERT_OK_AND_ASSIGN(api2_stable::Graph graph,
                         RegisterGraph(*device->virtual_device(), 1, at, package.size()));
    EXPECT_EQ(graph.executable != nullptr, in_place);
    const auto calls = control::RuntimeCalls();
    EXPECT_EQ(
        std::count(calls.begin(), calls.end(), "TarponApi2_VirtualDevice_RegisterGraphByBuffer"),
        in_place);
    EXPECT_THAT(calls, Not(Contains(in_place ? "TarponApi2_VirtualDevice_RegisterGraph"
                                             : "TarponApi2_BufferOptions_Free")));
    ASSERT_OK(api2_stable::ConvertStatus(
        api2_stable::CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(
            device->virtual_device()->get(), graph.handle)));
  }
  EXPECT_EQ(control::LiveRuntimeObjects("graph"), 0);
}

// The runtime refuses requests that would read or write memory it was not given.
TEST(CorvaxDeviceTest, RefusesRequestsWithoutFitBuffers) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  const stand_in::tarpon::Bytes package = ConvolutionPackage();
  ASSERT_OK_AND_ASSIGN(api2_stable::Graph graph,
                       RegisterGraph(*device->virtual_device(), 1, package.data(), package.size()));
  const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
  TarponApi2_VirtualDevice* virtual_device = device->virtual_device()->get();

  alignas(64) float input[32] = {};
  alignas(64) float output[32] = {};
  ASSERT_OK_AND_ASSIGN(const int in, device->ImportBufferByHostAddress(input, sizeof(input)));
  ASSERT_OK_AND_ASSIGN(const int small, device->ImportBufferByHostAddress(output, 16));
  ASSERT_OK_AND_ASSIGN(const int out, device->ImportBufferByHostAddress(output, sizeof(output)));
  ASSERT_OK_AND_ASSIGN(const auto in_buffer, device->LookupBuffer(in));
  ASSERT_OK_AND_ASSIGN(const auto small_buffer, device->LookupBuffer(small));
  ASSERT_OK_AND_ASSIGN(const auto out_buffer, device->LookupBuffer(out));
  const auto submit = [&](TarponApi2_Buffer* input_buffer, TarponApi2_Buffer* output_buffer) {
    TarponApi2_Request* request = nullptr;
    CHECK_OK(api2_stable::ConvertStatus(runtime.TarponApi2_VirtualDevice_CreateInferenceRequest(
        virtual_device, graph.handle, &request)));
    const api2_stable::InferenceRequest owner(request);
    if (input_buffer != nullptr) {
      CHECK_OK(api2_stable::ConvertStatus(
          runtime.TarponApi2_InferenceRequest_AddInput(request, 0, input_buffer)));
    }
    CHECK_OK(api2_stable::ConvertStatus(
        runtime.TarponApi2_InferenceRequest_AddOutput(request, 0, output_buffer)));
    absl::Status status = api2_stable::ConvertStatus(
        runtime.TarponApi2_VirtualDevice_Submit(virtual_device, request));
    if (status.ok()) status = api2_stable::ConvertStatus(runtime.TarponApi2_Request_Wait(request));
    return status;
  };
  EXPECT_THAT(submit(nullptr, out_buffer->get()), StatusIs(absl::StatusCode::kFailedPrecondition));
  EXPECT_THAT(submit(in_buffer->get(), small_buffer->get()),
              StatusIs(absl::StatusCode::kInvalidArgument));
  ASSERT_OK(
      api2_stable::ConvertStatus(runtime.TarponApi2_Buffer_UnmapFromDevice(out_buffer->get())));
  EXPECT_THAT(submit(in_buffer->get(), out_buffer->get()),
              StatusIs(absl::StatusCode::kFailedPrecondition));
  ASSERT_OK(api2_stable::ConvertStatus(runtime.TarponApi2_Buffer_MapToDevice(out_buffer->get())));
  EXPECT_OK(submit(in_buffer->get(), out_buffer->get()));
  ASSERT_OK(api2_stable::ConvertStatus(
      runtime.TarponApi2_VirtualDevice_UnregisterGraph(virtual_device, graph.handle)));
}

}  // namespace
}  // namespace platforms::tarpon::tflite
