/*
 * Exercises the accelerator adapters against a controllable runtime that counts live objects and
 * held wakelocks and can be told to fail a chosen call. The first group of tests covers the
 * connection: what it takes, when the wakelock goes back, and what is left after a failure. The
 * second builds a graph adapter directly on the delegate's device and checks request buffers,
 * their contents as a DSP kernel sees them, retries, refusals and packed commands. Many tests read
 * a count first and compare with it later, so objects that exist already do not disturb them.
 */
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_adapter.h"

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "hardware/tarnex/qtx/dsp/dsp_testing.h"
#include "platforms/tarpon/api2_stable/corvax_device_allocator_late_binding.h"
#include "platforms/tarpon/api2_stable/status_wrapper.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/hyx/control.h"
#include "stand_ins/tarpon/package_writer.h"
#include "stand_ins/tarpon/runtime/control.h"
#include "stand_ins/tarpon/runtime/kel_control.h"
#include "tests/support/model_builder.h"
#include "tests/support/process.h"
#include "tests/support/status_matchers.h"

namespace hardware::tarnex::hyx::adapters {
namespace {

using ::platforms::tarpon::api2_stable::ConvertStatus;
using ::platforms::tarpon::api2_stable::CorvaxRuntime;
using ::platforms::tarpon::api2_stable::CorvaxRuntimeTable;
using ::platforms::tarpon::api2_stable::MemoryOptions;
using ::stand_in::control::LogCapture;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::FieldsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Puts another function in one entry of the process's runtime table while it lives, as a runtime
// that lacks the entry or answers it differently would.
template <typename Entry>
class ReplacedEntry {
 public:
  // The replacement's type comes from the entry, so that a lambda or null converts to it.
  ReplacedEntry(Entry CorvaxRuntimeTable::*entry, std::common_type_t<Entry> replacement)
      : entry_(const_cast<CorvaxRuntimeTable&>(CorvaxRuntime()).*entry), saved_(entry_) {
    // By now `saved_` holds the old entry, so overwriting the table loses nothing.
    entry_ = replacement;
  }
  // Restores the entry at the end of the scope, so the calls that follow in the same process meet
  // the real runtime again.
  ~ReplacedEntry() { entry_ = saved_; }
  ReplacedEntry(const ReplacedEntry&) = delete;
  ReplacedEntry& operator=(const ReplacedEntry&) = delete;

 private:
  // A reference into the runtime table itself. It must be declared before `saved_`, whose
  // initializer reads the old value through it.
  Entry& entry_;
  const Entry saved_;
};

// How late a timed call and a poll may wake on a loaded machine, far below the delays tested.
constexpr absl::Duration kWakeUpSlack = absl::Milliseconds(250);

// Waits for `done`, within a bound that only a fault reaches.
bool Eventually(const std::function<bool()>& done) {
  const absl::Time give_up = absl::Now() + absl::Seconds(30);
  // The condition is tested before the deadline, so one that already holds returns at once without
  // sleeping.
  while (!done()) {
    if (absl::Now() > give_up) return false;
    absl::SleepFor(absl::Milliseconds(1));
  }
  return true;
}

// Gives each test a DSP context of its own, so a device connected in one test does not count as
// connected in the next.
class TarponAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK_AND_ASSIGN(context_, qtx::DspContext::CreateWithDefaults(16, 0, 1, true, true));
  }
  std::unique_ptr<qtx::DspContext> context_;
};

TEST_F(TarponAdapterTest, ConnectsTheDspAndGivesEverythingBackWhenItGoes) {
  // Both baselines are read before the adapter exists, so the checks after the scope show whether
  // it gave back its thread and its wakelock object.
  const int threads = test::SettledThreadCount();
  const int wake_locks = stand_in::control::LiveRuntimeObjects("wake lock");
  {
    ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponAdapter> adapter,
                         TarponAdapter::Connect(context_->device()));
    // The firmware wakelock that the connection took stays until its delay ends.
    EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), 1);
    // Live objects and held wakelocks are counted apart: the object exists for as long as the
    // adapter does, while the hold ends once the release delay has passed.
    EXPECT_EQ(stand_in::control::LiveRuntimeObjects("wake lock"), wake_locks + 1);
    // A device connects once.
    EXPECT_THAT(TarponAdapter::Connect(context_->device()),
                StatusIs(absl::StatusCode::kInternal, "Hyx Operation Failed"));
  }
  // Checked right after the scope, with no wait: destroying the adapter must release the wakelock
  // at once and not let the one-second delay run out.
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), 0);
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("wake lock"), wake_locks);
  EXPECT_TRUE(test::ThreadCountBecomes(threads));
  // Disconnected at destruction, so the device may connect again.
  EXPECT_OK(TarponAdapter::Connect(context_->device()).status());
}

// Two inputs of 100 and 60 bytes, concatenated into one output of 160.
std::vector<uint8_t> ConcatenationPackage() {
  // The elements take 4 bytes, so 25 and 15 of them make the 100 and 60 bytes. Joining along axis
  // 1 gives 25 + 15 = 40 elements, or 160 bytes.
  test::ModelBuilder model;
  const int first = model.AddInput({1, 25});
  const int second = model.AddInput({1, 15});
  tflite::ConcatenationOptionsT options;
  options.axis = 1;
  model.AddOperator(tflite::BuiltinOperator_CONCATENATION, {first, second},
                    {model.AddOutput({1, 40})}, options);
  platforms::tarpon::api::ExecutableT executable;
  executable.batch_size = 1;
  executable.code = model.Build();
  return stand_in::tarpon::WritePackage({executable});
}

// Measures the delay from outside, by bracketing the moment inside Connect at which its scoped
// wakelock ended.
TEST_F(TarponAdapterTest, KeepsTheFirmwareAwakeForASecondAfterTheLastUser) {
  ASSERT_OK(
      platforms::tarpon::tflite::CreateDefaultTarponDelegate().status());  // Binds the runtime.
  // The count to wait for is the one from before the connection, whatever it is, and not a fixed
  // 0.
  const int held = stand_in::control::HeldRuntimeWakeLocks();
  const absl::Time before = absl::Now();
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponAdapter> adapter,
                       TarponAdapter::Connect(context_->device()));
  const absl::Time connected = absl::Now();
  ASSERT_TRUE(Eventually([held] { return stand_in::control::HeldRuntimeWakeLocks() == held; }));
  const absl::Time released = absl::Now();
  // The connection's own wakelock ended inside Connect, so the delay began between `before` and
  // `connected`: the release came a second after the one, and no later than a second after the
  // other, give or take how late the processor's thread and this poll wake.
  EXPECT_GE(released - before, absl::Seconds(1));
  // Suppose Connect takes 40 ms, its wakelock ends at 30 ms and the release comes at 1030 ms. Then
  // `released - before` is 1030 ms, at least 1000, and `released - connected` is 990 ms, within
  // the 1250 allowed.
  EXPECT_LE(released - connected, absl::Seconds(1) + kWakeUpSlack);
}

// An absent entry must stop Connect before it makes the wakelock or the processor's thread.
TEST_F(TarponAdapterTest, RefusesARuntimeThatLacksAnEntryOfTheDspRoad) {
  // Binds the table before an entry is replaced, so that the replacement saves a real function to
  // put back.
  ASSERT_OK(platforms::tarpon::tflite::CreateDefaultTarponDelegate().status());
  const int threads = test::SettledThreadCount();
  const LogCapture quiet;
  {
    // A null entry is what CheckRuntimeEntries looks for. The table is changed only inside this
    // scope, so the connection at the end of the test finds it complete.
    const ReplacedEntry lacks(&CorvaxRuntimeTable::TarponApi2_Request_CreateViiCommand, nullptr);
    EXPECT_THAT(TarponAdapter::Connect(context_->device()),
                StatusIs(absl::StatusCode::kUnimplemented,
                         "The accelerator runtime lacks TarponApi2_Request_CreateViiCommand"));
  }
  // Shows that the refused connection left no thread running.
  EXPECT_TRUE(test::ThreadCountBecomes(threads));
  EXPECT_OK(TarponAdapter::Connect(context_->device()).status());
}

// Covers the path on which registering succeeds but the search for host memory fails, so no graph
// adapter exists to unregister the graph.
TEST_F(TarponAdapterTest, UnregistersAGraphThatFindsNoHostMemory) {
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<TarponAdapter> adapter,
                       TarponAdapter::Connect(context_->device()));
  const std::vector<uint8_t> package = ConcatenationPackage();
  // Baseline for the checks below that neither the failed nor the successful registration leaves a
  // graph behind.
  const int graphs = stand_in::control::LiveRuntimeObjects("graph");
  const LogCapture log;
  {
    // Every kind of memory that the factory offers is replicated.
    const ReplacedEntry replicated(
        &CorvaxRuntimeTable::TarponApi2_MemoryOptions_IsReplicated,
        +[](const TarponApi2_MemoryOptions*) { return true; });
    // With each option reported as replicated, the search in HostMemoryOptions runs to its end and
    // RegisterGraph has to undo its own registration.
    EXPECT_THAT(adapter->RegisterGraph(package.data(), package.size()),
                StatusIs(absl::StatusCode::kNotFound, "Could not find any memory options on host"));
  }
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("graph"), graphs);
  EXPECT_TRUE(log.Contains("Could not find any memory options on host"));
  // The graph adapter is a temporary that goes at the end of this statement, so the graph is
  // already unregistered when the next line counts.
  EXPECT_OK(adapter->RegisterGraph(package.data(), package.size()).status());
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("graph"), graphs);
}

TEST_F(TarponAdapterTest, LogsAGraphThatCannotBeUnregistered) {
  // Uses the delegate directly and registers the graph by hand, so that the test still has the raw
  // handle after the graph adapter is gone.
  ASSERT_OK_AND_ASSIGN(const std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate,
                       platforms::tarpon::tflite::CreateDefaultTarponDelegate());
  const platforms::tarpon::api2_stable::VirtualDevice* device =
      delegate->corvax_device()->virtual_device();
  const std::vector<uint8_t> package = ConcatenationPackage();
  TarponApi2_Graph* graph = nullptr;
  ASSERT_OK(ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_RegisterGraph(
      device->get(), package.data(), package.size(), 0, 0, 1, 0, &graph)));
  ASSERT_OK_AND_ASSIGN(
      std::vector<MemoryOptions> memory,
      platforms::tarpon::api2_stable::GetSupportedMemoryOptions(
          CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(device->get())));
  const LogCapture log;
  // Makes only the next unregister call fail; the one at the end of the test goes through.
  stand_in::control::FailNextRuntimeCall("TarponApi2_VirtualDevice_UnregisterGraph", 13);
  // Builds the adapter and destroys it in one statement, since the destructor is what is being
  // tested.
  std::make_unique<TarponGraphAdapter>(device, graph, std::move(memory[0]), context_->device())
      .reset();
  // The destructor cannot return the error, so the log is the only place where it shows.
  EXPECT_THAT(log.Lines(),
              Contains(FieldsAre(
                  6, "native", AllOf(HasSubstr("Error unregistering graph: "), HasStatusTrace()))));
  // The failure left the graph as it was.
  EXPECT_OK(ConvertStatus(
      CorvaxRuntime().TarponApi2_VirtualDevice_UnregisterGraph(device->get(), graph)));
}

// Builds the graph adapter on the delegate's device without a TarponAdapter, so no DSP connection
// and no delayed wakelock release interferes with what these tests count.
class TarponRequestAdapterTest : public TarponAdapterTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the DSP context whose device the graph adapter is given below.
    TarponAdapterTest::SetUp();
    ASSERT_OK_AND_ASSIGN(delegate_, platforms::tarpon::tflite::CreateDefaultTarponDelegate());
    device_ = delegate_->corvax_device()->virtual_device();
    const std::vector<uint8_t> package = ConcatenationPackage();
    TarponApi2_Graph* graph = nullptr;
    ASSERT_OK(ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_RegisterGraph(
        device_->get(), package.data(), package.size(), 0, 0, 1, 0, &graph)));
    ASSERT_OK_AND_ASSIGN(
        std::vector<MemoryOptions> memory,
        platforms::tarpon::api2_stable::GetSupportedMemoryOptions(
            CorvaxRuntime().TarponApi2_VirtualDevice_GetBufferFactory(device_->get())));
    graph_ = std::make_unique<TarponGraphAdapter>(device_, graph, std::move(memory[0]),
                                                  context_->device());
  }
  void TearDown() override {
    // Destroys the graph adapter while the delegate and its device are still alive, then checks
    // that the graph was really unregistered.
    graph_.reset();
    EXPECT_EQ(stand_in::control::LiveRuntimeObjects("graph"), 0);
  }

  // What the DSP sees of `buffers`, as a recording kernel reads them.
  std::vector<std::string> SeenByTheDsp(const std::vector<HyxCapi_Buffer*>& buffers) {
    qtx::DSPRunner runner(context_.get(), library_.record(), "test_record", 1, -1, false);
    std::vector<qtx::HyxBufferDescriptor> descriptors;
    descriptors.reserve(buffers.size());
    for (HyxCapi_Buffer* buffer : buffers) descriptors.push_back({buffer, 0, 0, true});
    // Drops the runs recorded earlier, so that runs[0] below is the one started here.
    stand_in::control::TakeKernelRuns();
    EXPECT_OK(runner.SetBuffers(descriptors.data(), static_cast<int>(descriptors.size())));
    EXPECT_OK(runner.Run());
    std::vector<stand_in::control::KernelRun> runs = stand_in::control::TakeKernelRuns();
    // Without a recorded run the result is empty, and the callers' size checks fail instead of an
    // index going out of range.
    return runs.empty() ? std::vector<std::string>() : runs[0].buffers;
  }

  const qtx::testing::KernelLibrary library_{std::vector<std::string>{"test_record"}};
  // Declared before `graph_` and so destroyed after it, because unregistering a graph needs the
  // device that the delegate owns.
  std::unique_ptr<platforms::tarpon::tflite::TarponDelegate> delegate_;
  const platforms::tarpon::api2_stable::VirtualDevice* device_ = nullptr;
  std::unique_ptr<TarponGraphAdapter> graph_;
};

// Follows one request from creation to a finished run, checking the buffers' sizes and contents on
// the way.
TEST_F(TarponRequestAdapterTest, LaysTheBuffersOutForBothProcessors) {
  // Clears the record of calls, so the two checks below see only what CreateRequest did. It gets a
  // power state but no memory power state, so just the first setter may appear.
  stand_in::control::ResetRuntimeCalls();
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponRequestAdapter> request,
                       graph_->CreateRequest(6, std::nullopt));
  EXPECT_THAT(stand_in::control::RuntimeCalls(),
              Contains("TarponApi2_InferenceRequest_SetPowerState"));
  EXPECT_THAT(stand_in::control::RuntimeCalls(),
              Not(Contains("TarponApi2_InferenceRequest_SetMemoryPowerState")));
  // No buffers exist yet. The same call succeeds at the end of the test, once they do.
  EXPECT_THAT(request->SyncBeforeRun(),
              StatusIs(absl::StatusCode::kFailedPrecondition, "Buffers are not initialized"));

  // Too short on purpose: input 0 takes the first 100 of the 150 bytes, which leaves 50 for input
  // 1, and that needs 60.
  std::string data(150, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  EXPECT_THAT(request->PrepareBuffers(&data, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "Input data too small."));
  const uint8_t fill = 0xAB;
  // Passing no input data leaves the inputs as they are, so input 0 still holds the 100 bytes
  // copied by the failed call above. Only the output is filled.
  ASSERT_OK(request->PrepareBuffers(nullptr, &fill));

  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const input, request->GetDspInputBuffer(0));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const output, request->GetDspOutputBuffer(0));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const again, request->GetDspOutputBuffer(0));
  // Asking twice for one tensor gives the same DSP buffer, not a second view of the memory.
  EXPECT_EQ(again, output);
  const std::vector<std::string> seen = SeenByTheDsp({input, output});
  ASSERT_EQ(seen.size(), 2u);
  // Whole 64-byte lines: 100 bytes give 128, 160 give 192. The lines are the accelerator buffers'
  // own, not what lies past them: the input's rest reads as the runtime allocated it, and the
  // output is filled throughout.
  EXPECT_EQ(seen[0], data.substr(0, 100) + std::string(28, '\0'));
  EXPECT_EQ(seen[1], std::string(192, '\xAB'));

  // Every buffer is bound and mapped: the accelerator takes the request.
  ASSERT_OK(ConvertStatus(CorvaxRuntime().TarponApi2_VirtualDevice_Submit(
      device_->get(), request->GetInferenceRequest()->get())));
  ASSERT_OK(ConvertStatus(
      CorvaxRuntime().TarponApi2_Request_Wait(request->GetInferenceRequest()->get())));
  EXPECT_OK(request->SyncBeforeRun());
  EXPECT_OK(request->SyncAfterRun());
}

// Injected runtime codes come back as the absl status codes of the same number: 9 is
// kFailedPrecondition and 8 is kResourceExhausted.
TEST_F(TarponRequestAdapterTest, AFailingRuntimeCallIsReturned) {
  stand_in::control::FailNextRuntimeCall("TarponApi2_InferenceRequest_SetPowerState", 9);
  // The request already exists when the setter fails, so CreateRequest has to free it; the count
  // further down shows whether it did.
  EXPECT_THAT(graph_->CreateRequest(6, 2), StatusIs(absl::StatusCode::kFailedPrecondition));
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponRequestAdapter> request,
                       graph_->CreateRequest(std::nullopt, std::nullopt));
  stand_in::control::FailNextRuntimeCall("TarponApi2_BufferFactory_AllocateBuffer3", 8);
  EXPECT_THAT(request->PrepareBuffers(nullptr, nullptr),
              StatusIs(absl::StatusCode::kResourceExhausted));
  // A later call makes what is missing.
  ASSERT_OK(request->PrepareBuffers(nullptr, nullptr));
  EXPECT_OK(request->SyncBeforeRun());
  // Only the request made second is alive. A count of 2 would mean that the failed CreateRequest
  // had leaked its own.
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("request"), 1);
  // The request adapter owns the buffers as well, so destroying it must bring both counts to 0.
  request.reset();
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("request"), 0);
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("buffer"), 0);
}

// A call that fails leaves an input or output that it could not fill to the next, which fills it.
TEST_F(TarponRequestAdapterTest, FillsOnARetryWhatAFailedCallLeftUnfilled) {
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponRequestAdapter> request,
                       graph_->CreateRequest(std::nullopt, std::nullopt));
  // The retry's data is long enough for both inputs, 100 + 60 = 160 bytes, while the first is 10
  // bytes short.
  std::string first(150, '\0');
  std::string retry(160, '\0');
  for (size_t i = 0; i < retry.size(); ++i) {
    if (i < first.size()) first[i] = static_cast<char>(i);
    // Counts down where `first` counts up, so the two differ at each of input 0's bytes 0 to 99
    // (at 99 they hold 101 and 99). The contents therefore tell which call filled the input.
    retry[i] = static_cast<char>(200 - i);
  }
  const LogCapture log;
  EXPECT_THAT(request->PrepareBuffers(&first, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "Input data too small."));
  // The output's fill needs its host mapping, the third of the call.
  stand_in::control::FailNthRuntimeCall("TarponApi2_Buffer_MapToHost", 3, 13);
  const uint8_t fill = 0xAB;
  EXPECT_THAT(request->PrepareBuffers(&retry, &fill), StatusIs(absl::StatusCode::kInternal));
  // Repeats the failed call with the same arguments. It has to fill what is still unfilled without
  // writing input 0 again.
  ASSERT_OK(request->PrepareBuffers(&retry, &fill));

  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const input_0, request->GetDspInputBuffer(0));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const input_1, request->GetDspInputBuffer(1));
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const output, request->GetDspOutputBuffer(0));
  const std::vector<std::string> seen = SeenByTheDsp({input_0, input_1, output});
  ASSERT_EQ(seen.size(), 3u);
  // Input 0 keeps the copy of the first call; input 1 takes its place in the retry's data.
  EXPECT_EQ(seen[0].substr(0, 100), first.substr(0, 100));
  // Offsets count from the start of the whole data even when input 0 is skipped, so input 1 gets
  // bytes 100 to 159, which hold 100 down to 41.
  EXPECT_EQ(seen[1].substr(0, 60), retry.substr(100, 60));
  EXPECT_EQ(seen[2], std::string(192, '\xAB'));
}

TEST_F(TarponRequestAdapterTest, RefusesWhatComesOutOfOrderOrOutOfRange) {
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponRequestAdapter> request,
                       graph_->CreateRequest(6, std::nullopt));
  // The getters return StatusOr of different types. Keeping only the status lets them share one
  // function signature in the table below.
  const auto status = [](auto result) { return result.status(); };
  const struct {
    const char* name;
    std::function<absl::Status(TarponRequestAdapter&)> call;
    absl::StatusCode code;
    const char* message;
  } kCases[] = {
      {"release before acquire",
       [&](TarponRequestAdapter& r) { return status(r.GetReleaseWakelockRequestBuffer()); },
       absl::StatusCode::kFailedPrecondition,
       "The wakelock release needs the acquire command first."},
      {"a view before the buffers",
       [&](TarponRequestAdapter& r) { return status(r.GetDspInputBuffer(0)); },
       absl::StatusCode::kFailedPrecondition, "Buffers are not initialized"},
      {"input 2 of 2", [&](TarponRequestAdapter& r) { return status(r.GetDspInputBuffer(2)); },
       absl::StatusCode::kInvalidArgument, "No tensor has this index."},
      {"output 1 of 1", [&](TarponRequestAdapter& r) { return status(r.GetDspOutputBuffer(1)); },
       absl::StatusCode::kInvalidArgument, "No tensor has this index."},
  };
  // A refused release must not create a wakelock on the way, which the last line of the test
  // checks.
  const int wake_locks = stand_in::control::LiveRuntimeObjects("wake lock");
  const LogCapture quiet;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one request, so a refusal must leave it unchanged for the next. They also
    // fix the order of the checks: without buffers, index 0 fails for the missing buffers, but
    // index 2 fails for its range.
    EXPECT_THAT(c.call(*request), StatusIs(c.code, c.message));
  }
  // Out of range stays out of range once the buffers exist.
  ASSERT_OK(request->PrepareBuffers(nullptr, nullptr));
  EXPECT_THAT(request->GetDspOutputBuffer(1),
              StatusIs(absl::StatusCode::kInvalidArgument, "No tensor has this index."));
  EXPECT_EQ(stand_in::control::LiveRuntimeObjects("wake lock"), wake_locks);
}

// Packs an acquire, an inference and a release as commands in device memory, then executes them
// from their addresses as the DSP would.
TEST_F(TarponRequestAdapterTest, PacksCommandsThatTheAcceleratorReplays) {
  ASSERT_OK_AND_ASSIGN(std::unique_ptr<TarponRequestAdapter> request,
                       graph_->CreateRequest(6, std::nullopt));
  std::string data(160, '\0');
  // The bytes run from 1 to 160, so none is zero and memory that was never written cannot pass for
  // a correct output.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i + 1);
  // The acquire command has to be packed before the release, which is refused without it.
  ASSERT_OK_AND_ASSIGN(const PackedCommandAddress acquire,
                       request->GetAcquireWakelockRequestBuffer());
  ASSERT_OK_AND_ASSIGN(const PackedCommandAddress release,
                       request->GetReleaseWakelockRequestBuffer());
  // The buffers must be bound before the inference is packed, since the command replays the
  // request with the bindings it has.
  ASSERT_OK(request->PrepareBuffers(&data, nullptr));
  ASSERT_OK_AND_ASSIGN(const PackedCommandAddress inference, request->GetInferenceRequestBuffer());
  ASSERT_OK_AND_ASSIGN(const PackedCommandAddress again, request->GetInferenceRequestBuffer());
  // A second call returns the command that is already packed, so an address handed out earlier
  // stays good.
  EXPECT_EQ(again.device_virtual_address, inference.device_virtual_address);
  // The same kind of descriptor that Connect passes to the DSP; here the test uses it to execute
  // the commands itself.
  int master = -1;
  ASSERT_OK(ConvertStatus(
      CorvaxRuntime().TarponApi2_VirtualDevice_GetMasterDeviceFd(device_->get(), &master)));

  // Read after the packing, so the changes below come from executing commands and not from
  // building them.
  const int held = stand_in::control::HeldRuntimeWakeLocks();
  EXPECT_EQ(
      CorvaxStandIn_ExecuteCommand(master, acquire.device_virtual_address, acquire.size_bytes), 0);
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), held + 1);
  // The inference replays the request as it was bound: it concatenates the two inputs.
  EXPECT_EQ(
      CorvaxStandIn_ExecuteCommand(master, inference.device_virtual_address, inference.size_bytes),
      0);
  ASSERT_OK_AND_ASSIGN(HyxCapi_Buffer* const output, request->GetDspOutputBuffer(0));
  // Only the output is read back. The inputs were cut from `data` in order, 100 bytes and then 60,
  // so joining them must give `data` again.
  const std::vector<std::string> seen = SeenByTheDsp({output});
  ASSERT_EQ(seen.size(), 1u);
  // The buffer spans 192 bytes in whole lines, but the tensor fills only the first 160, so the
  // rest is left out of the comparison.
  EXPECT_EQ(seen[0].substr(0, 160), data);
  EXPECT_EQ(
      CorvaxStandIn_ExecuteCommand(master, release.device_virtual_address, release.size_bytes), 0);
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), held);

  // A command cut short, one read from the wrong place, and a descriptor that names no device.
  EXPECT_NE(CorvaxStandIn_ExecuteCommand(master, inference.device_virtual_address,
                                         inference.size_bytes - 4),
            0);
  // The start moves up by 8 and the size shrinks by 8, so the range still ends where the command
  // ends and only its beginning is wrong.
  EXPECT_NE(CorvaxStandIn_ExecuteCommand(master, inference.device_virtual_address + 8,
                                         inference.size_bytes - 8),
            0);
  // Here the size is right but the range starts 8 bytes before the command.
  EXPECT_NE(CorvaxStandIn_ExecuteCommand(master, inference.device_virtual_address - 8,
                                         inference.size_bytes),
            0);
  EXPECT_NE(CorvaxStandIn_ExecuteCommand(0, acquire.device_virtual_address, acquire.size_bytes), 0);
  // The last refused command was an acquire, so an unchanged count shows that it had no effect.
  EXPECT_EQ(stand_in::control::HeldRuntimeWakeLocks(), held);
}

}  // namespace
}  // namespace hardware::tarnex::hyx::adapters
