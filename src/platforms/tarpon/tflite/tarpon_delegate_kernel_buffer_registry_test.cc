#include "platforms/tarpon/tflite/tarpon_delegate_kernel_buffer_registry.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gmock/gmock.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace platforms::tarpon::tflite {
namespace {

namespace control = ::stand_in::control;
using ::testing::HasSubstr;

std::shared_ptr<CorvaxDevice> Device() {
  absl::StatusOr<CorvaxDeviceFactory*> factory = CorvaxDeviceFactory::GetInstance();
  EXPECT_OK(factory);
  DeviceSpec spec;
  spec.chip_family = 3;
  spec.param = 1;
  spec.device_paths = {"/dev/null", ""};
  absl::StatusOr<std::shared_ptr<CorvaxDevice>> device =
      (*factory)->GetOrCreateDevice(spec, 2147483647);
  EXPECT_OK(device);
  return *device;
}

struct HardwareBuffer {
  explicit HardwareBuffer(uint32_t size, uint32_t format = AHARDWAREBUFFER_FORMAT_BLOB) {
    AHardwareBuffer_Desc desc = {};
    desc.width = size;
    desc.height = 1;
    desc.layers = 1;
    desc.format = format;
    EXPECT_EQ(AHardwareBuffer_allocate(&desc, &buffer), 0);
  }
  ~HardwareBuffer() { AHardwareBuffer_release(buffer); }
  AHardwareBuffer* buffer = nullptr;
};

size_t SizeOf(const absl::StatusOr<std::shared_ptr<api2_stable::Buffer>>& buffer) {
  EXPECT_OK(buffer);
  return api2_stable::CorvaxRuntime().TarponApi2_Buffer_SizeBytes((*buffer)->get());
}

TEST(BufferRegistryTest, RegistersBlobsOnceAndRefusesOtherBuffers) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  TarponDelegateKernelBufferRegistry registry(device.get());
  const HardwareBuffer blob(65536);
  ASSERT_OK(registry.RegisterAHardwareBuffer(blob.buffer, 3, kTfLiteIoTypeInput));
  EXPECT_EQ(SizeOf(registry.GetBuffer(3)), 65536u);
  EXPECT_THAT(registry.RegisterAHardwareBuffer(blob.buffer, 3, kTfLiteIoTypeInput),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "The handle is already registered in the buffer registry."));

  const HardwareBuffer rgba(16, AHARDWAREBUFFER_FORMAT_R8G8B8A8_UNORM);
  EXPECT_THAT(registry.RegisterAHardwareBuffer(rgba.buffer, 4, kTfLiteIoTypeInput),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("only supports AHardwareBuffer in BLOB format")));
  EXPECT_THAT(
      registry.RegisterAHardwareBuffer(nullptr, 5, kTfLiteIoTypeInput),
      StatusIs(absl::StatusCode::kInvalidArgument, "The input AHardwareBuffer is nullptr."));
  EXPECT_THAT(registry.GetBuffer(4), StatusIs(absl::StatusCode::kInvalidArgument,
                                              "The buffer handle 4 isn't registered."));
}

TEST(BufferRegistryTest, SlicesWindowsOfHardwareBuffersOnly) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  TarponDelegateKernelBufferRegistry registry(device.get());
  const HardwareBuffer blob(8192);
  ASSERT_OK(registry.RegisterAHardwareBuffer(blob.buffer, 1, kTfLiteIoTypeOutput));
  EXPECT_THAT(
      registry.RegisterBufferSlice(2, 7, 0, 64, 64),
      StatusIs(absl::StatusCode::kInvalidArgument, "Buffer pool handle isn't recognized: 7"));
  ASSERT_OK(registry.RegisterBufferSlice(2, 1, 4096, 1024, 64));
  EXPECT_EQ(SizeOf(registry.GetBuffer(2)), 1024u);
  EXPECT_THAT(
      registry.RegisterBufferSlice(2, 1, 0, 64, 64),
      StatusIs(absl::StatusCode::kInvalidArgument, "Buffer handle 2 is already registered."));
  // A slice is no pool.
  EXPECT_THAT(
      registry.RegisterBufferSlice(3, 2, 0, 64, 64),
      StatusIs(absl::StatusCode::kInvalidArgument, "Buffer pool handle isn't recognized: 2"));

  // The same handle may name a hardware buffer and a slice: lookups find the former, unregistering
  // removes the latter first.
  ASSERT_OK(registry.RegisterBufferSlice(1, 1, 0, 512, 64));
  EXPECT_EQ(SizeOf(registry.GetBuffer(1)), 8192u);
  ASSERT_OK(registry.UnregisterBuffer(1));
  EXPECT_EQ(SizeOf(registry.GetBuffer(1)), 8192u);
  ASSERT_OK(registry.UnregisterBuffer(1));
  EXPECT_THAT(registry.UnregisterBuffer(1),
              StatusIs(absl::StatusCode::kInvalidArgument, "Buffer handle 1 isn't recognized."));
  // A slice outlives its pool's handle.
  EXPECT_EQ(SizeOf(registry.GetBuffer(2)), 1024u);
}

TEST(BufferRegistryTest, ReturnsEveryBufferWhenItGoes) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  const int descriptors = test::OpenDescriptorCount();
  const int buffers = control::LiveRuntimeObjects("buffer");
  const HardwareBuffer blob(4096);
  {
    TarponDelegateKernelBufferRegistry registry(device.get());
    ASSERT_OK(registry.RegisterAHardwareBuffer(blob.buffer, 1, kTfLiteIoTypeInput));
    ASSERT_OK(registry.RegisterBufferSlice(2, 1, 0, 1024, 64));
    EXPECT_EQ(control::LiveRuntimeObjects("buffer"), buffers + 2);
  }
  EXPECT_EQ(control::LiveRuntimeObjects("buffer"), buffers);
  EXPECT_EQ(test::OpenDescriptorCount(), descriptors + 1);  // The hardware buffer's own.
}

TEST(BufferRegistryTest, AFailedSliceLeavesNothing) {
  const std::shared_ptr<CorvaxDevice> device = Device();
  TarponDelegateKernelBufferRegistry registry(device.get());
  const HardwareBuffer blob(4096);
  ASSERT_OK(registry.RegisterAHardwareBuffer(blob.buffer, 1, kTfLiteIoTypeInput));
  const int buffers = control::LiveRuntimeObjects("buffer");
  control::FailNextRuntimeCall("TarponApi2_Buffer_MapToDevice", 13);
  EXPECT_THAT(registry.RegisterBufferSlice(2, 1, 0, 1024, 64),
              StatusIs(absl::StatusCode::kInternal));
  EXPECT_EQ(control::LiveRuntimeObjects("buffer"), buffers);
  EXPECT_THAT(registry.GetBuffer(2), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(registry.RegisterBufferSlice(2, 1, 2048, 4096, 64),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

// The probe's report, with the stand-ins on the loader's path, less the hardware-buffer library
// unless `with_hardware_buffers`.
test::CommandResult ProbeRegistration(bool with_hardware_buffers) {
  const test::TempDirectory libraries;
  for (const auto& entry : std::filesystem::directory_iterator(STAND_INS)) {
    if (!with_hardware_buffers && entry.path().filename() == "libnativewindow.so") continue;
    std::filesystem::create_symlink(entry.path(), libraries / entry.path().filename().string());
  }
  return test::RunCommand("LD_LIBRARY_PATH=" + libraries.path() + " " PROBE);
}

TEST(BufferRegistryTest, RegistrationFailsCleanlyWithoutTheHardwareBufferLibrary) {
  const test::CommandResult with = ProbeRegistration(true);
  EXPECT_EQ(with.exit_code, 0) << with.output;
  EXPECT_THAT(with.output, HasSubstr("register: OK \n"));

  const test::CommandResult without = ProbeRegistration(false);
  EXPECT_EQ(without.exit_code, 0) << without.output;
  EXPECT_THAT(without.output, HasSubstr("register: INTERNAL Failed to open libnativewindow.so\n"));
}

}  // namespace
}  // namespace platforms::tarpon::tflite
