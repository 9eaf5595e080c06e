#include "platforms/tarpon/tflite/tarpon_delegate.h"

#include <cstring>
#include <string>
#include <utility>

#include "absl/log/check.h"
#include "absl/log/log.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/tflite/corvax_device_factory.h"
#include "platforms/tarpon/tflite/tarpon_delegate_async_kernel.h"
#include "platforms/tarpon/tflite/tarpon_delegate_kernel.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/c/builtin_op_data.h"
#include "tensorflow/lite/core/subgraph.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

constexpr char kCustomOp[] = "corvax-custom-op";
constexpr char kCustomOp2[] = "corvax-custom-op-2";
constexpr int32_t kNoHandleLimit = 2147483647;
constexpr int32_t kUnsupportedCluster = 2;

// The form of precompiled data that a node carries: 1, 2, or 0 for a node of another kind.
uint32_t CustomOpForm(const TfLiteRegistration& registration) {
  if (registration.custom_name == nullptr) return 0;
  if (std::strcmp(registration.custom_name, kCustomOp) == 0) return 1;
  if (std::strcmp(registration.custom_name, kCustomOp2) == 0) return 2;
  return 0;
}

::tflite::Subgraph& SubgraphOf(TfLiteContext* context) {
  return *static_cast<::tflite::Subgraph*>(context->impl_);
}

void Report(TfLiteContext* context, const std::string& text) {
  context->ReportError(context, "%s", text.c_str());
}

// Lends a subgraph's context the preparation functions of the context under preparation, which
// alone may answer them, while it lives.
class LentContext {
 public:
  LentContext(TfLiteContext* borrower, const TfLiteContext& lender)
      : borrower_(borrower),
        get_execution_plan_(borrower->GetExecutionPlan),
        get_node_and_registration_(borrower->GetNodeAndRegistration),
        replace_(borrower->ReplaceNodeSubsetsWithDelegateKernels),
        preview_(borrower->PreviewDelegatePartitioning) {
    borrower->GetExecutionPlan = lender.GetExecutionPlan;
    borrower->GetNodeAndRegistration = lender.GetNodeAndRegistration;
    borrower->ReplaceNodeSubsetsWithDelegateKernels = lender.ReplaceNodeSubsetsWithDelegateKernels;
    borrower->PreviewDelegatePartitioning = lender.PreviewDelegatePartitioning;
  }
  ~LentContext() {
    borrower_->GetExecutionPlan = get_execution_plan_;
    borrower_->GetNodeAndRegistration = get_node_and_registration_;
    borrower_->ReplaceNodeSubsetsWithDelegateKernels = replace_;
    borrower_->PreviewDelegatePartitioning = preview_;
  }
  LentContext(const LentContext&) = delete;
  LentContext& operator=(const LentContext&) = delete;

 private:
  TfLiteContext* borrower_;
  decltype(TfLiteContext::GetExecutionPlan) get_execution_plan_;
  decltype(TfLiteContext::GetNodeAndRegistration) get_node_and_registration_;
  decltype(TfLiteContext::ReplaceNodeSubsetsWithDelegateKernels) replace_;
  decltype(TfLiteContext::PreviewDelegatePartitioning) preview_;
};

struct IntArrayDeleter {
  void operator()(TfLiteIntArray* array) const { TfLiteIntArrayFree(array); }
};
using IntArray = std::unique_ptr<TfLiteIntArray, IntArrayDeleter>;

IntArray MakeArray(const std::vector<int>& values) {
  IntArray array(TfLiteIntArrayCreate(static_cast<int>(values.size())));
  std::copy(values.begin(), values.end(), array->data);
  return array;
}

}  // namespace

TarponDelegate::TarponDelegate(
    std::shared_ptr<CorvaxDevice> device,
    std::unique_ptr<api2_stable::TimedWakeLockManager> timed_wakelock_manager,
    const TarponDelegateOptions& options)
    : TfLiteDelegate(TfLiteDelegateCreate()),
      corvax_device_(std::move(device)),
      timed_wakelock_manager_(std::move(timed_wakelock_manager)),
      options_(options) {
  TfLiteDelegate::Prepare = DoPrepare;
  FreeBufferHandle = [](TfLiteContext*, TfLiteDelegate*, TfLiteBufferHandle*) {};
  flags = options.disallow_dynamic_tensors ? kTfLiteDelegateFlagsNone
                                           : kTfLiteDelegateFlagsAllowDynamicTensors;
}

TarponDelegate::~TarponDelegate() {
  const absl::MutexLock lock(&kernels_mutex_);
  while (!kernels_.empty()) kernels_.pop_back();
}

absl::StatusOr<std::unique_ptr<TarponDelegate>> TarponDelegate::Create(
    std::shared_ptr<CorvaxDevice> device, const TarponDelegateOptions& options) {
  for (const int32_t cluster : options.compiler_service_options.int32_list_13()) {
    if (cluster == kUnsupportedCluster) {
      LOG(WARNING) << "WARNING: Running inference on Ossel cluster 2 is currently not supported "
                      "and might fail.";
    }
  }
  std::unique_ptr<api2_stable::TimedWakeLockManager> manager;
  if (!options.wakelock_configs.empty()) {
    VORA_ASSIGN_OR_RETURN(manager, device->CreateTimedWakeLockManager(options.wakelock_configs));
  }
  return std::unique_ptr<TarponDelegate>(
      new TarponDelegate(std::move(device), std::move(manager), options));
}

absl::StatusOr<int> TarponDelegate::ImportBufferByHostAddress(void* address, uint64_t size) {
  return corvax_device_->ImportBufferByHostAddress(address, size);
}

absl::Status TarponDelegate::FreeImportedBufferHandle(int handle) {
  return corvax_device_->FreeImportedBufferHandle(handle);
}

void TarponDelegate::AddDelegateKernel(std::unique_ptr<TarponDelegateKernelInternal> kernel) {
  VLOG(3) << "TarponDelegate::AddDelegateKernel";
  const absl::MutexLock lock(&kernels_mutex_);
  kernels_.push_back(std::move(kernel));
}

int32_t TarponDelegate::model_ops_num() const {
  const absl::MutexLock lock(&model_ops_num_mutex_);
  return model_ops_num_;
}

absl::Status TarponDelegate::UpdateModelOpsNum(int32_t ops_num, bool allow_multiple_subgraphs) {
  const absl::MutexLock lock(&model_ops_num_mutex_);
  if (model_ops_num_ == -1) {
    model_ops_num_ = ops_num;
  } else if (allow_multiple_subgraphs) {
    model_ops_num_ = static_cast<int32_t>(static_cast<uint32_t>(model_ops_num_) +
                                          static_cast<uint32_t>(ops_num));
  } else {
    return LoggedError(absl::StatusCode::kInternal,
                       "A Tarpon delegate should be bound to only one interpreter.");
  }
  return absl::OkStatus();
}

absl::StatusOr<GraphCompilerDelegateData*> TarponDelegate::CreateDelegateData() {
  VORA_ASSIGN_OR_RETURN(std::unique_ptr<GraphCompilerDelegateData> data,
                        CreateGraphCompilerDelegateData(&options_));
  if (delegate_data_ != nullptr) retired_delegate_data_.push_back(std::move(delegate_data_));
  delegate_data_ = std::move(data);
  converter_options_ = delegate_data_->converter_op_filter_->options();
  return delegate_data_.get();
}

TfLiteStatus TarponDelegate::DoPrepare(TfLiteContext* context, TfLiteDelegate* delegate) {
  return static_cast<TarponDelegate*>(delegate)->PrepareSubgraph(context);
}

TfLiteStatus TarponDelegate::PrepareSubgraph(TfLiteContext* context) {
  VLOG(3) << "TarponDelegate::DoPrepare";
  if (compatible_callees_.contains(context)) {
    VLOG(3) << "Skipped converting compatible callee subgraph: " << SubgraphOf(context).GetName();
    return kTfLiteOk;
  }
  if (const TfLiteStatus status = PrepareControlflow(context); status != kTfLiteOk) return status;
  TfLiteIntArray* plan_array = nullptr;
  if (const TfLiteStatus status = context->GetExecutionPlan(context, &plan_array);
      status != kTfLiteOk) {
    return status;
  }
  // The context frees its plan array at the next request.
  const IntArray plan =
      MakeArray(std::vector<int>(plan_array->data, plan_array->data + plan_array->size));
  std::vector<int> custom_nodes;
  for (int i = 0; i < plan->size; ++i) {
    TfLiteNode* node = nullptr;
    TfLiteRegistration* registration = nullptr;
    if (const TfLiteStatus status =
            context->GetNodeAndRegistration(context, plan->data[i], &node, &registration);
        status != kTfLiteOk) {
      return status;
    }
    CHECK(registration != nullptr) << "registration";
    const uint32_t form = CustomOpForm(*registration);
    if (form == 0) continue;
    if (custom_op_version_ >= 1 && custom_op_version_ != form) {
      Report(context, "Different versions of custom ops shouldn't be mixed together.");
      return kTfLiteError;
    }
    custom_op_version_ = form;
    custom_nodes.push_back(plan->data[i]);
  }
  if (!custom_nodes.empty()) return PreparePrecompiled(context, custom_nodes, plan->size);
  if (has_custom_ops_) return kTfLiteOk;
  return PrepareCompiled(context, *plan);
}

TfLiteStatus TarponDelegate::PreparePrecompiled(TfLiteContext* context,
                                                const std::vector<int>& nodes, int plan_size) {
  const IntArray replaced = MakeArray(nodes);
  if (const absl::Status counted = UpdateModelOpsNum(plan_size, options_.allow_multiple_subgraphs);
      !counted.ok()) {
    Report(context, util::StatusToString(counted));
    return kTfLiteError;
  }
  if (context->ReplaceNodeSubsetsWithDelegateKernels(context, NodeRegistration(), replaced.get(),
                                                     this) != kTfLiteOk) {
    Report(context, "Failed to replace TfLite nodes with Tarpon delegate kernels.");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus TarponDelegate::PrepareCompiled(TfLiteContext* context, const TfLiteIntArray& plan) {
  absl::StatusOr<GraphCompilerDelegateData*> data = CreateDelegateData();
  if (!data.ok()) {
    Report(context, util::StatusToString(data.status()));
    return kTfLiteError;
  }
  CollectGraphTensors(&plan, context, *data);
  IntArray replaced;
  if (options_.delegate_all_ops) {
    std::vector<int> all(plan.size);
    for (int i = 0; i < plan.size; ++i) all[i] = i;
    replaced = MakeArray(all);
  } else {
    TfLiteIntArray* chosen = nullptr;
    if (const TfLiteStatus status =
            (*data)->converter_op_filter_->GetOpsToConvert(context, &chosen, compatible_callees_);
        status != kTfLiteOk) {
      return status;
    }
    replaced.reset(chosen);
  }
  if (replaced->size != plan.size && !options_.allow_partial_delegation) {
    Report(context, "Unsupported ops encountered. Unable to proceed to on-device compilation.");
    return kTfLiteError;
  }
  TfLiteDelegateParams* partitions = nullptr;
  int partition_count = 0;
  if (const TfLiteStatus status = context->PreviewDelegatePartitioning(
          context, replaced.get(), &partitions, &partition_count);
      status != kTfLiteOk) {
    return status;
  }
  CHECK(plan.size >= replaced->size) << "execution_plan_size >= ops_to_replace->size";
  if (const absl::Status counted = UpdateModelOpsNum(plan.size - replaced->size + partition_count,
                                                     options_.allow_multiple_subgraphs);
      !counted.ok()) {
    Report(context, util::StatusToString(counted));
    return kTfLiteError;
  }
  if (const TfLiteStatus status = context->ReplaceNodeSubsetsWithDelegateKernels(
          context, NodeRegistration(), replaced.get(), this);
      status != kTfLiteOk) {
    return status;
  }
  return RearrangeDelegateNodeInputs(context);
}

TfLiteStatus TarponDelegate::PrepareControlflow(TfLiteContext* context) {
  ::tflite::Subgraph& own = SubgraphOf(context);
  if (own.GetName() != "main") return kTfLiteOk;
  const std::vector<std::unique_ptr<::tflite::Subgraph>>& subgraphs = *own.GetSubgraphs();
  if (subgraphs.size() == 1) return kTfLiteOk;
  has_custom_ops_ = false;
  std::vector<::tflite::Subgraph*> callees;
  for (const auto& subgraph : subgraphs) {
    VLOG(3) << "PrepareControlflow: Subgraph: " << subgraph->GetName();
    TfLiteContext* each = subgraph->context();
    const LentContext lent(each, *context);
    TfLiteIntArray* plan = nullptr;
    if (const TfLiteStatus status = each->GetExecutionPlan(each, &plan); status != kTfLiteOk)
      return status;
    const std::vector<int> nodes(plan->data, plan->data + plan->size);
    for (const int index : nodes) {
      TfLiteNode* node = nullptr;
      TfLiteRegistration* registration = nullptr;
      if (const TfLiteStatus status =
              each->GetNodeAndRegistration(each, index, &node, &registration);
          status != kTfLiteOk) {
        return status;
      }
      CHECK(registration != nullptr) << "registration";
      if (CustomOpForm(*registration) != 0) {
        has_custom_ops_ = true;
        return kTfLiteOk;
      }
      const auto callee = [&](int subgraph_index) {
        if (subgraph_index >= 0 && static_cast<size_t>(subgraph_index) < subgraphs.size()) {
          callees.push_back(subgraphs[subgraph_index].get());
        }
      };
      if (registration->builtin_code == kTfLiteBuiltinIf && node->builtin_data != nullptr) {
        const auto* params = static_cast<const TfLiteIfParams*>(node->builtin_data);
        callee(params->then_subgraph_index);
        callee(params->else_subgraph_index);
      } else if (registration->builtin_code == kTfLiteBuiltinWhile &&
                 node->builtin_data != nullptr) {
        const auto* params = static_cast<const TfLiteWhileParams*>(node->builtin_data);
        callee(params->cond_subgraph_index);
        callee(params->body_subgraph_index);
      }
    }
  }
  if (callees.empty()) return kTfLiteOk;
  absl::StatusOr<GraphCompilerDelegateData*> data = CreateDelegateData();
  if (!data.ok()) {
    Report(context, util::StatusToString(data.status()));
    return kTfLiteError;
  }
  for (::tflite::Subgraph* callee : callees) {
    const LentContext lent(callee->context(), *context);
    if ((*data)->converter_op_filter_->CanConvertSubgraph(callee->context())) {
      VLOG(3) << "Compatible callee subgraph: " << callee->GetName();
      compatible_callees_.insert(callee->context());
    }
  }
  return kTfLiteOk;
}

TfLiteRegistration TarponDelegate::GetTarponDelegateNodeRegistration() {
  static const TfLiteRegistration registration = [] {
    TfLiteRegistration made{};
    made.init = InitKernel;
    made.prepare = PrepareKernel;
    made.invoke = InvokeKernel;
    made.custom_name = kCustomOp2;
    return made;
  }();
  return registration;
}

void* TarponDelegate::InitKernel(TfLiteContext* context, const char* buffer, size_t) {
  CHECK(buffer != nullptr) << "buffer";
  const auto* params = reinterpret_cast<const TfLiteDelegateParams*>(buffer);
  auto& delegate = *static_cast<TarponDelegate*>(params->delegate);
  const TarponDelegateOptions& options = delegate.options_;
  auto kernel = std::make_unique<TarponDelegateKernel>(
      delegate.custom_op_version_, delegate.corvax_device_, delegate.timed_wakelock_manager_.get(),
      options.power_state, options.memory_power_state, delegate.model_ops_num(), options.priority,
      delegate.custom_op_version_ == 0 ? delegate.delegate_data_.get() : nullptr,
      options.register_graph_param);
  if (kernel->Init(context, params) != kTfLiteOk) {
    Report(context, "Failed to initialize Tarpon delegate kernel.");
    return nullptr;
  }
  TarponDelegateKernel* user_data = kernel.get();
  delegate.AddDelegateKernel(std::move(kernel));
  return user_data;
}

TfLiteStatus TarponDelegate::PrepareKernel(TfLiteContext* context, TfLiteNode* node) {
  CHECK(node != nullptr) << "node";
  if (node->user_data == nullptr) {
    Report(context, "TfLite Tarpon Delegate: the delegate was not initialized.");
    return kTfLiteError;
  }
  return static_cast<TarponDelegateKernel*>(node->user_data)->Prepare(context, node);
}

TfLiteStatus TarponDelegate::InvokeKernel(TfLiteContext* context, TfLiteNode* node) {
  CHECK(node != nullptr) << "node";
  CHECK(node->user_data != nullptr) << "node->user_data";
  return static_cast<TarponDelegateKernel*>(node->user_data)->Invoke(context);
}

TfLiteRegistration TarponDelegate::NodeRegistration() const {
  return options_.use_async_api ? GetTarponDelegateAsyncNodeRegistration()
                                : GetTarponDelegateNodeRegistration();
}

TfLiteRegistration TarponDelegate::GetTarponDelegateAsyncNodeRegistration() {
  VLOG(3) << "TarponDelegate::GetTarponDelegateAsyncNodeRegistration";
  static const TfLiteRegistration registration = [] {
    TfLiteRegistration made{};
    made.init = InitAsyncKernel;
    made.free = [](TfLiteContext*, void*) {};  // The delegate owns its kernels.
    made.prepare = PrepareAsyncKernel;
    made.invoke = InvokeAsyncKernel;
    made.custom_name = kCustomOp2;
    // The asynchronous execution interface finds the kernel here.
    made.async_kernel = [](TfLiteContext*, TfLiteNode* node) {
      return static_cast<TfLiteAsyncKernel*>(node->user_data);
    };
    return made;
  }();
  return registration;
}

void* TarponDelegate::InitAsyncKernel(TfLiteContext* context, const char* buffer, size_t) {
  CHECK(buffer != nullptr) << "buffer";
  const auto* params = reinterpret_cast<const TfLiteDelegateParams*>(buffer);
  auto& delegate = *static_cast<TarponDelegate*>(params->delegate);
  const TarponDelegateOptions& options = delegate.options_;
  auto kernel = std::make_unique<TarponDelegateAsyncKernel>(
      delegate.corvax_device_, delegate.timed_wakelock_manager_.get(), options.power_state,
      options.memory_power_state, options.priority,
      delegate.custom_op_version_ == 0 ? delegate.delegate_data_.get() : nullptr,
      options.register_graph_param);
  if (kernel->Init(context, params) != kTfLiteOk) {
    Report(context, "Failed to initialize Tarpon async delegate kernel.");
    return nullptr;
  }
  TfLiteAsyncKernel* user_data = kernel->kernel();
  delegate.AddDelegateKernel(std::move(kernel));
  return user_data;
}

TfLiteStatus TarponDelegate::PrepareAsyncKernel(TfLiteContext*, TfLiteNode* node) {
  CHECK(node != nullptr) << "node";
  if (node->user_data == nullptr) {
    LOG(ERROR) << "Failed to initialize CorvaxDelegate async kernel";
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus TarponDelegate::InvokeAsyncKernel(TfLiteContext*, TfLiteNode*) {
  LOG(ERROR) << "Should not call Interpreter::Invoke when options.use_async_api is true";
  return kTfLiteError;
}

absl::StatusOr<std::unique_ptr<TarponDelegate>> CreateTarponDelegate(
    const TarponDelegateOptions& options) {
  VORA_RETURN_IF_ERROR(api2_stable::CorvaxDeviceAllocatorLateBinding::GetStatus());
  VORA_RETURN_IF_ERROR(api2_stable::CheckRuntimeVersions());
  VORA_ASSIGN_OR_RETURN(CorvaxDeviceFactory * factory, CorvaxDeviceFactory::GetInstance());
  VORA_ASSIGN_OR_RETURN(std::shared_ptr<CorvaxDevice> device,
                        factory->GetOrCreateDevice(options.device_spec, kNoHandleLimit));
  return TarponDelegate::Create(std::move(device), options);
}

absl::StatusOr<std::unique_ptr<TarponDelegate>> CreateDefaultTarponDelegate() {
  VORA_ASSIGN_OR_RETURN(const TarponDelegateOptions options, DefaultTarponDelegateOptions());
  return CreateTarponDelegate(options);
}

}  // namespace platforms::tarpon::tflite
