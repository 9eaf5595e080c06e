#include "platforms/tarpon/tflite/tarpon_delegate_kernel_internal.h"

#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "farmhash.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/graph_compiling_delegate.h"
#include "platforms/tarpon/tflite/tarpon_delegate_chip_helper.h"
#include "tensorflow/lite/core/subgraph.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

uint64_t Combine(uint64_t hash, int32_t value) {
  const auto extended = static_cast<uint64_t>(static_cast<int64_t>(value));
  return hash ^ (extended + 0x9E3779B97F4A7800ULL + (hash << 10) + (hash >> 4));
}

uint64_t CombineAll(uint64_t hash, const TfLiteIntArray* values) {
  for (int i = 0; values != nullptr && i < values->size; ++i) hash = Combine(hash, values->data[i]);
  return hash;
}

absl::Status NoMatch(const char* chip_name) {
  return LoggedError(
      absl::StatusCode::kInvalidArgument,
      absl::StrFormat("Unable to locate an executable that matches the target chip %s.",
                      chip_name));
}

}  // namespace

TarponDelegateKernelInternal::TarponDelegateKernelInternal(
    std::shared_ptr<CorvaxDevice> corvax_device,
    api2_stable::TimedWakeLockManager* timed_wakelock_manager, int32_t power_state,
    int32_t memory_power_state, uint8_t priority, GraphCompilerDelegateData* delegate_data,
    int32_t register_graph_param)
    : corvax_device_(std::move(corvax_device)),
      delegate_data_(delegate_data),
      timed_wakelock_manager_(timed_wakelock_manager),
      register_graph_param_(register_graph_param),
      power_state_(power_state),
      memory_power_state_(memory_power_state),
      priority_(priority) {
  CHECK(corvax_device_ != nullptr) << "corvax_device_ != nullptr";
}

absl::Status TarponDelegateKernelInternal::InitInternal(TfLiteContext* context,
                                                        const TfLiteDelegateParams* params) {
  VORA_RETURN_IF_ERROR(delegate_data_ == nullptr ? InitPrecompiled(context, *params)
                                                 : InitCompiled(context, *params));
  if (timed_wakelock_manager_ != nullptr) {
    const api2_stable::CorvaxRuntimeTable& runtime = api2_stable::CorvaxRuntime();
    VORA_RETURN_IF_ERROR(api2_stable::ConvertStatus(
        runtime.TarponApi2_TimedWakeLockManager_NotifySubmission(timed_wakelock_manager_->get())));
    const absl::Status completion = api2_stable::ConvertStatus(
        runtime.TarponApi2_TimedWakeLockManager_NotifyCompletion(timed_wakelock_manager_->get()));
    CHECK(completion.ok()) << "timed_wakelock_manager_->NotifyCompletion() is OK " << completion;
  }
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelInternal::InitPrecompiled(TfLiteContext* context,
                                                           const TfLiteDelegateParams& params) {
  if (params.nodes_to_replace->size != 1) {
    return util::UnimplementedError(
        absl::StrCat("Tarpon delegate currently does not support replacing more than one node. "
                     "Number of nodes to replace: ",
                     params.nodes_to_replace->size));
  }
  TfLiteNode* node = nullptr;
  TfLiteRegistration* registration = nullptr;
  if (context->GetNodeAndRegistration(context, params.nodes_to_replace->data[0], &node,
                                      &registration) != kTfLiteOk) {
    return util::InternalError("Failed to get TfLite node info.");
  }
  VORA_ASSIGN_OR_RETURN(const std::vector<ChipExecutable>* executables, GetExecutables(*node));
  VORA_ASSIGN_OR_RETURN(const ChipExecutable chosen, LoadExecutables(*executables));
  executable_data_ = chosen.data;
  executable_size_ = chosen.size;
  chip_ = chosen.chip;
  return absl::OkStatus();
}

absl::Status TarponDelegateKernelInternal::InitCompiled(TfLiteContext* context,
                                                        const TfLiteDelegateParams& params) {
  const absl::Time start = absl::Now();
  ::tarpon::corvax_service::CompilerServiceOptions& options =
      *delegate_data_->compiler_service_options_;
  if (!options.model_token().empty()) {
    const std::string token = options.model_token();
    options.set_plaintext_model_token(token);
    options.set_model_token(
        absl::StrCat(GetCacheTokenFromTfLiteDelegateParams(token, *context, params)));
  }
  auto* own = static_cast<::tflite::Subgraph*>(context->impl_);
  std::vector<::tflite::Subgraph*> subgraphs = {own};
  for (TfLiteContext* callee : delegate_data_->converter_op_filter_->callee_contexts()) {
    auto* subgraph = static_cast<::tflite::Subgraph*>(callee->impl_);
    VLOG(10) << "Callee subgraph: " << subgraph->GetName();
    subgraphs.push_back(subgraph);
  }
  VORA_ASSIGN_OR_RETURN(delegate_op_data_, CompileGraph(subgraphs, params, delegate_data_));
  LOG(INFO) << absl::StrFormat(
      "%s successfully compiled. Total time: %lu ms", delegate_data_->model_token_,
      static_cast<unsigned long>(absl::ToInt64Milliseconds(absl::Now() - start)));
  executable_data_ = delegate_op_data_->data();
  executable_size_ = delegate_op_data_->size();
  return absl::OkStatus();
}

absl::StatusOr<ChipExecutable> ChooseExecutable(const std::vector<ChipExecutable>& executables,
                                                int device_chip) {
  if (executables.empty()) {
    return LoggedError(absl::StatusCode::kInvalidArgument,
                       "No executables found in the custom op tflite file.");
  }
  const ChipExecutable* chosen = nullptr;
  if (executables.size() == 1) {
    chosen = &executables[0];
  } else if (device_chip == kAnyChip) {
    LOG(WARNING) << "Could not find the chip revision on device. Use the default executable.";
    chosen = &executables[0];
  } else {
    for (const ChipExecutable& executable : executables) {
      if (executable.chip == device_chip) {
        chosen = &executable;
        break;
      }
    }
  }
  if (chosen == nullptr || chosen->data == nullptr) {
    return NoMatch(executables.size() == 1 ? "unknown" : GetChipName(device_chip));
  }
  return *chosen;
}

absl::StatusOr<ChipExecutable> LoadExecutables(std::vector<ChipExecutable> executables) {
  if (executables.size() < 2) return ChooseExecutable(executables, kAnyChip);
  VORA_ASSIGN_OR_RETURN(const int chip, DetectChip());
  return ChooseExecutable(executables, chip);
}

uint64_t GetCacheTokenFromTfLiteDelegateParams(const std::string& model_token,
                                               const TfLiteContext& context,
                                               const TfLiteDelegateParams& params) {
  uint64_t hash = util::Fingerprint64(model_token);
  hash = CombineAll(hash, params.nodes_to_replace);
  hash = CombineAll(hash, params.input_tensors);
  for (int i = 0; i < params.input_tensors->size; ++i) {
    const int tensor = params.input_tensors->data[i];
    if (tensor != kTfLiteOptionalTensor) hash = CombineAll(hash, context.tensors[tensor].dims);
  }
  return CombineAll(hash, params.output_tensors);
}

}  // namespace platforms::tarpon::tflite
