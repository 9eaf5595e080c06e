#include "vora/lensform/inference/tflite_inference_engine.h"

#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "absl/log/globals.h"
#include "base/testing/fresh_process.h"
#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/scoped_property.h"
#include "stand_ins/monitor/monitor.h"
#include "tensorflow/lite/builtin_ops.h"
#include "tensorflow/lite/delegates/gpu/cl/compiled_program_cache_generated.h"
#include "tests/support/model_builder.h"
#include "tests/support/model_runner.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"
#include "vora/base/file_util.h"

namespace lensform {
namespace {

using ::stand_in::control::LogCapture;
using ::test::ModelBuilder;
using ::test::ModelBytes;
using ::test::Shape;
using ::testing::ElementsAre;
using Engine = TfLiteInferenceEngine;

constexpr int kHeight = 12;
constexpr int kWidth = 16;
constexpr int kChannels = 3;
constexpr int kFilters = 4;

// A 3x3 SAME convolution, written out so that the test can compute it another way.
struct Convolution {
  std::vector<float> weights = test::RandomFloats(kFilters * 3 * 3 * kChannels, 21);
  std::vector<float> bias = test::RandomFloats(kFilters, 22);

  ModelBytes Model(bool with_signature = false) const {
    ModelBuilder builder;
    const int image = builder.AddInput({1, kHeight, kWidth, kChannels}, "image");
    const int scores = builder.AddOutput({1, kHeight, kWidth, kFilters}, "scores");
    tflite::Conv2DOptionsT options;
    options.stride_w = options.stride_h = 1;
    builder.AddOperator(tflite::BuiltinOperator_CONV_2D,
                        {image, builder.AddFloats({kFilters, 3, 3, kChannels}, weights),
                         builder.AddFloats({kFilters}, bias)},
                        {scores}, options);
    if (with_signature) builder.AddSignature("serving_default", {{"in", image}}, {{"out", scores}});
    return builder.Build();
  }

  std::vector<float> Reference(const std::vector<float>& input) const {
    std::vector<float> output;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int f = 0; f < kFilters; ++f) {
          double sum = bias[f];
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              if (y + dy < 0 || y + dy >= kHeight || x + dx < 0 || x + dx >= kWidth) continue;
              for (int c = 0; c < kChannels; ++c) {
                sum += double{input[((y + dy) * kWidth + x + dx) * kChannels + c]} *
                       weights[((f * 3 + dy + 1) * 3 + dx + 1) * kChannels + c];
              }
            }
          }
          output.push_back(static_cast<float>(sum));
        }
      }
    }
    return output;
  }
};

const std::vector<float>& Input() {
  static const auto* const input =
      new std::vector<float>(test::RandomFloats(kHeight * kWidth * kChannels, 23));
  return *input;
}

template <typename T>
std::vector<float> Samples(const Engine::Buffer<T>& buffer) {
  std::vector<float> samples;
  for (int y = 0; y < buffer.dim(1).extent(); ++y) {
    for (int x = 0; x < buffer.dim(0).extent(); ++x) {
      for (int c = 0; c < buffer.dim(2).extent(); ++c) samples.push_back(buffer(x, y, c));
    }
  }
  return samples;
}

void Fill(Engine::Buffer<float> buffer, const std::vector<float>& values) {
  ASSERT_EQ(buffer.number_of_elements(), values.size());
  size_t i = 0;
  for (int y = 0; y < buffer.dim(1).extent(); ++y) {
    for (int x = 0; x < buffer.dim(0).extent(); ++x) {
      for (int c = 0; c < buffer.dim(2).extent(); ++c) buffer(x, y, c) = values[i++];
    }
  }
}

TfLiteInferenceEngineOptions BaseOptions() {
  TfLiteInferenceEngineOptions options;
  options.thread_name = "test_infer";
  options.gpu_precision_loss_allowed = false;
  return options;
}

struct Backend {
  const char* name;
  void (*configure)(TfLiteInferenceEngineOptions&);
  bool delegated;
  float tolerance;
};

const Backend kBackends[] = {
    {"cpu", [](TfLiteInferenceEngineOptions&) {}, false, 1e-5f},
    {"xnnpack", [](TfLiteInferenceEngineOptions& o) { o.use_xnnpack = true; }, true, 1e-4f},
    {"opengl_buffers", [](TfLiteInferenceEngineOptions& o) { o.use_gpu = true; }, true, 1e-4f},
    {"opengl_textures",
     [](TfLiteInferenceEngineOptions& o) {
       o.use_gpu = true;
       o.gpu_use_texture = true;
     },
     true, 1e-4f},
    // Allows half precision.
    {"opencl",
     [](TfLiteInferenceEngineOptions& o) {
       o.use_gpu = true;
       o.gpu_try_opencl = true;
     },
     true, 2e-2f},
};

class BackendTest : public testing::TestWithParam<Backend> {
 protected:
  TfLiteInferenceEngineOptions Options() const {
    TfLiteInferenceEngineOptions options = BaseOptions();
    GetParam().configure(options);
    return options;
  }

  void ExpectTakenByTheBackend(const Engine& engine) const {
    ASSERT_TRUE(engine.IsInitialized());
    EXPECT_EQ(test::IsFullyDelegated(*engine.interpreter()), GetParam().delegated);
    EXPECT_EQ(engine.options().gpu_try_opencl, Options().gpu_try_opencl);
  }

  const Convolution convolution_{};
};

TEST_P(BackendTest, NamedRunsMatchTheReference) {
  const ModelBytes model = convolution_.Model();
  Engine engine(Options());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  ExpectTakenByTheBackend(engine);
  EXPECT_THAT(engine.GetInputTensorNames(), testing::UnorderedElementsAre("image"));

  Fill(engine.GetFloatInputView("image"), Input());
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"scores"}, &outputs));
  ASSERT_EQ(outputs.size(), 1);
  EXPECT_EQ(outputs[0].dimensions(), 3);
  EXPECT_LT(test::MaxDifference(Samples(outputs[0]), convolution_.Reference(Input())),
            GetParam().tolerance);
}

TEST_P(BackendTest, RegisteredImagesMatchTheReference) {
  const ModelBytes model = convolution_.Model();
  Engine engine(Options());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  ExpectTakenByTheBackend(engine);

  auto input = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kChannels);
  auto output = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kFilters);
  Fill(input, Input());
  ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
  for (int run = 0; run < 2; ++run) {
    output.fill(NAN);
    ASSERT_TRUE(engine.RunOnRegisteredImages());
    EXPECT_LT(test::MaxDifference(Samples(output), convolution_.Reference(Input())),
              GetParam().tolerance);
  }
}

TEST_P(BackendTest, ASignatureMatchesTheReference) {
  const ModelBytes model = convolution_.Model(/*with_signature=*/true);
  TfLiteInferenceEngineOptions options = Options();
  options.use_signature = true;
  options.signature_key = "serving_default";
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  ExpectTakenByTheBackend(engine);
  EXPECT_TRUE(engine.options().use_signature);
  EXPECT_THAT(engine.GetOutputTensorNames(), testing::UnorderedElementsAre("out"));

  Fill(engine.GetFloatInputView("in"), Input());
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"out"}, &outputs));
  EXPECT_LT(test::MaxDifference(Samples(outputs[0]), convolution_.Reference(Input())),
            GetParam().tolerance);

  auto input = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kChannels);
  auto output = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kFilters);
  Fill(input, Input());
  ASSERT_TRUE(engine.RegisterImages({{"in", input}}, {{"out", output}}));
  ASSERT_TRUE(engine.RunOnRegisteredImages());
  EXPECT_LT(test::MaxDifference(Samples(output), convolution_.Reference(Input())),
            GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, testing::ValuesIn(kBackends),
                         [](const auto& info) { return info.param.name; });

// GPU set-up and fall-backs.

TfLiteInferenceEngineOptions OpenClOptions() {
  TfLiteInferenceEngineOptions options = BaseOptions();
  options.use_gpu = true;
  options.gpu_try_opencl = true;
  return options;
}

TEST(GpuTest, OpenClFallsToOpenGl) {
  const Convolution convolution;
  const ModelBytes model = convolution.Model();
  const LogCapture log;
  stand_in::control::CallLog calls;
  calls.FailNext("clGetDeviceIDs");
  Engine engine(OpenClOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_EQ(calls.Failed(), "clGetDeviceIDs");

  EXPECT_FALSE(engine.options().gpu_try_opencl);
  EXPECT_TRUE(test::IsFullyDelegated(*engine.interpreter()));
  EXPECT_TRUE(log.Contains("Failed to set OpenCL GPU delegate. Falling back to OpenGL delegate."));
  EXPECT_TRUE(log.Contains("Trying to set an OpenGL GPU delegate."));
  EXPECT_TRUE(engine.SerializeCache().empty());
  EXPECT_TRUE(log.Contains("Cannot serialize OpenGL kernel cache data"));
}

TEST(GpuTest, WithoutAnyGpuTheCpuRuns) {
  test::InFreshProcess([] {
    // No EGL vendor: no display can be initialized.
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent.json", 1);
    const Convolution convolution;
    const ModelBytes model = convolution.Model();
    const LogCapture log;
    stand_in::control::CallLog calls;
    calls.FailNext("clGetDeviceIDs");
    Engine engine(OpenClOptions());
    ASSERT_TRUE(engine.Init(model.data(), model.size()));

    EXPECT_FALSE(test::IsFullyDelegated(*engine.interpreter()));
    EXPECT_TRUE(log.Contains("Failed to initialize any EGL display."));
    EXPECT_TRUE(log.Contains("Failed to set OpenGL delegate. Falling back to CPU inference."));

    Fill(engine.GetFloatInputView("image"), Input());
    std::vector<Engine::Buffer<const float>> outputs;
    EXPECT_THAT(
        engine.RunOnNamedInputs({"scores"}, &outputs),
        StatusIs(absl::StatusCode::kFailedPrecondition, "Unable to make egl context current."));
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_LT(test::MaxDifference(Samples(outputs[0]), convolution.Reference(Input())), 1e-5f);

    auto input = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kChannels);
    auto output = Engine::Buffer<float>::make_interleaved(kWidth, kHeight, kFilters);
    Fill(input, Input());
    ASSERT_TRUE(engine.RegisterImages({{"image", input}}, {{"scores", output}}));
    EXPECT_TRUE(engine.RunOnRegisteredImages());
    EXPECT_LT(test::MaxDifference(Samples(output), convolution.Reference(Input())), 1e-5f);
  });
}

int CachedPrograms(absl::Span<const uint8_t> cache) {
  const auto* compiled = tflite::gpu::cl::data::GetCompiledCache(cache.data());
  return compiled->programs() == nullptr ? 0 : static_cast<int>(compiled->programs()->size());
}

// The first Init builds every program from source and caches it; the second builds them all from
// the cache's binaries.
TEST(GpuTest, TheOpenClCacheIsWrittenAndUsedAgain) {
  const Convolution convolution;
  const ModelBytes model = convolution.Model();
  const test::TempDirectory temp;
  const std::string path = temp / "kernels/cache.bin";
  std::string first_cache;
  {
    const LogCapture log;
    const stand_in::control::CallLog calls;
    Engine engine(OpenClOptions());
    ASSERT_TRUE(engine.InitWithCacheFile(model.data(), model.size(), path));
    EXPECT_TRUE(engine.options().gpu_try_opencl);
    EXPECT_TRUE(log.Contains("Initialized without cache with success=true"));
    EXPECT_TRUE(log.Contains("Updated cache with success=true"));
    EXPECT_EQ(calls.Count("clCreateProgramWithBinary"), 0);
    std::ifstream file(path, std::ios::binary);
    first_cache.assign(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(first_cache.empty());
  }
  const int programs =
      CachedPrograms({reinterpret_cast<const uint8_t*>(first_cache.data()), first_cache.size()});
  ASSERT_GT(programs, 0);
  const LogCapture log;
  const stand_in::control::CallLog calls;
  Engine engine(OpenClOptions());
  ASSERT_TRUE(engine.InitWithCacheFile(model.data(), model.size(), path));
  EXPECT_TRUE(log.Contains("Initialized from cache file " + path + " with success=true"));
  EXPECT_TRUE(test::IsFullyDelegated(*engine.interpreter()));
  EXPECT_EQ(calls.Count("clCreateProgramWithBinary"), programs);
  // Rewritten, though not byte for byte: the platform's program binaries differ between builds.
  EXPECT_GT(vora::GetFileSize(path), 0);
}

// A convolution that the OpenCL delegate computes in the Winograd domain, in three programs, when
// it favours speed, and directly when it favours memory.
ModelBytes WinogradModel() {
  ModelBuilder builder;
  builder.AddConvolution(builder.AddInput({1, 24, 24, 64}, "image"),
                         builder.AddOutput({1, 24, 24, 64}, "scores"));
  return builder.Build();
}

TEST(GpuTest, PriorityThreeFavoursMemoryOverSpeed) {
  const ModelBytes model = WinogradModel();
  const std::vector<float> image = test::RandomFloats(24 * 24 * 64, 31);
  const auto cpu = test::MakeInterpreter(model.data());
  const std::vector<float> expected = test::Invoke(*cpu, {image}).at(0);
  int programs[2] = {};
  for (const bool priority_3 : {false, true}) {
    SCOPED_TRACE(priority_3 ? "priority 3" : "priority 2");
    TfLiteInferenceEngineOptions options = OpenClOptions();
    options.gpu_opencl_priority_3 = priority_3;
    Engine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
    ASSERT_TRUE(engine.options().gpu_try_opencl);
    ASSERT_TRUE(test::IsFullyDelegated(*engine.interpreter()));
    const absl::Span<const uint8_t> cache = engine.SerializeCache();
    ASSERT_TRUE(flatbuffers::Verifier(cache.data(), cache.size())
                    .VerifyBuffer<tflite::gpu::cl::data::CompiledCache>());
    programs[priority_3] = CachedPrograms(cache);

    Fill(engine.GetFloatInputView("image"), image);
    std::vector<Engine::Buffer<const float>> outputs;
    ASSERT_OK(engine.RunOnNamedInputs({"scores"}, &outputs));
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_LT(test::MaxDifference(Samples(outputs[0]), expected), 1e-3f);
  }
  // The Winograd transforms in and out of the convolution's own program.
  EXPECT_EQ(programs[false], programs[true] + 2);
}

// Threads

std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

std::vector<std::string>& SeenThreads() {
  static auto* const names = new std::vector<std::string>;
  return *names;
}

bool fail_invocations = false;

// Copies its input; records the thread that runs it, or fails when told to.
const TfLiteRegistration* Probe() {
  static const TfLiteRegistration registration = [] {
    TfLiteRegistration r = {};
    r.prepare = [](TfLiteContext* context, TfLiteNode* node) {
      const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
      return context->ResizeTensor(context, &context->tensors[node->outputs->data[0]],
                                   TfLiteIntArrayCopy(input.dims));
    };
    r.invoke = [](TfLiteContext* context, TfLiteNode* node) {
      SeenThreads().push_back(ThreadName());
      if (fail_invocations) return kTfLiteError;
      const TfLiteTensor& input = context->tensors[node->inputs->data[0]];
      std::memcpy(context->tensors[node->outputs->data[0]].data.raw, input.data.raw, input.bytes);
      return kTfLiteOk;
    };
    r.builtin_code = kTfLiteBuiltinCustom;
    r.custom_name = "Probe";
    r.version = 1;
    return r;
  }();
  return &registration;
}

class ProbedEngine : public Engine {
 public:
  using Engine::Engine;
  void AddCustomOps(tflite::MutableOpResolver* resolver) override {
    Engine::AddCustomOps(resolver);
    resolver->AddCustom("Probe", Probe(), 1);
  }
};

ModelBytes ProbeModel(const Shape& shape = {1, 2, 2, 1}) {
  ModelBuilder builder;
  builder.AddCustomOperator("Probe", {builder.AddInput(shape, "in")},
                            {builder.AddOutput(shape, "out")});
  return builder.Build();
}

TEST(GpuTest, ADelegateThatTookNothingHasNoCache) {
  const ModelBytes model = ProbeModel();  // The GPU knows no such operator.
  const LogCapture log;
  ProbedEngine engine(OpenClOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_TRUE(engine.options().gpu_try_opencl);
  EXPECT_TRUE(engine.SerializeCache().empty());
  EXPECT_TRUE(log.Contains("Could not get serialized kernel cache data."));
}

// Memory lines are verbose: they need the option and verbosity 2.
TEST(EngineTest, RunsLogTheirMemoryUseWhenAsked) {
  const ModelBytes model = ProbeModel();
  const std::string label = "test_infer/TfLiteInferenceEngine::RunOnNamedInputsImpl";
  const int verbosity = absl::SetGlobalVLogLevel(2);
  for (const bool log_memory_usage : {false, true}) {
    SCOPED_TRACE(log_memory_usage ? "logged" : "not logged");
    TfLiteInferenceEngineOptions options = BaseOptions();
    options.log_memory_usage = log_memory_usage;
    ProbedEngine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
    const LogCapture log;
    std::vector<Engine::Buffer<const float>> outputs;
    ASSERT_OK(engine.RunOnNamedInputs({"out"}, &outputs));
    // A failed run has its closing line too.
    EXPECT_FALSE(engine.RunOnNamedInputs({"missing"}, &outputs).ok());
    const int runs = log_memory_usage ? 2 : 0;
    EXPECT_EQ(log.Count(label + "/Before: Max-RSS = "), runs);
    EXPECT_EQ(log.Count(label + "/After: Max-RSS = "), runs);
    EXPECT_EQ(log.Count("malloc in-use = "), 2 * runs);
  }
  absl::SetGlobalVLogLevel(verbosity);
}

TEST(EngineTest, InvokesOnTheNamedDispatcherThread) {
  SeenThreads().clear();
  const ModelBytes model = ProbeModel();
  TfLiteInferenceEngineOptions options = BaseOptions();
  options.thread_name = "af_sal_infer";
  ProbedEngine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  ASSERT_OK(
      engine.RunOnNamedInputs({}, static_cast<std::vector<Engine::Buffer<const float>>*>(nullptr)));
  ASSERT_OK(engine.RunOnNamedInputs(
      {"out"}, static_cast<std::vector<Engine::Buffer<const uint8_t>>*>(nullptr)));
  EXPECT_THAT(SeenThreads(), ElementsAre("af_sal_infer", "af_sal_infer"));

  options.num_dispatcher_threads = 0;
  ProbedEngine inline_engine(options);
  ASSERT_TRUE(inline_engine.Init(model.data(), model.size()));
  ASSERT_OK(inline_engine.RunOnNamedInputs(
      {}, static_cast<std::vector<Engine::Buffer<const float>>*>(nullptr)));
  EXPECT_EQ(SeenThreads().back(), ThreadName());
}

TEST(EngineTest, AFailedInvocationIsReported) {
  const ModelBytes model = ProbeModel();
  ProbedEngine engine(BaseOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"out"}, &outputs));
  const float* kept = outputs[0].data();

  fail_invocations = true;
  EXPECT_THAT(engine.RunOnNamedInputs({"out"}, &outputs),
              StatusIs(absl::StatusCode::kInternal, "Failed to invoke the interpreter."));
  ASSERT_EQ(outputs.size(), 1);
  EXPECT_EQ(outputs[0].data(), kept);

  auto in = Engine::Buffer<float>::make_interleaved(2, 2, 1);
  auto out = Engine::Buffer<float>::make_interleaved(2, 2, 1);
  ASSERT_TRUE(engine.RegisterImages({{"in", in}}, {{"out", out}}));
  EXPECT_FALSE(engine.RunOnRegisteredImages());
  fail_invocations = false;
  EXPECT_TRUE(engine.RunOnRegisteredImages());
}

TEST(EngineTest, OutputsAreLookedUpByName) {
  const ModelBytes model = ProbeModel({1, 3, 5, 2});
  ProbedEngine engine(BaseOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  std::vector<Engine::Buffer<const float>> outputs;
  EXPECT_THAT(engine.RunOnNamedInputs({"out", "missing", "out"}, &outputs),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Tensor name \"missing\" not found in graph outputs."));
  ASSERT_EQ(outputs.size(), 1);
  EXPECT_EQ(outputs[0].dim(0).extent(), 5);
  EXPECT_EQ(outputs[0].dim(0).stride(), 2);
  EXPECT_EQ(outputs[0].dim(1).extent(), 3);
  EXPECT_EQ(outputs[0].dim(1).stride(), 10);
  EXPECT_EQ(outputs[0].dim(2).stride(), 1);
  ASSERT_OK(engine.RunOnNamedInputs({}, &outputs));
  EXPECT_TRUE(outputs.empty());
}

TEST(EngineTest, RefusesViewsAndImagesThatDoNotFit) {
  ModelBuilder builder;
  builder.AddCustomOperator("Probe",
                            {builder.AddInput({1, 2, 2, 1}, "bytes", tflite::TensorType_UINT8)},
                            {builder.AddOutput({1, 2, 2, 1}, "out", tflite::TensorType_UINT8)});
  builder.AddCustomOperator("Probe", {builder.AddInput({2, 2, 2, 1}, "batch")},
                            {builder.AddOutput({2, 2, 2, 1}, "batch_out")});
  const ModelBytes model = builder.Build();
  const LogCapture log;
  ProbedEngine engine(BaseOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));

  EXPECT_EQ(engine.GetFloatInputView("bytes").data(), nullptr);
  EXPECT_EQ(engine.GetInt32InputView("bytes").data(), nullptr);
  EXPECT_TRUE(log.Contains("Tensor \"bytes\" of 4 bytes is too small for a view of its shape."));
  EXPECT_NE(engine.GetUint8InputView("bytes").data(), nullptr);
  EXPECT_EQ(engine.GetFloatInputView("batch").data(), nullptr);
  EXPECT_TRUE(log.Contains("Tensor is 4D, but batch dimension is not 1."));
  EXPECT_EQ(engine.GetFloatInputView("absent").data(), nullptr);
  EXPECT_TRUE(log.Contains("Tensor name \"absent\" not found in graph inputs."));

  std::vector<Engine::Buffer<const float>> floats;
  EXPECT_THAT(engine.RunOnNamedInputs({"out"}, &floats),
              StatusIs(absl::StatusCode::kInvalidArgument, testing::HasSubstr("too small")));
  EXPECT_THAT(
      engine.RunOnNamedInputs({"batch_out"}, &floats),
      StatusIs(absl::StatusCode::kInvalidArgument, "Tensor is 4D, but batch dimension is not 1."));
  std::vector<Engine::Buffer<const uint8_t>> bytes;
  EXPECT_OK(engine.RunOnNamedInputs({"out"}, &bytes));

  // Images must match their tensors, which the interpreter fills whole.
  EXPECT_FALSE(engine.RunOnRegisteredImages());
  EXPECT_TRUE(log.Contains("Input or output images should be registered before"));
  auto narrow = Engine::Buffer<float>::make_interleaved(1, 2, 1);
  auto square = Engine::Buffer<float>::make_interleaved(2, 2, 1);
  EXPECT_FALSE(engine.RegisterImages({}, {{"out", square}}));
  EXPECT_FALSE(engine.RegisterImages({{"bytes", narrow}}, {{"out", square}}));
  EXPECT_TRUE(log.Contains("tensor_shape[tensor_dim - 2] == buffer.width()"));
  auto unaligned = Engine::Buffer<float>::make_interleaved(3, 2, 1);
  const halide_dimension_t shifted[] = {{0, 2, 1}, {0, 2, 2}, {0, 1, 1}};
  EXPECT_FALSE(engine.RegisterImages(
      {{"bytes", Engine::Buffer<float>(unaligned.data() + 1, 3, shifted)}}, {{"out", square}}));
  EXPECT_TRUE(log.Contains("tflite::kDefaultTensorAlignment"));
  EXPECT_FALSE(engine.RegisterImages({{"absent", square}}, {{"out", square}}));
  EXPECT_TRUE(engine.RegisterImages({{"bytes", square}}, {{"out", square}}));
}

TEST(EngineTest, KnowsTheCustomOperators) {
  ModelBuilder builder;
  const int pooled = builder.AddTensor({1});
  const int where = builder.AddTensor({1});
  const int unpooled = builder.AddTensor({1});
  builder.AddCustomOperator("MaxPoolingWithArgmax2D", {builder.AddInput({1, 4, 6, 2}, "in")},
                            {pooled, where}, test::Int32Bytes({2, 2, 2, 2, 2, 0}));
  builder.AddCustomOperator("MaxUnpooling2D", {pooled, where}, {unpooled},
                            test::Int32Bytes({2, 2, 2, 2, 2}));
  builder.AddCustomOperator(
      "Convolution2DTransposeBias",
      {unpooled, builder.AddRandomFloats({3, 3, 3, 2}), builder.AddRandomFloats({3})},
      {builder.AddOutput({1}, "out")}, test::Int32Bytes({1, 2, 2}));
  const ModelBytes model = builder.Build();
  Engine engine(BaseOptions());
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"out"}, &outputs));
  EXPECT_EQ(outputs[0].dim(0).extent(), 12);
  EXPECT_EQ(outputs[0].dim(1).extent(), 8);
  EXPECT_EQ(outputs[0].dim(2).extent(), 3);
}

// This platform has no NNAPI: the delegate applies and takes nothing.
TEST(EngineTest, WithoutNnapiTheCpuRuns) {
  const Convolution convolution;
  const ModelBytes model = convolution.Model();
  TfLiteInferenceEngineOptions options = BaseOptions();
  options.use_nnapi = true;
  options.num_cpu_threads = 2;
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_FALSE(test::IsFullyDelegated(*engine.interpreter()));
  Fill(engine.GetFloatInputView("image"), Input());
  std::vector<Engine::Buffer<const float>> outputs;
  ASSERT_OK(engine.RunOnNamedInputs({"scores"}, &outputs));
  EXPECT_LT(test::MaxDifference(Samples(outputs[0]), convolution.Reference(Input())), 1e-5f);
}

// Quantized models

// Two rows of three pixels of two channels, so that a transposed layout shows.
TEST(EngineTest, QuantizedOutputsAreDequantizedInTheLayoutOfTheirBytes) {
  test::InFreshProcess([] {
    const stand_in::control::ScopedProperty hardware("ro.hardware", "pelta");
    ModelBuilder builder;
    const int in = builder.AddInput({1, 2, 3, 2}, "in", tflite::TensorType_UINT8);
    const int out = builder.AddOutput({1, 2, 3, 2}, "out", tflite::TensorType_UINT8);
    for (const int tensor : {in, out}) {
      builder.tensor(tensor).quantization = std::make_unique<tflite::QuantizationParametersT>();
      builder.tensor(tensor).quantization->scale = {0.5f};
      builder.tensor(tensor).quantization->zero_point = {128};
    }
    builder.AddCustomOperator("Probe", {in}, {out});
    const ModelBytes model = builder.Build();
    TfLiteInferenceEngineOptions options = BaseOptions();
    options.quantized_io_mode = 2;
    ProbedEngine engine(options);
    ASSERT_TRUE(engine.Init(model.data(), model.size()));
    EXPECT_EQ(engine.GetUint8InputView("in").data(), nullptr);

    const uint8_t bytes[] = {128, 130, 0, 132, 134, 136, 138, 140, 142, 144, 146, 148};
    std::memcpy(engine.interpreter()->tensor(in)->data.raw, bytes, sizeof(bytes));
    std::vector<Engine::Buffer<const float>> floats;
    ASSERT_OK(engine.RunOnNamedInputs({"out"}, &floats));
    std::vector<Engine::Buffer<const uint8_t>> quantized;
    ASSERT_OK(engine.RunOnNamedInputs({"out"}, &quantized));
    ASSERT_EQ(floats[0].dimensions(), 3);
    for (int d = 0; d < 3; ++d) {
      EXPECT_EQ(floats[0].dim(d).extent(), quantized[0].dim(d).extent());
      EXPECT_EQ(floats[0].dim(d).stride(), quantized[0].dim(d).stride());
    }
    EXPECT_EQ(floats[0].dim(0).extent(), 3);  // x: the width.
    EXPECT_THAT(Samples(floats[0]), ElementsAre(0.0f, 1.0f, -64.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f,
                                                7.0f, 8.0f, 9.0f, 10.0f));
  });
}

TEST(EngineTest, QuantizedModelsNeedTheirHardware) {
  test::InFreshProcess([] {
    const ModelBytes model = ProbeModel();
    const LogCapture log;
    TfLiteInferenceEngineOptions options = BaseOptions();
    options.quantized_io_mode = 2;
    ProbedEngine engine(options);
    EXPECT_FALSE(engine.Init(model.data(), model.size()));
    EXPECT_TRUE(log.Contains("Don't run quantized model without efficient hardware."));
    EXPECT_EQ(engine.interpreter(), nullptr);
  });
}

// Init

struct FailedInit {
  const char* what;
  void (*configure)(TfLiteInferenceEngineOptions&);
  ModelBytes model;
  const char* error;
};

TEST(EngineTest, EveryFailedInitLeavesAnEngineThatDestructs) {
  ModelBuilder unallocatable;
  unallocatable.AddCustomOperator(
      "Convolution2DTransposeBias",
      {unallocatable.AddInput({1, 3, 3, 1}), unallocatable.AddRandomFloats({1, 3, 3, 1}),
       unallocatable.AddRandomFloats({1})},
      {unallocatable.AddOutput({1})}, test::Int32Bytes({1, 0, 0}));
  ModelBuilder unknown;
  unknown.AddCustomOperator("Unknown", {unknown.AddInput({1})}, {unknown.AddOutput({1})});
  ModelBuilder broken;
  broken.AddCustomOperator("Unknown", {broken.AddInput({1})}, {broken.AddOutput({1})});
  broken.subgraph().operators[0]->inputs = {99};
  ModelBuilder empty;
  empty.model().subgraphs.clear();
  const Convolution convolution;
  const auto keep = [](TfLiteInferenceEngineOptions&) {};
  const FailedInit cases[] = {
      {"garbage", keep, ModelBytes(64, 7), "Could not create TFLite model from byte array."},
      {"empty", keep, ModelBytes(), "Invalid allocation."},
      {"no subgraph", keep, empty.Build(), "Failed to construct interpreter."},
      {"tensor out of range", keep, broken.Build(), "Invalid tensor index 99 in node inputs."},
      {"unknown operator", keep, unknown.Build(), "Encountered unresolved custom op: Unknown."},
      {"unallocatable", keep, unallocatable.Build(), "Failed to allocate tensors."},
      {"accelerator",
       [](TfLiteInferenceEngineOptions& o) {
         o.use_tarpon_delegate = true;
         o.use_gpu = true;
       },
       convolution.Model(), "Failed to create tarpon delegate options: "},
      {"mapping without the accelerator's operator",
       [](TfLiteInferenceEngineOptions& o) { o.map_model_file = true; }, ModelBytes(8, 'x'),
       "File mapping is only implemented for KEL custom op"},
  };
  for (const FailedInit& c : cases) {
    SCOPED_TRACE(c.what);
    const LogCapture log;
    TfLiteInferenceEngineOptions options = BaseOptions();
    c.configure(options);
    auto engine = std::make_unique<Engine>(options);
    EXPECT_FALSE(engine->Init(c.model.data(), c.model.size()));
    EXPECT_FALSE(engine->IsInitialized());
    EXPECT_TRUE(log.Contains(c.error)) << c.error;
    EXPECT_FALSE(engine->RunOnRegisteredImages());
    engine.reset();
    EXPECT_FALSE(log.Contains("Trying to set an OpenGL GPU delegate."));
  }
  const LogCapture log;
  const ModelBytes model = convolution.Model();
  EXPECT_FALSE(Engine(BaseOptions()).Init(model.data(), -static_cast<int>(model.size())));
  EXPECT_TRUE(log.Contains("Invalid allocation."));
}

TEST(EngineTest, AMissingSignatureFallsBackToTheTensors) {
  const Convolution convolution;
  const ModelBytes model = convolution.Model();
  const LogCapture log;
  TfLiteInferenceEngineOptions options = BaseOptions();
  options.use_signature = true;
  options.signature_key = "absent";
  options.allocate_on_init = false;
  Engine engine(options);
  ASSERT_TRUE(engine.Init(model.data(), model.size()));
  EXPECT_FALSE(engine.options().use_signature);
  EXPECT_FALSE(engine.inference_memory_allocated());
  EXPECT_TRUE(log.Contains("Interpreter does not contain given signature key: \"absent.\""));
  EXPECT_THAT(engine.GetInputTensorNames(), testing::UnorderedElementsAre("image"));
  ASSERT_OK(engine.AllocateInferenceMemory());
  EXPECT_TRUE(engine.inference_memory_allocated());

  EXPECT_FALSE(engine.Init(model.data(), model.size()));
  EXPECT_TRUE(log.Contains("The engine has been initialized already."));
  EXPECT_TRUE(engine.IsInitialized());
}

TEST(EngineTest, TheCacheFileNeedsTheOpenClDelegate) {
  const Convolution convolution;
  const ModelBytes model = convolution.Model();
  const test::TempDirectory temp;
  const LogCapture log;
  Engine engine(BaseOptions());
  EXPECT_TRUE(engine.InitWithCacheFile(model.data(), model.size(), ""));
  EXPECT_TRUE(log.Contains("No cache path provided, done initializing with success=true"));
  Engine cpu(BaseOptions());
  EXPECT_TRUE(cpu.InitWithCacheFile(model.data(), model.size(), temp / "cache"));
  EXPECT_TRUE(log.Contains("Delegate not initialized, cannot serialize cache data."));
  EXPECT_FALSE(std::ifstream(temp / "cache").good());
}

}  // namespace
}  // namespace lensform
