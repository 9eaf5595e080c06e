/*
 * Stands in for the accelerator with one process-wide record, whose flags make options, creation,
 * imports or frees fail. Creating a delegate publishes its address in the record and destroying it
 * clears the address; imports and frees edit the table of handles, so a test can see which are
 * still held.
 */
#include "vora/lensform/inference/testing/fake_accelerator.h"

#include <fstream>
#include <iterator>

#include "absl/strings/str_cat.h"
#include "util/status.h"

namespace lensform {
namespace testing {
namespace {

class FakeOptions : public AcceleratorOptions {};

class FakeDelegate : public AcceleratorDelegate {
 public:
  FakeDelegate() {
    // Reports success without claiming any node, so the graph keeps the kernels it had.
    delegate_.Prepare = [](TfLiteContext*, TfLiteDelegate*) { return kTfLiteOk; };
    delegate_.FreeBufferHandle = [](TfLiteContext*, TfLiteDelegate*, TfLiteBufferHandle* handle) {
      *handle = kTfLiteNullBufferHandle;
    };
    FakeAccelerator::Get().delegate = &delegate_;
  }
  ~FakeDelegate() override { FakeAccelerator::Get().delegate = nullptr; }

  TfLiteDelegate* tflite_delegate() override { return &delegate_; }

  absl::StatusOr<int32_t> ImportBufferByHostAddress(const void* host_address,
                                                    size_t size_in_bytes) override {
    FakeAccelerator& fake = FakeAccelerator::Get();
    // With 2, two imports succeed and the third is refused; a negative count is left alone and so
    // does not run out.
    if (fake.imports_before_failure == 0) return util::ResourceExhaustedError("Import refused.");
    if (fake.imports_before_failure > 0) --fake.imports_before_failure;
    fake.imports[fake.next_handle] = {host_address, size_in_bytes};
    return fake.next_handle++;
  }

  absl::Status FreeImportedBufferHandle(int32_t handle) override {
    FakeAccelerator& fake = FakeAccelerator::Get();
    // With fail_frees set the erase is skipped, so the handle stays in the table as still held.
    if (fake.fail_frees || fake.imports.erase(handle) == 0) {
      return util::InvalidArgumentError(absl::StrCat("Could not find the buffer handle ", handle));
    }
    return absl::OkStatus();
  }

 private:
  TfLiteDelegate delegate_ = TfLiteDelegateCreate();
};

}  // namespace

FakeAccelerator& FakeAccelerator::Get() {
  static auto* const fake = new FakeAccelerator;
  return *fake;
}

}  // namespace testing

absl::StatusOr<std::unique_ptr<AcceleratorOptions>> DefaultAcceleratorOptions(
    const AcceleratorOverrides& overrides) {
  testing::FakeAccelerator& fake = testing::FakeAccelerator::Get();
  // Recorded before the failure check, so the overrides can be inspected even when the options are
  // refused.
  fake.overrides = overrides;
  if (fake.fail_options) return util::UnavailableError("No accelerator runtime.");
  return std::make_unique<testing::FakeOptions>();
}

absl::StatusOr<std::unique_ptr<AcceleratorDelegate>> CreateAcceleratorDelegate(
    const AcceleratorOptions&) {
  if (testing::FakeAccelerator::Get().fail_create) return util::InternalError("No device.");
  return std::make_unique<testing::FakeDelegate>();
}

// Never invoked: the models of the tests do not use it.
const TfLiteRegistration* AcceleratorCustomOpRegistration() {
  static const TfLiteRegistration registration = {};
  return &registration;
}

absl::StatusOr<absl::Span<const uint8_t>> MapAcceleratorModelFile(const std::string& path) {
  // Map entries do not move, so the returned span survives the reading of other paths; reading the
  // same path again overwrites its bytes.
  std::string& bytes = testing::FakeAccelerator::Get().mapped_files[path];
  std::ifstream file(path, std::ios::binary);
  if (!file) return util::NotFoundError("Cannot open file");
  bytes.assign(std::istreambuf_iterator<char>(file), {});
  ++testing::FakeAccelerator::Get().mappings;
  return absl::MakeConstSpan(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace lensform
