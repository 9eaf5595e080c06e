/*
 * Turns one delegated partition into an executable: it keeps the inputs that carry data at run
 * time, lets the compiler answer from the model token alone where that is possible, and otherwise
 * serialises the subgraphs and compiles the flatbuffer.
 */
#include "platforms/tarpon/tflite/graph_compiling_delegate.h"

#include <string>

#include "platforms/tarpon/tflite/tflite_flatbuffer_converter.h"
#include "util/status.h"
#include "util/status_macros.h"

namespace platforms::tarpon::tflite {
namespace {

// A request whose options carry this in field 6 is never looked up by token.
constexpr int kNoLookUp = 1;

}  // namespace

absl::StatusOr<std::unique_ptr<DelegateOpData>> CompileGraph(
    const std::vector<::tflite::Subgraph*>& subgraphs, const TfLiteDelegateParams& params,
    GraphCompilerDelegateData* delegate_data) {
  // Constant inputs travel inside the flatbuffer.
  std::vector<int> inputs;
  for (int i = 0; i < params.input_tensors->size; ++i) {
    const int tensor = params.input_tensors->data[i];
    if (delegate_data->graph_tensors_.contains(tensor)) inputs.push_back(tensor);
  }
  int minor = 0;
  const absl::StatusOr<int> major = delegate_data->compiler_->GetClientVersion(&minor);
  if (!major.ok()) return util::InternalError("Failed to get Corvax client version");

  const ::tarpon::corvax_service::CompilerServiceOptions& options =
      *delegate_data->compiler_service_options_;
  // Compared as major, then minor: 1.0 cannot look up, while 1.1 and 2.0 can.
  const bool can_look_up = *major >= 2 || (*major == 1 && minor >= 1);
  if (can_look_up && !options.model_token().empty() && options.enum_option_6() != kNoLookUp) {
    absl::StatusOr<std::unique_ptr<DelegateOpData>> found =
        delegate_data->compiler_->Compile(nullptr, 0, delegate_data);
    // A failed look-up is no error for the caller: its status is dropped and the full compilation
    // below decides the result.
    if (found.ok()) return found;
  }
  // Kept in a named local because Compile gets a bare pointer into it, which must stay valid until
  // the call returns.
  const std::string flatbuffer = TfliteFlatbufferConverter(subgraphs, params, inputs);
  VORA_ASSIGN_OR_RETURN(
      std::unique_ptr<DelegateOpData> compiled,
      delegate_data->compiler_->Compile(reinterpret_cast<const uint8_t*>(flatbuffer.data()),
                                        flatbuffer.size(), delegate_data));
  return compiled;
}

}  // namespace platforms::tarpon::tflite
