#include "HalideRuntime.h"
#include "gtest/gtest.h"
#include "stand_ins/android/log_capture.h"
#include "stand_ins/android/trace_capture.h"

namespace {

halide_trace_event_t Event(halide_trace_event_code_t code, const char* func) {
  halide_trace_event_t event = {};
  event.func = func;
  event.event = code;
  event.type = halide_type_t(halide_type_handle, 0, 0);
  return event;
}

TEST(HalideTraceTest, TurnsPipelineRunsIntoSections) {
  const stand_in::control::TraceCapture trace;
  const halide_trace_event_t begin = Event(halide_trace_begin_pipeline, "vora::SomePipeline");
  const halide_trace_event_t end = Event(halide_trace_end_pipeline, "vora::SomePipeline");
  EXPECT_EQ(halide_trace(nullptr, &begin), 0);
  EXPECT_EQ(stand_in::control::TraceCapture::Depth(), 1);
  EXPECT_EQ(halide_trace(nullptr, &end), 0);
  EXPECT_EQ(stand_in::control::TraceCapture::Depth(), 0);
  EXPECT_EQ(trace.Sections(), std::vector<std::string>{"vora::SomePipeline"});
}

TEST(HalideTraceTest, WarnsOfOtherEvents) {
  const stand_in::control::LogCapture log;
  const halide_trace_event_t store = Event(halide_trace_end_realization, "f");
  EXPECT_EQ(halide_trace(nullptr, &store), 0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].priority, 5);
  EXPECT_EQ(log.Lines()[0].tag, "libvora");
  EXPECT_EQ(log.Lines()[0].text, "[trace.cc:42]: halide_trace: Unexpected halide_trace event 3");
}

TEST(HalideErrorTest, LogsAndReturnsTheCode) {
  const stand_in::control::LogCapture log;
  EXPECT_EQ(halide_error_buffer_argument_is_null(nullptr, "input"),
            halide_error_code_buffer_argument_is_null);
  EXPECT_TRUE(log.Contains("Buffer argument input is nullptr"));
}

TEST(HalideMallocTest, GivesAlignedBlocks) {
  void* block = halide_malloc(nullptr, 100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u);
  halide_free(nullptr, block);
}

}  // namespace
