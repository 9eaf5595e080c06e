/*
 * Rewrites a request so that its addresses and descriptors lead to memory that this process owns,
 * runs it through RunSaliency and checks what comes back. PointAtBuffers edits the request and
 * fills a Buffers, Served makes the call and parses the reply, and MapWritten then looks for the
 * result in that same Buffers. The Buffers must outlive the call, since the request holds only raw
 * addresses and descriptor numbers into it. ServingRunner sends one well-formed request down this
 * path before it hands out the runner.
 */
#include "request_host.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "absl/log/check.h"
#include "saliency_api.pb.h"

namespace vora::fuzz {
namespace {

// Large enough for every frame size that the network handles in reasonable time.
constexpr int64_t kMaxFrameBytes = int64_t{4} << 20;
// Bounds a map to 1024 x 1024 floats, which is 4 MiB.
constexpr int kMaxMapSide = 1024;

class MemoryFile {
 public:
  MemoryFile(const void* bytes, size_t size) : fd_(memfd_create("fuzzed", MFD_CLOEXEC)) {
    CHECK_GE(fd_, 0);
    CHECK_EQ(ftruncate(fd_, static_cast<off_t>(size)), 0);
    if (size > 0) CHECK_EQ(pwrite(fd_, bytes, size, 0), static_cast<ssize_t>(size));
  }
  // A copy would close the same descriptor a second time.
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  int fd() const { return fd_; }

 private:
  int fd_;
};

// What a request points at, exactly as large as it says, so that the address sanitizer sees any
// access past the end.
struct Buffers {
  std::vector<uint8_t> frame;
  std::vector<float> map;
  std::unique_ptr<MemoryFile> frame_file, map_file;
};

// Counts 3 bytes for every 2 pixels, so 640 x 480 gives 460800. A negative side counts as 0.
int64_t FrameBytes(const saliency_api::SaliencyInput& request) {
  return int64_t{std::max(request.image_width(), 0)} * std::max(request.image_height(), 0) * 3 / 2;
}

// Only the presence of an address (nonzero) or a descriptor (set and not negative) matters here,
// because its value is replaced: an address of 1 or a descriptor of 0 is enough to ask for a
// buffer. Absent ones stay absent, so the runner also meets requests that lack them.
void PointAtBuffers(saliency_api::SaliencyInput& request, Buffers& buffers) {
  // A size of 0 leaves it to the frame's dimensions, as a host that trusts them would.
  if (request.yuv_size() == 0 && FrameBytes(request) > kMaxFrameBytes)
    request.set_yuv_size(kMaxFrameBytes);
  if (request.yuv_size() > kMaxFrameBytes) request.set_yuv_size(kMaxFrameBytes);
  // A negative yuv_size gives an empty frame but stays in the request, so the runner still sees
  // it.
  const int64_t frame_bytes =
      request.yuv_size() != 0 ? std::max(request.yuv_size(), 0) : FrameBytes(request);
  buffers.frame.resize(frame_bytes);
  // The first term repeats every 256 bytes; the second shifts it by one every 4096, so byte 0 is 0
  // and byte 4096 is 28673, stored as 1.
  for (size_t i = 0; i < buffers.frame.size(); ++i)
    buffers.frame[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  if (request.yuv_address() != 0)
    request.set_yuv_address(reinterpret_cast<uintptr_t>(buffers.frame.data()));
  if (request.has_yuv_fd() && request.yuv_fd() >= 0) {
    // The file takes a copy of the frame, so the fill above has to come first.
    buffers.frame_file = std::make_unique<MemoryFile>(buffers.frame.data(), buffers.frame.size());
    request.set_yuv_fd(buffers.frame_file->fd());
  }

  if (!request.has_output_parameters()) return;
  auto& map = *request.mutable_output_parameters();
  // Only the upper end is cut; a negative side reaches the runner as it is and gives an empty map
  // below.
  map.set_width(std::min(map.width(), kMaxMapSide));
  map.set_height(std::min(map.height(), kMaxMapSide));
  // -1 lies outside the range that IsMap accepts, so any float of the map that the runner leaves
  // untouched makes the check fail.
  buffers.map.assign(size_t(std::max(map.width(), 0)) * std::max(map.height(), 0), -1.0f);
  if (map.address() != 0) map.set_address(reinterpret_cast<uintptr_t>(buffers.map.data()));
  if (map.has_fd() && map.fd() >= 0) {
    buffers.map_file =
        std::make_unique<MemoryFile>(buffers.map.data(), buffers.map.size() * sizeof(float));
    map.set_fd(buffers.map_file->fd());
  }
}

// The map fills the first 256 x 192 floats of a buffer that may be larger.
bool IsMap(const std::vector<float>& values) {
  constexpr size_t kMapSize = size_t{256} * 192;
  // A NaN fails both comparisons and so counts as unwritten, and a buffer of fewer than 49152
  // floats is never a map.
  return values.size() >= kMapSize && std::all_of(values.begin(), values.begin() + kMapSize,
                                                  [](float v) { return v >= 0.0f && v <= 1.0f; });
}

// Whether the map lies, whole, in the buffer or in the file that the request gives (a runner that
// takes both writes one).
bool MapWritten(const saliency_api::SaliencyInput& request, const Buffers& buffers) {
  // When the runner wrote to the file instead, the buffer still holds its -1 fill, and the check
  // goes on to the file.
  if (request.output_parameters().address() != 0 && IsMap(buffers.map)) return true;
  if (buffers.map_file == nullptr) return false;
  std::vector<float> written(buffers.map.size());
  const auto bytes = static_cast<ssize_t>(written.size() * sizeof(float));
  return pread(buffers.map_file->fd(), written.data(), bytes, 0) == bytes && IsMap(written);
}

// Whether the runner served the request; a refusal must leave no reply.
bool Served(SaliencyHandle runner, const std::string& bytes, saliency_api::SaliencyOutput* output) {
  SaliencyBuffer reply = {nullptr, 0};
  // RunSaliency returns true on failure, not on success.
  const bool failed = RunSaliency(runner, bytes.data(), static_cast<int>(bytes.size()), &reply);
  if (failed) {
    CHECK(reply.data == nullptr && reply.size == 0) << "a refused request left a reply";
    return false;
  }
  CHECK(output->ParseFromArray(reply.data, reply.size)) << "the reply does not parse";
  // The caller owns the reply's memory; the parsed output no longer needs it.
  std::free(reply.data);
  return true;
}

class RunnerAtExit {
 public:
  explicit RunnerAtExit(SaliencyHandle runner) : runner_(runner) {}
  ~RunnerAtExit() { DestroySaliency(runner_); }

 private:
  SaliencyHandle runner_;
};

}  // namespace

SaliencyHandle ServingRunner(SaliencyOptions options, Road road) {
  SaliencyHandle runner = InitializeSaliency(options);
  // Bound to the runner of the first call only; each fuzzer calls this function once, through a
  // static of its own.
  static const RunnerAtExit destroyed_at_exit(runner);

  saliency_api::SaliencyInput request;
  request.set_image_width(640);
  request.set_image_height(480);
  request.set_yuv_size(640 * 480 * 3 / 2);
  request.mutable_output_parameters()->set_width(256);
  request.mutable_output_parameters()->set_height(192);
  if (road == Road::kAddresses) {
    request.set_yuv_address(1);
    request.mutable_output_parameters()->set_address(1);
  } else {
    request.set_yuv_fd(0);
    request.mutable_output_parameters()->set_fd(0);
  }
  Buffers buffers;
  PointAtBuffers(request, buffers);
  saliency_api::SaliencyOutput output;
  CHECK(Served(runner, request.SerializeAsString(), &output))
      << "the runner does not serve frames by "
      << (road == Road::kAddresses ? "address" : "descriptor");
  CHECK(MapWritten(request, buffers));
  return runner;
}

void RunFuzzedRequest(SaliencyHandle runner, const uint8_t* data, size_t size, int scored_regions) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  saliency_api::SaliencyInput request;
  saliency_api::SaliencyOutput output;
  if (!request.ParseFromString(bytes)) {
    CHECK(!Served(runner, bytes, &output)) << "bytes that do not parse were served";
    return;
  }
  Buffers buffers;
  PointAtBuffers(request, buffers);
  // Serialized anew, because the original bytes still carry the addresses and descriptors that the
  // fuzzer made up, which the runner must not follow.
  if (Served(runner, request.SerializeAsString(), &output)) {
    // With 3 regions in the request, this expects 5 detections when the limit is the largest int,
    // and 3 when it is 1.
    CHECK_EQ(output.detections_size(), 2 + std::min(request.rois_size(), scored_regions));
    CHECK(MapWritten(request, buffers)) << "a served request left its map unwritten";
  }
}

}  // namespace vora::fuzz
