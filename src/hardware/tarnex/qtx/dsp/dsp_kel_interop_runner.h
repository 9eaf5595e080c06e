// A DSP runner whose function drives the neural accelerator by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "base/embedded_file.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_adapter.h"
#include "hardware/tarnex/lintel/software/hyx/adapters/tarpon/tarpon_request_adapter.h"
#include "hardware/tarnex/lintel/software/hyx/capi/hyx_capi.h"
#include "hardware/tarnex/qtx/dsp/dsp_context.h"
#include "hardware/tarnex/qtx/dsp/dsp_runner.h"
#include "hardware/tarnex/qtx/dsp/scoped_hyx_object.h"

namespace hardware::tarnex::qtx {

// Besides the kernel library, takes a graph compiled for the accelerator. At construction it
// connects the DSP to the accelerator, registers the graph, makes one inference request with its
// buffers, and hands the DSP three blocks that say where the packed inference, wakelock-acquire
// and wakelock-release commands are. Every run holds the accelerator's firmware wakelock.
//
// The DSP reads the blocks inside the object, so it never moves: it is 64-byte aligned and held
// through a pointer. Construction never fails: check status(). Not thread-safe.
class alignas(64) DSPKELInteropRunner : public DSPRunner {
 public:
  // The graph's bytes are handed to the accelerator runtime, not copied, and it may read them for
  // as long as the graph is registered: they must stay in place, unchanged, until the runner goes.
  // With `sync_before_run` or `sync_after_run`, the accelerator's buffers are written back or
  // dropped from the CPU's caches around each run.
  DSPKELInteropRunner(DspContext* context, const EmbeddedFile& kernel_library,
                      absl::string_view function_name, const void* graph, size_t graph_size,
                      uint8_t core_count, uint8_t priority, bool sync_before_run,
                      bool sync_after_run);
  // Gives the accelerator side back, newest first, then the DSP side.
  ~DSPKELInteropRunner() override;

  using DSPRunner::Run;
  absl::Status Run(int power_state) override;
  // The DSP side's error, else the accelerator side's.
  absl::Status status() const override;

  hyx::adapters::TarponRequestAdapter* request_adapter() const { return request_adapter_.get(); }
  // The DSP's imports of the 64-byte inference block and the two 12-byte wakelock blocks.
  HyxCapi_Buffer* inference_command_buffer() const { return inference_command_buffer_.get(); }
  HyxCapi_Buffer* acquire_command_buffer() const { return acquire_command_buffer_.get(); }
  HyxCapi_Buffer* release_command_buffer() const { return release_command_buffer_.get(); }

 private:
  absl::Status ConnectAccelerator(const void* graph, size_t graph_size, uint8_t priority);

  std::unique_ptr<hyx::adapters::TarponAdapter> adapter_;
  std::unique_ptr<hyx::adapters::TarponGraphAdapter> graph_adapter_;
  std::unique_ptr<hyx::adapters::TarponRequestAdapter> request_adapter_;
  // Each block: the command's device address (u64) and size (u32), little-endian. The wakelock
  // blocks follow each other without padding: acquire at 0, release at 12.
  alignas(64) uint8_t inference_command_block_[64] = {};
  uint8_t wakelock_command_blocks_[24] = {};
  ScopedHyxObject<HyxCapi_Buffer> inference_command_buffer_;
  ScopedHyxObject<HyxCapi_Buffer> acquire_command_buffer_;
  ScopedHyxObject<HyxCapi_Buffer> release_command_buffer_;
  bool sync_before_run_;
  bool sync_after_run_;
  absl::Status kel_status_;
};

}  // namespace hardware::tarnex::qtx
