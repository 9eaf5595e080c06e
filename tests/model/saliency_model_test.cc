// The embedded saliency network, run in the plain TensorFlow Lite interpreter: its interface, that
// it computes the trained network, and that its map finds objects where they are.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/escaping.h"
#include "base/embedded_file.h"
#include "gmock/gmock.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/interpreter.h"
#include "tests/support/model_runner.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 192;
constexpr char kInput[] = "serving_default_input_1:0";
constexpr char kOutput[] = "StatefulPartitionedCall:0";

// How far the map may stray from the trained network's, whose weights the file rounds to float16.
constexpr float kFloat16Tolerance = 4e-3f;
// How much higher the map must be on an object than on the ground, on the map's scale of 0 to 1.
constexpr float kContrast = 0.5f;

// A frame as the network sees it: 8-bit Y, U and V for every pixel.
class Scene {
 public:
  void Set(int x, int y, int luma, int u, int v) {
    uint8_t* sample = &samples_[(y * kWidth + x) * 3];
    sample[0] = luma;
    sample[1] = u;
    sample[2] = v;
  }
  int Luma(int x, int y) const { return samples_[(y * kWidth + x) * 3]; }

  // Scaled as the pre-processing scales samples: one multiplication by the float nearest 1/255.
  std::vector<float> Input() const {
    std::vector<float> input(samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i) input[i] = samples_[i] * (1.0f / 255.0f);
    return input;
  }

 private:
  std::vector<uint8_t> samples_ = std::vector<uint8_t>(kWidth * kHeight * 3);
};

// The scene that the exporter's reference map was computed on.
Scene ReferenceScene() {
  Scene scene;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside =
          (x - 168) * (x - 168) * 36 * 36 + (y - 84) * (y - 84) * 48 * 48 <= 36 * 36 * 48 * 48;
      if (inside) {
        scene.Set(x, y, 190 + (x + y) % 7, 100, 165);
      } else {
        scene.Set(x, y, 70 + x / 4 + (x * 3 + y * 5) % 13, 128 + y % 9 - 4, 124 + x % 5);
      }
    }
  }
  return scene;
}

struct Disc {
  int x, y, radius;
  bool Holds(int px, int py) const {
    return (px - x) * (px - x) + (py - y) * (py - y) <= radius * radius;
  }
};

constexpr Disc kNowhere = {-1000, -1000, 1};

int Ground(int x, int y) { return 96 + (x + 2 * y) / 16 + (x * 7 + y * 13) % 17; }

// A textured, neutral ground with a disc that differs from it in luma and chroma, or, when
// `luma` is negative, in chroma alone (its luma is the ground's, texture included).
Scene DiscScene(const Disc& disc, int luma, int u, int v) {
  Scene scene;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (disc.Holds(x, y)) {
        scene.Set(x, y, luma < 0 ? Ground(x, y) : luma, u, v);
      } else {
        scene.Set(x, y, Ground(x, y), 126 + (x + y) % 5, 129 - (x * y) % 4);
      }
    }
  }
  return scene;
}

class Map {
 public:
  explicit Map(std::vector<float> values) : values_(std::move(values)) {}
  float At(int x, int y) const { return values_[y * kWidth + x]; }
  const std::vector<float>& values() const { return values_; }

  // The mean over the pixels of the disc, or over the ground that lies further than twice its
  // radius from its centre.
  float MeanInside(const Disc& disc) const { return Mean(disc, true); }
  float MeanAway(const Disc& disc) const { return Mean(disc, false); }

  // The centre of the 40 x 40 square of the highest mean, the first in scan order: where
  // autofocus aims.
  std::pair<int, int> BestSquareCentre() const {
    constexpr int kSide = 40;
    std::pair<int, int> best;
    float best_mean = -1;
    for (int y0 = 0; y0 + kSide < kHeight; y0 += 2) {
      for (int x0 = 0; x0 + kSide < kWidth; x0 += 2) {
        float sum = 0;
        for (int y = y0; y < y0 + kSide; ++y) {
          for (int x = x0; x < x0 + kSide; ++x) sum += At(x, y);
        }
        if (sum / (kSide * kSide) > best_mean) {
          best_mean = sum / (kSide * kSide);
          best = {x0 + kSide / 2, y0 + kSide / 2};
        }
      }
    }
    return best;
  }

 private:
  float Mean(const Disc& disc, bool inside) const {
    const Disc away{disc.x, disc.y, 2 * disc.radius};
    double sum = 0;
    int count = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (inside ? disc.Holds(x, y) : !away.Holds(x, y)) {
          sum += At(x, y);
          ++count;
        }
      }
    }
    return static_cast<float>(sum / count);
  }

  std::vector<float> values_;
};

class SaliencyModelTest : public testing::Test {
 protected:
  SaliencyModelTest() : interpreter_(test::MakeInterpreter(EmbeddedModelFileToc()->data)) {}

  const TfLiteTensor* TensorNamed(const std::string& name) const {
    for (size_t i = 0; i < interpreter_->tensors_size(); ++i) {
      const TfLiteTensor* tensor = interpreter_->tensor(i);
      if (tensor->name != nullptr && tensor->name == name) return tensor;
    }
    return nullptr;
  }

  // The map as the runner keeps it: clamped to [0, 1].
  Map Run(const Scene& scene) {
    std::vector<float> values = test::Invoke(*interpreter_, {scene.Input()}).at(0);
    for (float& value : values) value = std::clamp(value, 0.0f, 1.0f);
    return Map(std::move(values));
  }

  std::unique_ptr<tflite::Interpreter> interpreter_;
};

std::vector<int> Dims(const TfLiteTensor& tensor) {
  return std::vector<int>(tensor.dims->data, tensor.dims->data + tensor.dims->size);
}

TEST_F(SaliencyModelTest, HasTheInterfaceThatTheLibraryBindsTo) {
  EXPECT_STREQ(EmbeddedModelFileToc()->name, "v17_2_yuv_float16_256x192.tflite");
  EXPECT_EQ(std::string_view(EmbeddedModelFileToc()->data + 4, 4), "TFL3");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(EmbeddedModelFileToc()->data) % 16, 0u);
  EXPECT_LE(EmbeddedModelFileToc()->size, 430u * 1024);

  ASSERT_EQ(interpreter_->subgraphs_size(), 1u);
  EXPECT_EQ(interpreter_->subgraph(0)->GetName(), "main");
  ASSERT_EQ(interpreter_->inputs().size(), 1u);
  ASSERT_EQ(interpreter_->outputs().size(), 1u);
  const TfLiteTensor& input = *interpreter_->input_tensor(0);
  const TfLiteTensor& output = *interpreter_->output_tensor(0);
  EXPECT_STREQ(input.name, kInput);
  EXPECT_STREQ(output.name, kOutput);
  EXPECT_EQ(input.type, kTfLiteFloat32);
  EXPECT_EQ(output.type, kTfLiteFloat32);
  EXPECT_THAT(Dims(input), testing::ElementsAre(1, kHeight, kWidth, 3));
  EXPECT_THAT(Dims(output), testing::ElementsAre(1, kHeight, kWidth, 1));

  EXPECT_THAT(interpreter_->signature_keys(),
              testing::ElementsAre(testing::Pointee(std::string("serving_default"))));
  EXPECT_EQ(interpreter_->signature_inputs("serving_default"),
            (std::map<std::string, uint32_t>{{"input_1", interpreter_->inputs()[0]}}));
  EXPECT_EQ(interpreter_->signature_outputs("serving_default"),
            (std::map<std::string, uint32_t>{{"saliency", interpreter_->outputs()[0]}}));
}

TEST_F(SaliencyModelTest, UsesOnlyTheAcceleratorsOperatorsWithFloat16Weights) {
  // Activations ride on the convolutions: one of their own would be a pass over a whole map.
  const std::set<int> allowed = {
      kTfLiteBuiltinDequantize,      kTfLiteBuiltinConv2d,       kTfLiteBuiltinPad,
      kTfLiteBuiltinDepthwiseConv2d, kTfLiteBuiltinAdd,          kTfLiteBuiltinMaxPool2d,
      kTfLiteBuiltinResizeBilinear,  kTfLiteBuiltinConcatenation};
  std::set<std::string> names;
  for (size_t i = 0; i < interpreter_->tensors_size(); ++i) {
    const TfLiteTensor& tensor = *interpreter_->tensor(i);
    EXPECT_TRUE(names.insert(tensor.name).second) << "two tensors named " << tensor.name;
    if (tensor.allocation_type == kTfLiteMmapRo) {
      EXPECT_THAT(tensor.type, testing::AnyOf(kTfLiteFloat16, kTfLiteInt32)) << tensor.name;
    }
  }
  for (const int node : interpreter_->execution_plan()) {
    const auto& [_, registration] = *interpreter_->node_and_registration(node);
    EXPECT_TRUE(allowed.count(registration.builtin_code))
        << "operator " << registration.builtin_code;
  }
}

struct Reference {
  std::string digest;                         // In hexadecimal.
  std::vector<std::array<float, 3>> samples;  // x, y and the map there.
};

Reference ReadReference(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << path;
  Reference reference;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    if (line.rfind("# model md5 ", 0) == 0) {
      reference.digest = line.substr(12);
    } else if (line[0] != '#') {
      std::array<float, 3>& sample = reference.samples.emplace_back();
      fields >> sample[0] >> sample[1] >> sample[2];
    }
  }
  return reference;
}

TEST_F(SaliencyModelTest, ComputesTheTrainedNetwork) {
  const Reference reference = ReadReference(VORA_MODEL_REFERENCE);
  const unsigned char* digest = EmbeddedModelFileToc()->digest;
  ASSERT_EQ(reference.digest, absl::BytesToHexString(std::string(digest, digest + 16)))
      << "The reference map belongs to another model; the exporter writes both.";
  ASSERT_EQ(reference.samples.size(), (kWidth / 8) * (kHeight / 8));

  const Map map = Run(ReferenceScene());
  float largest = 0;
  for (const auto& [x, y, value] : reference.samples) {
    largest = std::max(largest, std::abs(map.At(x, y) - value));
  }
  // The file holds the weights in float16; the reference is the network in float32.
  EXPECT_LE(largest, kFloat16Tolerance);
  RecordProperty("largest_difference", std::to_string(largest));
}

TEST_F(SaliencyModelTest, FollowsAnObjectAcrossTheFrame) {
  const Disc discs[] = {{128, 96, 22},  {50, 45, 22},  {205, 45, 22}, {50, 150, 22},
                        {205, 150, 22}, {128, 40, 18}, {215, 100, 18}};
  for (const Disc& disc : discs) {
    SCOPED_TRACE(testing::Message() << "disc at " << disc.x << ", " << disc.y);
    const Map map = Run(DiscScene(disc, 200, 100, 165));
    EXPECT_GE(map.MeanInside(disc) - map.MeanAway(disc), kContrast);
    const auto [x, y] = map.BestSquareCentre();
    EXPECT_TRUE(disc.Holds(x, y)) << "aims at " << x << ", " << y;
  }
}

TEST_F(SaliencyModelTest, RespondsToChromaAlone) {
  const struct {
    Disc disc;
    int u, v;
  } cases[] = {{{80, 70, 24}, 90, 175}, {{180, 130, 24}, 170, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disc at " << c.disc.x << ", " << c.disc.y);
    const Scene scene = DiscScene(c.disc, -1, c.u, c.v);
    ASSERT_EQ(scene.Luma(c.disc.x, c.disc.y), Ground(c.disc.x, c.disc.y));
    const Map map = Run(scene);
    const Map without = Run(DiscScene(kNowhere, -1, 0, 0));
    EXPECT_GE(map.MeanInside(c.disc) - without.MeanInside(c.disc), kContrast);
    EXPECT_GE(map.MeanInside(c.disc) - map.MeanAway(c.disc), kContrast);
    const auto [x, y] = map.BestSquareCentre();
    EXPECT_TRUE(c.disc.Holds(x, y)) << "aims at " << x << ", " << y;
  }
}

}  // namespace
