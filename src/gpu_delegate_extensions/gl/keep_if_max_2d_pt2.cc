#include "gpu_delegate_extensions/keep_if_max_2d_pt2.h"

#include <any>

#include "gpu_delegate_extensions/gl/custom_shaders.h"
#include "tensorflow/lite/delegates/gpu/gl/node_shader.h"

namespace tflite {
namespace gpu {
namespace gl {
namespace {

constexpr char kCompare[] =
    "value_0 = mix(vec4($replace_value$), value_1, equal(value_0, value_1));";

// With precision loss allowed, the input may arrive in 32 bits and the maximum in 16, so both are
// rounded to half before they are compared.
constexpr char kCompareInHalf[] = R"(
  highp vec4 value = vec4(unpackHalf2x16(packHalf2x16(value_0.xy)),
                          unpackHalf2x16(packHalf2x16(value_0.zw)));
  highp vec4 window_max = vec4(unpackHalf2x16(packHalf2x16(value_1.xy)),
                               unpackHalf2x16(packHalf2x16(value_1.zw)));
  value_0 = mix(vec4($replace_value$), value_1, equal(value, window_max));
)";

// Input 0 is the tensor, input 1 the maximum of the window around each element.
class KeepIfMax2dPt2NodeShader : public NodeShader {
 public:
  absl::Status GenerateCode(const GenerationContext& ctx, GeneratedCode* code) const final {
    const auto& attr = std::any_cast<const KeepIfMax2dPt2Attributes&>(ctx.op_attr);
    *code = {
        /*parameters=*/{{"replace_value", attr.replace_value}},
        /*objects=*/{},
        /*shared_variables=*/{},
        /*workload=*/uint3(),
        /*workgroup=*/uint3(),
        /*source_code=*/ctx.compiler_options.allow_precision_loss ? kCompareInHalf : kCompare,
        /*input=*/IOStructure::AUTO,
        /*output=*/IOStructure::AUTO,
    };
    return absl::OkStatus();
  }
};

}  // namespace

std::unique_ptr<NodeShader> NewKeepIfMax2dPt2Shader() {
  return std::make_unique<KeepIfMax2dPt2NodeShader>();
}

}  // namespace gl
}  // namespace gpu
}  // namespace tflite
