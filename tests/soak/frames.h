// The frames of the soak and one frame's run through the C functions, on either road.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"

namespace soak {

// The default road reads the frame and writes the map by address; the DSP road is handed both by
// descriptor only, which no other runner serves, so that a frame served proves its road.
enum class Road { kDefault, kDsp };

const char* RoadName(Road road);

struct FrameSize {
  int width, height;
};

// From smaller than the map, which the default road upsamples, to a preview frame in another shape.
inline constexpr FrameSize kFrameSizes[] = {
    {160, 120}, {320, 240}, {512, 384}, {640, 480}, {1280, 720}};
inline constexpr int kFrameSizeCount = sizeof(kFrameSizes) / sizeof(kFrameSizes[0]);

// An NV12 scene, in memory and in a shared memory file that holds the same bytes. Immutable, so
// that every thread may hand it out at once.
class Frame {
 public:
  // Scene number `scene` of size kFrameSizes[size_index]: bright discs placed by `scene`, and a
  // region of interest on odd scenes.
  Frame(int size_index, int scene);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  int size_index() const { return size_index_; }
  int width() const { return kFrameSizes[size_index_].width; }
  int height() const { return kFrameSizes[size_index_].height; }

  // The request for this frame on `road`, with the map at `map_address` or in `map_fd`.
  saliency_api::SaliencyInput Request(Road road, uintptr_t map_address, int map_fd) const;

 private:
  int size_index_;
  std::vector<uint8_t> nv12_;
  int fd_;
  std::vector<saliency_api::BoundingBox> rois_;
};

// A 256 x 192 float map in a shared memory file, mapped, which either road can be given.
class MapBuffer {
 public:
  MapBuffer();
  ~MapBuffer();
  MapBuffer(const MapBuffer&) = delete;
  MapBuffer& operator=(const MapBuffer&) = delete;

  int fd() const { return fd_; }
  float* data() const { return data_; }
  // Fills the map with a value that no map holds, so that a pixel left unwritten shows.
  void Spoil();
  std::vector<float> Read() const;

 private:
  int fd_;
  float* data_;
};

// What a frame came to. A failure is clean when it left the reply {NULL, 0}.
struct Outcome {
  bool failed = false;
  bool clean = true;
  std::string reply;       // The serialized saliency_api.SaliencyOutput.
  std::vector<float> map;  // Only after success.

  // Whether a served frame gave exactly what `other` gave.
  bool SameResult(const Outcome& other) const { return reply == other.reply && map == other.map; }
};

// Runs `frame` on `runner` along `road`, with its map in `map`.
Outcome RunFrame(SaliencyHandle runner, Road road, const Frame& frame, MapBuffer& map);

}  // namespace soak
