#include "platforms/tarpon/tflite/delegate_data.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/log/check.h"
#include "absl/log/die_if_null.h"
#include "absl/log/log.h"
#include "absl/strings/str_format.h"
#include "platforms/tarpon/common/logged_status.h"
#include "platforms/tarpon/corvax_service/remote_corvax_client_wrapper.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/core/subgraph.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

struct ChipTraits {
  int chip;
  HardwareLevel hardware_level;
  int memory_size_bytes;
  // System clocks in hertz by power state from 3 to 7, or null when the chip has no table.
  const std::array<int64_t, 5>* clocks;
};

constexpr std::array<int64_t, 5> kClocksA = {500'000'000, 500'000'000, 800'000'000, 1'066'000'000,
                                             1'230'000'000};
constexpr std::array<int64_t, 5> kClocksB = {625'000'000, 625'000'000, 845'000'000, 1'120'000'000,
                                             1'230'000'000};

constexpr std::array<ChipTraits, 5> kChips = {{
    {4, HARDWARE_LEVEL_3, 393'216, &kClocksA},
    {5, HARDWARE_LEVEL_4, 393'216, &kClocksA},
    {11, HARDWARE_LEVEL_5, 2'097'152, nullptr},
    {14, HARDWARE_LEVEL_6, 2'097'152, &kClocksA},
    {16, HARDWARE_LEVEL_7, 1'048'576, &kClocksB},
}};

absl::StatusOr<const ChipTraits*> TraitsOf(int chip) {
  for (const ChipTraits& traits : kChips) {
    if (traits.chip == chip) return &traits;
  }
  return LoggedError(absl::StatusCode::kInvalidArgument,
                     absl::StrFormat("Unsupported chip family %d", chip));
}

// Names only the chips whose clocks were ever mapped; the warning below names any other "unknown".
const char* ChipNameForClocks(int chip) {
  switch (chip) {
    case 0:
      return "corvax-a0";
    case 4:
      return "corvax-c0";
    case 5:
      return "corvax-c1";
    case 6:
      return "corvax-d0";
    case 7:
      return "corvax-d1";
    default:
      return "unknown";
  }
}

void WriteSystemClock(const ChipTraits& traits, int power_state,
                      ::tarpon::corvax_service::CompilerServiceOptions& options) {
  if (traits.clocks == nullptr) {
    LOG(WARNING) << absl::StrFormat(
        "System clock to power state mapping has not been implemented in %s yet",
        ChipNameForClocks(traits.chip));
    return;
  }
  CHECK(power_state >= 0 && power_state <= 7)
      << absl::StrFormat("Unrecognized power state: %d", power_state);
  if (power_state <= 2) return;
  options.set_int64_option_9((*traits.clocks)[power_state - 3]);
}

}  // namespace

DelegateDataBase::DelegateDataBase(ConverterOpFilter* converter_op_filter)
    : converter_op_filter_(ABSL_DIE_IF_NULL(converter_op_filter)) {}

GraphCompilerDelegateData::GraphCompilerDelegateData(
    std::unique_ptr<ConverterOpFilter> filter,
    std::unique_ptr<TfliteFlatbufferCompilerInterface> compiler, std::string model_token,
    ::tarpon::corvax_service::CompilerServiceOptions* compiler_service_options)
    : DelegateDataBase(filter.get()),
      model_token_(std::move(model_token)),
      compiler_service_options_(compiler_service_options),
      owned_converter_op_filter_(std::move(filter)),
      compiler_(std::move(compiler)) {}

absl::StatusOr<int> GetMemorySizeBytes(int chip) {
  VORA_ASSIGN_OR_RETURN(const ChipTraits* traits, TraitsOf(chip));
  return traits->memory_size_bytes;
}

absl::StatusOr<ConverterOptions> CreateConverterOptions(const TarponDelegateOptions& options) {
  const int chip = options.compiler_service_options.chip();
  VORA_ASSIGN_OR_RETURN(const ChipTraits* traits, TraitsOf(chip));
  ConverterOptions converter;
  converter.set_hardware_level(traits->hardware_level);
  converter.set_allow_multiple_subgraphs(options.allow_multiple_subgraphs);
  VORA_ASSIGN_OR_RETURN(const int memory, GetMemorySizeBytes(chip));
  converter.set_memory_size_bytes(memory);
  return converter;
}

absl::StatusOr<std::unique_ptr<GraphCompilerDelegateData>> CreateGraphCompilerDelegateData(
    TarponDelegateOptions* options) {
  VORA_ASSIGN_OR_RETURN(ConverterOptions converter, CreateConverterOptions(*options));
  VORA_ASSIGN_OR_RETURN(CorvaxClientWrapper * client, RemoteCorvaxClientWrapper::Get());
  std::optional<int32_t> filter_version;
  if (absl::StatusOr<int> version = client->GetConverterOpFilterVersion(); version.ok()) {
    filter_version = *version;
  } else if (version.status().code() != absl::StatusCode::kUnavailable) {
    LOG(ERROR) << "Unable to get the converter filter op version from the compiler service: "
               << util::StatusToString(version.status());
    return util::AddSourceLocation(version.status());
  }
  auto filter = std::make_unique<ConverterOpFilter>(std::move(converter), filter_version);
  auto compiler = std::make_unique<RemoteTfliteFlatbufferCompiler>();
  ::tarpon::corvax_service::CompilerServiceOptions& service = options->compiler_service_options;
  VORA_ASSIGN_OR_RETURN(const ChipTraits* traits, TraitsOf(service.chip()));
  WriteSystemClock(*traits, options->power_state, service);
  return std::make_unique<GraphCompilerDelegateData>(std::move(filter), std::move(compiler),
                                                     service.model_token(), &service);
}

void CollectGraphTensors(const TfLiteIntArray* execution_plan, TfLiteContext* context,
                         DelegateDataBase* data) {
  const bool collect_inputs = data->graph_tensors_.empty();
  for (int i = 0; i < execution_plan->size; ++i) {
    TfLiteNode* node = nullptr;
    TfLiteRegistration* registration = nullptr;
    if (context->GetNodeAndRegistration(context, execution_plan->data[i], &node, &registration) !=
            kTfLiteOk ||
        node == nullptr) {
      continue;
    }
    for (int k = 0; collect_inputs && k < node->inputs->size; ++k) {
      const int tensor = node->inputs->data[k];
      if (tensor != kTfLiteOptionalTensor &&
          context->tensors[tensor].allocation_type != kTfLiteMmapRo) {
        data->graph_tensors_.insert(tensor);
      }
    }
    for (int k = 0; k < node->outputs->size; ++k)
      data->graph_tensors_.insert(node->outputs->data[k]);
  }
}

namespace {

std::vector<int> Renumbered(const std::vector<int>& indices,
                            const absl::flat_hash_map<int, int>& mapping) {
  std::vector<int> result = indices;
  for (int& index : result) {
    if (const auto found = mapping.find(index); found != mapping.end()) index = found->second;
  }
  return result;
}

void Renumber(TfLiteIntArray* indices, const absl::flat_hash_map<int, int>& mapping) {
  for (int i = 0; i < indices->size; ++i) {
    if (const auto found = mapping.find(indices->data[i]); found != mapping.end())
      indices->data[i] = found->second;
  }
}

}  // namespace

TfLiteStatus RearrangeDelegateNodeInputs(TfLiteContext* context) {
  TfLiteIntArray* plan_array = nullptr;
  if (const TfLiteStatus status = context->GetExecutionPlan(context, &plan_array);
      status != kTfLiteOk)
    return status;
  // The context frees its plan at the next request.
  const std::vector<int> plan(plan_array->data, plan_array->data + plan_array->size);
  auto* subgraph = static_cast<::tflite::Subgraph*>(context->impl_);
  const auto node_at = [context](int index) {
    TfLiteNode* node = nullptr;
    TfLiteRegistration* registration = nullptr;
    context->GetNodeAndRegistration(context, index, &node, &registration);
    return std::pair(node, registration);
  };
  for (const int node_index : plan) {
    auto [node, registration] = node_at(node_index);
    if (node == nullptr || registration->builtin_code != kTfLiteBuiltinDelegate) continue;
    std::vector<int> regular;
    std::vector<int> variables;
    for (int k = 0; k < node->inputs->size; ++k) {
      const int tensor = node->inputs->data[k];
      if (context->tensors[tensor].allocation_type == kTfLiteMmapRo) continue;
      (context->tensors[tensor].is_variable ? variables : regular).push_back(tensor);
    }
    regular.insert(regular.end(), variables.begin(), variables.end());
    TfLiteIntArrayFree(node->inputs);
    node->inputs = TfLiteIntArrayCreate(static_cast<int>(regular.size()));
    std::copy(regular.begin(), regular.end(), node->inputs->data);
    if (regular.empty()) continue;

    std::vector<int> sorted = regular;
    std::sort(sorted.begin(), sorted.end());
    std::vector<TfLiteTensor> records;
    records.reserve(regular.size());
    for (const int tensor : regular) records.push_back(context->tensors[tensor]);
    absl::flat_hash_map<int, int> mapping;
    for (size_t k = 0; k < regular.size(); ++k) {
      context->tensors[sorted[k]] = records[k];
      mapping.try_emplace(regular[k], sorted[k]);
    }
    for (const int other : plan) {
      auto [each, ignored] = node_at(other);
      if (each == nullptr) continue;
      Renumber(each->inputs, mapping);
      Renumber(each->outputs, mapping);
    }
    subgraph->SetInputs(Renumbered(subgraph->inputs(), mapping));
    subgraph->SetOutputs(Renumbered(subgraph->outputs(), mapping));
    subgraph->SetVariables(Renumbered(subgraph->variables(), mapping));
  }
  return kTfLiteOk;
}

}  // namespace platforms::tarpon::tflite
