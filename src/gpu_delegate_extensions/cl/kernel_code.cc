/*
 * Holds kernel source text that operations concatenate into complete kernels. The two start
 * functions open MAIN_FUNCTION and leave its brace open, so the caller appends the body and the
 * closing brace. The macro text goes ahead of them, and the matrix text goes into the body, where
 * it expects the columns matrix0 to matrix2 to be declared.
 */
#include "gpu_delegate_extensions/cl/kernel_code.h"

namespace tflite {
namespace gpu {

std::string BatchItemKernelStart(const OperationDef& definition) {
  std::string c = "MAIN_FUNCTION($0) {\n";
  // Without batch support the text defines no B, so a body may not refer to it.
  if (definition.IsBatchSupported()) {
    c += R"(  int B = GLOBAL_ID_0;
  if (B >= args.dst_tensor.Batch()) return;
  args.dst_tensor.SetBatchRef(B);
  args.src_tensor.SetBatchRef(B);
)";
  }
  return c;
}

std::string ElementKernelStart(const OperationDef& definition) {
  std::string c = "MAIN_FUNCTION($0) {\n";
  if (definition.IsBatchSupported()) {
    // The batch is folded into the first grid dimension as linear_id = X * Batch + B: with a batch
    // of 3, id 7 is X = 2, B = 1. The kernel must have a matrix_transform tensor, as the text
    // selects its batch item too.
    c += R"(  int linear_id = GLOBAL_ID_0;
  int X = linear_id / args.dst_tensor.Batch();
  int B = linear_id % args.dst_tensor.Batch();
  args.dst_tensor.SetBatchRef(B);
  args.matrix_transform.SetBatchRef(B);
  args.src_tensor.SetBatchRef(B);
)";
  } else {
    c += "  int X = GLOBAL_ID_0;\n";
  }
  // A global size can be rounded up to a multiple of the work group size, and items beyond the
  // tensor have to leave before they write.
  c += R"(  int Y = GLOBAL_ID_1;
  int Z = GLOBAL_ID_2;
  if (X >= args.dst_tensor.Width() || Y >= args.dst_tensor.Height() ||
      Z >= args.dst_tensor.Slices()) return;
)";
  return c;
}

// MAT_MUL_3x3 sets R = A * B, for matrices given by their columns; R must be neither A nor B.
const char kAffineMacros[] = R"(#define MAT_MUL_3x3(R0, R1, R2, A0, A1, A2, B0, B1, B2) \
  R0.x = A0.x * B0.x + A1.x * B0.y + A2.x * B0.z; \
  R0.y = A0.y * B0.x + A1.y * B0.y + A2.y * B0.z; \
  R0.z = A0.z * B0.x + A1.z * B0.y + A2.z * B0.z; \
  R1.x = A0.x * B1.x + A1.x * B1.y + A2.x * B1.z; \
  R1.y = A0.y * B1.x + A1.y * B1.y + A2.y * B1.z; \
  R1.z = A0.z * B1.x + A1.z * B1.y + A2.z * B1.z; \
  R2.x = A0.x * B2.x + A1.x * B2.y + A2.x * B2.z; \
  R2.y = A0.y * B2.x + A1.y * B2.y + A2.y * B2.z; \
  R2.z = A0.z * B2.x + A1.z * B2.y + A2.z * B2.z;

#define MATRIX(name, a, b, tx, c, d, ty) \
  float3 name##0 = INIT_FLOAT3v3(a, c, 0.0f); \
  float3 name##1 = INIT_FLOAT3v3(b, d, 0.0f); \
  float3 name##2 = INIT_FLOAT3v3(tx, ty, 1.0f);

#define PRODUCT(result, a, b) \
  float3 result##0, result##1, result##2; \
  MAT_MUL_3x3(result##0, result##1, result##2, a##0, a##1, a##2, b##0, b##1, b##2)

)";

// A written value must be a variable: the delegate splits the arguments of Write at every comma.
const char kWriteMatrix[] = R"(
  FLT4 row0 = TO_FLT4(INIT_FLOAT4v4(matrix0.x, matrix1.x, 0.0f, matrix2.x));
  args.dst_tensor.Write(row0, 0, 0, 0);
  FLT4 row1 = TO_FLT4(INIT_FLOAT4v4(matrix0.y, matrix1.y, 0.0f, matrix2.y));
  args.dst_tensor.Write(row1, 1, 0, 0);
  FLT4 row2 = TO_FLT4(INIT_FLOAT4v4(0.0f, 0.0f, 1.0f, 0.0f));
  args.dst_tensor.Write(row2, 2, 0, 0);
  FLT4 row3 = TO_FLT4(INIT_FLOAT4v4(0.0f, 0.0f, 0.0f, 1.0f));
  args.dst_tensor.Write(row3, 3, 0, 0);
)";

}  // namespace gpu
}  // namespace tflite
