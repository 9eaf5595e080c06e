/*
 * Builds the soak's test frames and map buffers and pushes one frame through the C API. A frame's
 * pixels exist both in memory and in a shared memory file, so one request builder can name them by
 * address or by descriptor. A run spoils the caller's map, sends the serialized request and copies
 * reply and map into an Outcome. Setup errors end the process, while a failed run is returned to
 * the caller.
 */
#include "tests/soak/frames.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "absl/log/check.h"
#include "vora/af/saliency/testing/disc_scene.h"

namespace soak {
namespace {

using ::vora::af::testing::Disc;

constexpr int kMapPixels = 256 * 192;
constexpr size_t kMapBytes = kMapPixels * sizeof(float);

int SharedFile(const char* name, size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  PCHECK(fd >= 0);
  // A new memory file is empty, and touching a mapping beyond its end would raise SIGBUS.
  PCHECK(ftruncate(fd, static_cast<off_t>(size)) == 0);
  return fd;
}

// Two discs whose places and brightness follow from `scene`.
std::vector<Disc> Discs(int scene) {
  // Scene 7 gives a = 2/5 and b = 1/3, so the first disc starts with 0.43 and about 0.42, with
  // brightness 207.
  const float a = static_cast<float>(scene % 5) / 5, b = static_cast<float>(scene % 3) / 3;
  return {Disc{0.15f + 0.7f * a, 0.25f + 0.5f * b, 0.12f, static_cast<uint8_t>(200 + scene % 40)},
          Disc{0.85f - 0.6f * b, 0.75f - 0.4f * a, 0.08f, 170}};
}

// Discs that move with `scene` on a ground whose checkers and tint shift with it.
std::vector<uint8_t> Scene(int width, int height, int scene) {
  return vora::af::testing::DiscScene(width, height, Discs(scene), scene,
                                      static_cast<uint8_t>(150 + scene % 50));
}

}  // namespace

const char* RoadName(Road road) { return road == Road::kDefault ? "default" : "DSP"; }

// Members initialize in declaration order: the size index first, since width() and height() read
// it, then the pixels, whose size the file needs.
Frame::Frame(int size_index, int scene)
    : size_index_(size_index),
      nv12_(Scene(width(), height(), scene)),
      fd_(SharedFile("soak frame", nv12_.size())) {
  PCHECK(pwrite(fd_, nv12_.data(), nv12_.size(), 0) == static_cast<ssize_t>(nv12_.size()));
  if (scene % 2 == 1) {
    saliency_api::BoundingBox& roi = rois_.emplace_back();
    // On odd scenes this is 0.1 or 0.3.
    roi.set_x(0.1f * (scene % 4));
    roi.set_y(0.2f);
    roi.set_width(0.3f);
    roi.set_height(0.25f);
  }
}

Frame::~Frame() { close(fd_); }

saliency_api::SaliencyInput Frame::Request(Road road, uintptr_t map_address, int map_fd) const {
  saliency_api::SaliencyInput input;
  input.set_image_width(width());
  input.set_image_height(height());
  input.set_yuv_size(static_cast<int32_t>(nv12_.size()));
  saliency_api::SaliencyInput::OutputParameters* map = input.mutable_output_parameters();
  map->set_width(256);
  map->set_height(192);
  if (road == Road::kDsp) {
    input.set_yuv_fd(fd_);
    map->set_fd(map_fd);
  } else {
    // The request holds a bare address, so this frame must outlive the run.
    input.set_yuv_address(reinterpret_cast<uintptr_t>(nv12_.data()));
    map->set_address(map_address);
  }
  for (const saliency_api::BoundingBox& roi : rois_) *input.add_rois() = roi;
  return input;
}

MapBuffer::MapBuffer() : fd_(SharedFile("soak map", kMapBytes)) {
  // MAP_SHARED makes writes through the descriptor visible at data_.
  void* mapping = mmap(nullptr, kMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  PCHECK(mapping != MAP_FAILED);
  data_ = static_cast<float*>(mapping);
}

MapBuffer::~MapBuffer() {
  munmap(data_, kMapBytes);
  close(fd_);
}

void MapBuffer::Spoil() { std::fill(data_, data_ + kMapPixels, -1.0f); }

std::vector<float> MapBuffer::Read() const { return std::vector<float>(data_, data_ + kMapPixels); }

Outcome RunFrame(SaliencyHandle runner, Road road, const Frame& frame, MapBuffer& map) {
  // The map is reused, so old values could otherwise pass for this frame's output.
  map.Spoil();
  const std::string request =
      frame.Request(road, reinterpret_cast<uintptr_t>(map.data()), map.fd()).SerializeAsString();
  SaliencyBuffer reply = {nullptr, 0};
  Outcome outcome;
  outcome.failed = RunSaliency(runner, request.data(), static_cast<int>(request.size()), &reply);
  if (outcome.failed) {
    outcome.clean = reply.data == nullptr && reply.size == 0;
  } else {
    outcome.reply.assign(static_cast<const char*>(reply.data), reply.size);
    outcome.map = map.Read();
  }
  // Runs on both paths; freeing the initial null does nothing.
  std::free(reply.data);
  return outcome;
}

}  // namespace soak
