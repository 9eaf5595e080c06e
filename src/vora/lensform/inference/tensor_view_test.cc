/*
 * Checks the extents, strides and address of Halide views over tensors, and the cases in which no
 * view is made. The fake tensor owns memory of a chosen size per element, so a test can ask for a
 * view larger than the tensor behind it. Strides count elements, not bytes.
 */
#include "vora/lensform/inference/tensor_view.h"

#include <vector>

#include "gmock/gmock.h"

namespace lensform {
namespace {

using ::testing::ElementsAre;

struct FakeTensor {
  explicit FakeTensor(std::vector<int> shape, size_t bytes_per_element = 4)
      : dims(TfLiteIntArrayCreate(shape.size())) {
    size_t elements = 1;
    // Stores each extent and multiplies by it in one expression: {1, 192, 256, 1} gives 49152
    // elements.
    for (size_t i = 0; i < shape.size(); ++i) elements *= dims->data[i] = shape[i];
    memory.resize(elements * bytes_per_element);
    tensor.dims = dims;
    tensor.bytes = memory.size();
    // Points into `memory`, which must not be resized from here on.
    tensor.data.raw = memory.data();
  }
  ~FakeTensor() { TfLiteIntArrayFree(dims); }

  TfLiteIntArray* dims;
  std::vector<char> memory;
  TfLiteTensor tensor = {};
};

struct Dimension {
  int extent, stride;
  bool operator==(const Dimension& other) const {
    return extent == other.extent && stride == other.stride;
  }
};

template <typename T>
std::vector<Dimension> Dimensions(const Halide::Runtime::Buffer<T, -1, 4>& view) {
  std::vector<Dimension> dimensions;
  dimensions.reserve(view.dimensions());
  for (int i = 0; i < view.dimensions(); ++i) {
    dimensions.push_back({view.dim(i).extent(), view.dim(i).stride()});
  }
  return dimensions;
}

TEST(TensorViewTest, InterleavesTheInnermostDimension) {
  FakeTensor map({1, 192, 256, 1});
  EXPECT_THAT(Dimensions(HalideViewOfTensor<float>(&map.tensor, true)),
              ElementsAre(Dimension{256, 1}, Dimension{192, 256}, Dimension{1, 1}));
  // The three channels of a pixel lie side by side, so the next row is 256 * 3 = 768 elements
  // away.
  FakeTensor image({192, 256, 3});
  EXPECT_THAT(Dimensions(HalideViewOfTensor<const float>(&image.tensor, false)),
              ElementsAre(Dimension{256, 3}, Dimension{192, 768}, Dimension{3, 1}));
  FakeTensor vector({7});
  EXPECT_THAT(Dimensions(HalideViewOfTensor<float>(&vector.tensor, false)),
              ElementsAre(Dimension{7, 1}));
  EXPECT_EQ(HalideViewOfTensor<float>(&vector.tensor, false).data(),
            reinterpret_cast<float*>(vector.memory.data()));
}

TEST(TensorViewTest, RefusesABatchOrAViewBeyondTheTensor) {
  FakeTensor batch({2, 4, 4, 1});
  EXPECT_THAT(HalideSizesFromTfLiteDims(batch.dims->data, 4, true), testing::IsEmpty());
  EXPECT_EQ(HalideViewOfTensor<float>(&batch.tensor, true).data(), nullptr);

  // This tensor holds 16 bytes. Sixteen elements of a four-byte type would need 64, so the
  // one-byte view alone fits.
  FakeTensor bytes({1, 4, 4, 1}, 1);
  EXPECT_EQ(HalideViewOfTensor<float>(&bytes.tensor, true).data(), nullptr);
  EXPECT_EQ(HalideViewOfTensor<int32_t>(&bytes.tensor, true).data(), nullptr);
  EXPECT_NE(HalideViewOfTensor<uint8_t>(&bytes.tensor, true).data(), nullptr);
}

}  // namespace
}  // namespace lensform
