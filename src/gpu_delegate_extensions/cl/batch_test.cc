// The custom operations on a batch of two: each item of the batch gets what it gets alone. The
// delegate's parsers always give batch 1, so only single operations run batches.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu_delegate_extensions/cl/custom_tasks.h"
#include "gpu_delegate_extensions/cl/testing/adreno_environment.h"

namespace tflite::gpu {
namespace {

// The engine is seeded anew on each call, so equal arguments give equal values. Cases rely on
// this: a source can be made again for the same item, and different items get different data
// through their seeds. The values lie in [low, high).
std::vector<float> Random(int count, int seed, float low, float high) {
  std::mt19937 engine(seed);
  std::uniform_real_distribution<float> values(low, high);
  std::vector<float> result(count);
  for (float& value : result) value = values(engine);
  return result;
}

// The caller must pass as many values as the shape has elements, in BHWC order with channels
// running fastest; nothing here checks it.
TensorFloat32 Tensor(const BHWC& shape, std::vector<float> data) {
  TensorFloat32 tensor;
  tensor.shape = shape;
  tensor.data = std::move(data);
  return tensor;
}

// A transform matrix in its four-row form, turned by `angle` and moved by (tx, ty).
TensorFloat32 Matrix(float angle, float tx, float ty) {
  const float c = std::cos(angle), s = std::sin(angle);
  // Width counts the rows and channels the columns, so the data reads row by row. A point (x, y)
  // goes to (c * x - s * y + tx, s * x + c * y + ty), and z stays as it is.
  return Tensor(BHWC(1, 1, 4, 4), {c, -s, 0, tx, s, c, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1});
}

// One operation with its inputs and fixed attributes. `sources` is called per item, while `make`
// sees only the definition, so the single and the batched runs differ in nothing but the batch
// axis and the data.
struct BatchCase {
  std::string name;
  // The sources of batch item `item`, each of batch 1.
  std::function<std::vector<TensorFloat32>(int item)> sources;
  std::function<GPUOperation(const OperationDef&)> make;
  BHWC destination;  // Of one item.
};

// GoogleTest finds this by overload and prints the name for a case instead of the bytes of the
// struct.
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

std::vector<BatchCase> Cases() {
  std::vector<BatchCase> cases;
  cases.push_back({"transform_landmarks",
                   [](int item) {
                     // The 21 channels are whole triples for dimensions = 3, but no multiple of
                     // four, so the last slice of channels is only partly filled. The matrices
                     // differ too: item 0 moves by (3.5, 0) and item 1 by (2.5, 2).
                     return std::vector{
                         Tensor(BHWC(1, 2, 3, 21), Random(2 * 3 * 21, 10 + item, -50, 50)),
                         Matrix(0.4f + item, 3.5f - item, 2.0f * item)};
                   },
                   [](const OperationDef& definition) {
                     TransformLandmarksAttributes attr;
                     attr.dimensions = 3;
                     attr.scale = 0.5f;
                     attr.version = 1;
                     return CreateTransformLandmarks(definition, attr);
                   },
                   BHWC(1, 2, 3, 21)});
  cases.push_back({"transform_tensor_bilinear",
                   [](int item) {
                     return std::vector{
                         Tensor(BHWC(1, 8, 13, 5), Random(8 * 13 * 5, 20 + item, -1, 1)),
                         Matrix(0.3f * (item + 1), 2.25f * item, 1.5f)};
                   },
                   [](const OperationDef& definition) {
                     TransformTensorBilinearAttributes attr;
                     // Differs from the 8 by 13 source in both directions, so mixing up source and
                     // destination sizes would show.
                     attr.output_size = HW(9, 11);
                     attr.sample_at_pixel_centers = true;
                     attr.version = 1;
                     return CreateTransformTensorBilinear(definition, attr);
                   },
                   BHWC(1, 9, 11, 5)});
  cases.push_back({"landmarks_to_transform_matrix_v1",
                   [](int item) {
                     // With dimensions = 3 the 18 values are six landmarks, which is why the
                     // indices in `subset` may run up to 5.
                     return std::vector{Tensor(BHWC(1, 1, 1, 18), Random(18, 30 + item, 0, 100))};
                   },
                   [](const OperationDef& definition) {
                     LandmarksToTransformMatrixV1Attributes attr;
                     attr.dimensions = 3;
                     attr.landmarks_range = 100;
                     attr.left_rotation_idx = 0;
                     attr.right_rotation_idx = 1;
                     attr.bbox_size_multiplier = 1.5f;
                     attr.input_hw = HW(100, 100);
                     attr.output_hw = HW(64, 64);
                     attr.subset = {int2(0, 1), int2(2, 3), int2(4, 5)};
                     return CreateLandmarksToTransformMatrixV1(definition, attr);
                   },
                   BHWC(1, 1, 4, 4)});
  cases.push_back({"landmarks_to_transform_matrix_v2",
                   [](int item) {
                     return std::vector{Tensor(BHWC(1, 1, 1, 18), Random(18, 40 + item, 0, 100))};
                   },
                   [](const OperationDef& definition) {
                     LandmarksToTransformMatrixV2Attributes attr;
                     attr.subset_idxs = {int2(0, 1), int2(2, 5)};
                     attr.left_rotation_idx = 3;
                     attr.right_rotation_idx = 4;
                     attr.target_rotation_radians = 0.3f;
                     attr.output_height = 64;
                     attr.output_width = 48;
                     attr.scale_x = 1.2f;
                     attr.scale_y = 1.1f;
                     return CreateLandmarksToTransformMatrixV2(definition, attr);
                   },
                   BHWC(1, 1, 4, 4)});
  cases.push_back({"roi_to_transform_matrix",
                   [](int item) {
                     return std::vector{Tensor(BHWC(1, 1, 1, 4), Random(4, 50 + item, 0.1f, 0.9f))};
                   },
                   [](const OperationDef& definition) {
                     RoIToTransformMatrixAttributes attr;
                     attr.output_size = HW(32, 48);
                     attr.version = 1;
                     return CreateRoIToTransformMatrix(definition, attr);
                   },
                   BHWC(1, 1, 4, 4)});
  cases.push_back(
      {"keep_if_max_2d_pt2",
       [](int item) {
         std::vector<float> values = Random(4 * 5 * 6, 60 + item, -1, 1);
         std::vector<float> maxima = values;
         // Raises every third value, starting at the item's own index: 0, 3, 6 and so on for item
         // 0, and 1, 4, 7 and so on for item 1. The two sources therefore agree at two of three
         // positions, and the positions where they differ are not the same in both items.
         for (size_t i = item; i < maxima.size(); i += 3) maxima[i] += 1;
         return std::vector{Tensor(BHWC(1, 4, 5, 6), values), Tensor(BHWC(1, 4, 5, 6), maxima)};
       },
       [](const OperationDef& definition) {
         KeepIfMax2dPt2Attributes attr;
         // Lies outside the range of the random values, [-1, 1), so it can't be mistaken for a
         // value that was kept.
         attr.replace_value = -7;
         return CreateKeepIfMax2dPt2(definition, attr);
       },
       BHWC(1, 4, 5, 6)});
  return cases;
}

class BatchTest : public ::testing::TestWithParam<BatchCase> {
 protected:
  // The destination of the case's operation on `sources`, with a batch axis when `batch`.
  std::vector<float> Run(const std::vector<TensorFloat32>& sources, bool batch) {
    const BatchCase& c = GetParam();
    OperationDef definition =
        env_.Definition(CalculationsPrecision::F32, TensorStorageType::BUFFER, batch);
    // Starts at 1 because the definition already describes the first source. Each further source
    // gets a copy of that descriptor, so all of them share its data type, storage and batch axis.
    for (size_t i = 1; i < sources.size(); ++i) {
      definition.src_tensors.push_back(definition.src_tensors[0]);
    }
    BHWC destination = c.destination;
    // The batch comes from the data, not from `batch`, so the caller must keep the two in step:
    // batch 2 needs the flag, as the definition has no batch axis without it.
    destination.b = sources[0].shape.b;
    TensorFloat32 result;
    const absl::Status status = env_.env().ExecuteGPUOperation(
        sources, std::make_unique<GPUOperation>(c.make(definition)), std::vector<BHWC>{destination},
        std::vector<TensorFloat32*>{&result});
    // An EXPECT, since the ASSERT macros can't be used in a function that returns a value. The
    // test goes on after a failure, and the size checks of the caller stop it if the result is too
    // short.
    EXPECT_TRUE(status.ok()) << status;
    return result.data;
  }

  // GoogleTest builds a new fixture for each case, so the environment is shared by the three runs
  // of one case but not between cases.
  testing_adreno::AdrenoEnvironment env_{650, 37, false};
};

// Runs each item alone, joins the sources of both into one batch of two, runs that, and compares
// each half of the result with the run of its item.
TEST_P(BatchTest, EachItemGetsWhatItGetsAlone) {
  ASSERT_TRUE(env_.status().ok()) << env_.status();
  const BatchCase& c = GetParam();
  std::vector<TensorFloat32> batched;
  std::vector<float> alone[2];
  for (int item = 0; item < 2; ++item) {
    const std::vector<TensorFloat32> sources = c.sources(item);
    alone[item] = Run(sources, /*batch=*/false);
    ASSERT_EQ(alone[item].size(), c.destination.DimensionsProduct());
    if (item == 0) {
      batched = sources;
      // From here until the second pass of the loop the shape says two items while the data holds
      // only the first.
      for (TensorFloat32& source : batched) source.shape.b = 2;
    } else {
      // Batch is the outermost axis of BHWC, so appending the data of item 1 is all it takes to
      // join the items. For transform_landmarks, 126 values and 126 more fill the shape (2, 2, 3,
      // 21).
      for (size_t i = 0; i < sources.size(); ++i) {
        batched[i].data.insert(batched[i].data.end(), sources[i].data.begin(),
                               sources[i].data.end());
      }
    }
  }
  // Otherwise an item that read the other's data would pass.
  ASSERT_NE(alone[0], alone[1]);

  const std::vector<float> both = Run(batched, /*batch=*/true);
  ASSERT_EQ(both.size(), 2 * alone[0].size());
  for (int item = 0; item < 2; ++item) {
    SCOPED_TRACE(testing::Message() << "item " << item);
    // Item `item` is one contiguous run of the output. In transform_tensor_bilinear an item has 9
    // * 11 * 5 = 495 values, so item 1 is [495, 990).
    const std::vector<float> part(both.begin() + item * alone[0].size(),
                                  both.begin() + (item + 1) * alone[0].size());
    std::vector<double> expected(alone[item].begin(), alone[item].end());
    EXPECT_LE(testing_adreno::RelativeError(part, expected), 1e-6);
  }
}

// Cases() runs when the tests are registered, but the sources are generated only inside a test, as
// they sit behind functions. The names become parts of test names, so they must be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operations, BatchTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tflite::gpu
