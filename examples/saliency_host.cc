// A host of libvora_saliency.so: finds the salient parts of a picture and draws them.
//
// Usage: saliency_host [--dsp] [IMAGE] OUTPUT.png
//
// Reads a JPEG or PNG (or, without IMAGE, draws a scene), hands it to the library as an NV12
// frame, prints the detections and writes the picture with the saliency map laid over it and the
// two boxes drawn: the most salient in green, the next in blue.
//
// With --dsp it asks for the runner on the DSP and hands the frame and the map over as shared
// memory files, by descriptor, which only that runner reads: a frame served proves the road.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libyuv.h"
#include "saliency_api.pb.h"
#include "stb/stb_image.h"
#include "stb/stb_image_write.h"
#include "vora/af/saliency/c_api.h"

namespace {

constexpr int kMapWidth = 256, kMapHeight = 192;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows without padding.
  uint8_t* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// A table, a lamp and a cup on a plain, lightly textured wall.
Picture DrawScene() {
  Picture p{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const int wall = 118 + (x + 2 * y) / 40 + (x * 7 + y * 13) % 9;
      uint8_t rgb[3] = {uint8_t(wall), uint8_t(wall + 2), uint8_t(wall - 6)};
      if (y > 360) rgb[0] = 92, rgb[1] = 70, rgb[2] = 52;  // The table.
      const int lx = x - 170, ly = y - 200, cx = x - 470, cy = y - 300;
      if (lx * lx + ly * ly < 70 * 70) rgb[0] = 250, rgb[1] = 214, rgb[2] = 60;      // The lamp.
      if (cx * cx / 2 + cy * cy < 52 * 52) rgb[0] = 40, rgb[1] = 120, rgb[2] = 220;  // The cup.
      std::copy(rgb, rgb + 3, p.at(x, y));
    }
  }
  return p;
}

bool LoadPicture(const char* path, Picture& picture) {
  int channels = 0;
  uint8_t* pixels = stbi_load(path, &picture.width, &picture.height, &channels, 3);
  if (pixels == nullptr) {
    std::fprintf(stderr, "saliency_host: cannot read %s as an image: %s\n", path,
                 stbi_failure_reason());
    return false;
  }
  picture.rgb.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 3);
  stbi_image_free(pixels);
  if (picture.width < 2 || picture.height < 2) {
    std::fprintf(stderr, "saliency_host: %s is too small\n", path);
    return false;
  }
  return true;
}

// NV12 needs even sizes: an odd last column or row is left out.
std::vector<uint8_t> ToNv12(const Picture& p, int width, int height) {
  std::vector<uint8_t> i420(static_cast<size_t>(width) * height * 3 / 2);
  std::vector<uint8_t> nv12(i420.size());
  uint8_t* y = i420.data();
  uint8_t* u = y + width * height;
  uint8_t* v = u + width * height / 4;
  libyuv::RAWToI420(p.rgb.data(), p.width * 3, y, width, u, width / 2, v, width / 2, width, height);
  libyuv::I420ToNV12(y, width, u, width / 2, v, width / 2, nv12.data(), width,
                     nv12.data() + width * height, width, width, height);
  return nv12;
}

// The map as a warm tint, stronger where the map is higher.
void LayMap(Picture& p, const std::vector<float>& map) {
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const float m = map[(y * kMapHeight / p.height) * kMapWidth + x * kMapWidth / p.width];
      const float heat[3] = {255.0f, 255.0f * m, 0.0f};
      uint8_t* rgb = p.at(x, y);
      for (int c = 0; c < 3; ++c) rgb[c] = uint8_t(rgb[c] * (1 - 0.6f * m) + heat[c] * 0.6f * m);
    }
  }
}

void DrawBox(Picture& p, const saliency_api::BoundingBox& box, const uint8_t colour[3]) {
  const int x0 = int(box.x() * p.width), x1 = int((box.x() + box.width()) * p.width) - 1;
  const int y0 = int(box.y() * p.height), y1 = int((box.y() + box.height()) * p.height) - 1;
  const int thickness = std::max(2, p.width / 200);
  for (int y = std::max(y0, 0); y <= std::min(y1, p.height - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, p.width - 1); ++x) {
      const bool edge =
          x - x0 < thickness || x1 - x < thickness || y - y0 < thickness || y1 - y < thickness;
      if (edge) std::copy(colour, colour + 3, p.at(x, y));
    }
  }
}

// A shared memory file holding `size` bytes, a copy of `bytes` when given; -1 on failure.
int SharedFile(const char* name, const void* bytes, size_t size) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  const bool filled = bytes != nullptr ? write(fd, bytes, size) == static_cast<ssize_t>(size)
                                       : ftruncate(fd, static_cast<off_t>(size)) == 0;
  if (filled) return fd;
  close(fd);
  return -1;
}

bool ReadShared(int fd, void* bytes, size_t size) {
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) return false;
  std::memcpy(bytes, mapping, size);
  munmap(mapping, size);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argv[0];
  const bool use_dsp = argc > 1 && std::strcmp(argv[1], "--dsp") == 0;
  if (use_dsp) --argc, ++argv;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: %s [--dsp] [IMAGE] OUTPUT.png\n", program);
    return 2;
  }
  Picture picture;
  if (argc == 3 && !LoadPicture(argv[1], picture)) return 1;
  if (argc == 2) picture = DrawScene();
  const int width = picture.width & ~1, height = picture.height & ~1;
  std::vector<uint8_t> frame = ToNv12(picture, width, height);
  std::vector<float> map(kMapWidth * kMapHeight);

  saliency_api::SaliencyInput request;
  request.set_image_width(width);
  request.set_image_height(height);
  request.set_yuv_size(static_cast<int32_t>(frame.size()));
  request.mutable_output_parameters()->set_width(kMapWidth);
  request.mutable_output_parameters()->set_height(kMapHeight);
  int frame_fd = -1, map_fd = -1;
  if (use_dsp) {
    frame_fd = SharedFile("saliency frame", frame.data(), frame.size());
    map_fd = SharedFile("saliency map", nullptr, map.size() * sizeof(float));
    if (frame_fd < 0 || map_fd < 0) {
      std::perror("saliency_host: cannot create a shared memory file");
      return 1;
    }
    request.set_yuv_fd(frame_fd);
    request.mutable_output_parameters()->set_fd(map_fd);
  } else {
    request.set_yuv_address(reinterpret_cast<uintptr_t>(frame.data()));
    request.mutable_output_parameters()->set_address(reinterpret_cast<uintptr_t>(map.data()));
  }
  const std::string bytes = request.SerializeAsString();

  SaliencyHandle runner = InitializeSaliency(SaliencyOptions{use_dsp, 0});
  SaliencyBuffer reply_bytes = {nullptr, 0};
  const bool failed = RunSaliency(runner, bytes.data(), int(bytes.size()), &reply_bytes);
  DestroySaliency(runner);
  saliency_api::SaliencyOutput reply;
  const bool parsed = !failed && reply.ParseFromArray(reply_bytes.data, reply_bytes.size);
  std::free(reply_bytes.data);
  const bool map_read = !use_dsp || ReadShared(map_fd, map.data(), map.size() * sizeof(float));
  if (use_dsp) close(frame_fd), close(map_fd);
  if (!parsed || !map_read) {
    std::fprintf(stderr, "saliency_host: the library could not run the frame (see its log)\n");
    return 1;
  }

  LayMap(picture, map);
  const uint8_t colours[2][3] = {{40, 220, 60}, {60, 120, 255}};
  for (int i = 0; i < reply.detections_size(); ++i) {
    const saliency_api::SaliencyOutput::Detection& d = reply.detections(i);
    const saliency_api::BoundingBox& box = d.bounding_box();
    std::printf("box %d: x %.3f y %.3f width %.3f height %.3f score %.3f\n", i, box.x(), box.y(),
                box.width(), box.height(), d.score());
    if (i < 2) DrawBox(picture, box, colours[i]);
  }
  const char* output = argv[argc - 1];
  if (!stbi_write_png(output, picture.width, picture.height, 3, picture.rgb.data(),
                      picture.width * 3)) {
    std::fprintf(stderr, "saliency_host: cannot write %s\n", output);
    return 1;
  }
  std::printf("wrote %s\n", output);
  return 0;
}
