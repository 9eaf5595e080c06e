/*
 * Builds an elementwise operation that keeps an element equal to its window's maximum and
 * overwrites the others with a replacement value: a 5 under a maximum of 5 stays, and a 3 becomes
 * replace_value. The selector unpacks the node's attributes and puts the finished operation into
 * the caller's slot.
 */
#include <any>
#include <utility>

#include "absl/strings/str_cat.h"
#include "gpu_delegate_extensions/cl/custom_tasks.h"

namespace tflite {
namespace gpu {

// Source 0 is the tensor, source 1 the maximum of the window around each element.
GPUOperation CreateKeepIfMax2dPt2(const OperationDef& definition,
                                  const KeepIfMax2dPt2Attributes& attr) {
  ElementwiseDescriptor descriptor;
  if (definition.precision == CalculationsPrecision::F32) {
    descriptor.args.AddFloat("replace_value", attr.replace_value);
  } else {
    // F16 and F32_F16 both compute in half, so the argument is declared as half to match in2_value
    // in the ternary.
    descriptor.args.AddHalf("replace_value", half(attr.replace_value));
  }
  for (const char* component : {"x", "y", "z", "w"}) {
    descriptor.code +=
        absl::StrCat("out_value.", component, " = in_value.", component, " == in2_value.",
                     component, " ? in2_value.", component, " : args.replace_value;\n");
  }
  return CreateGpuOperation(definition, std::move(descriptor));
}

absl::Status SelectKeepIfMax2dPt2(const OperationDef& op_def, const Node& node,
                                  OperationSlot* operation) {
  const auto& attr = std::any_cast<const KeepIfMax2dPt2Attributes&>(node.operation.attributes);
  *operation = std::make_unique<GPUOperation>(CreateKeepIfMax2dPt2(op_def, attr));
  return absl::OkStatus();
}

}  // namespace gpu
}  // namespace tflite
