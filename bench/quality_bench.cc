// Measures how well the library finds the salient object, through its C functions, beside peers
// scored the same way on the same photographs: the frame-centre prior and OpenCV's two static
// saliency detectors.
//
// Usage: quality_bench PHOTOS, where PHOTOS holds images/NAME.jpg and masks/NAME.png (white on the
// salient object). Only the photographs held out from the network's training are scored.
//
// Each photograph becomes a full-range BT.601 NV12 frame of its own size (an odd last column or row
// left out) and is run through RunSaliency: on the default road by address, and on the DSP road by
// descriptor, once with a runner for each frame shape and once with one runner for all. On the
// default road it also runs stretched to the map's 256 x 192 first, as the network's evaluation in
// model/ feeds it, which isolates what the library's own resampling changes, and in video range.
// OpenCV's detectors see the photograph itself, in colour; their maps are stretched to 0..1 by
// their range and to 256 x 192 by area.
//
// Every method's 256 x 192 map is stretched back to the photograph's size and scored against the
// mask. Its box is the library's first box: for the library, the one in the reply; for OpenCV's
// detectors, the library's box search over their map; for the prior, the frame's centre. The peak
// column scores the map's highest pixel instead. For each runner, a line says how often the reply's
// box is the one that the box search here finds on the map that it wrote, which checks the search
// that the detectors' boxes come from. Uses two cores at most. Fails if any frame fails.
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "HalideBuffer.h"
#include "bench/quality_scoring.h"
#include "opencv2/core.hpp"
#include "opencv2/imgproc.hpp"
#include "opencv2/saliency.hpp"
#include "stb/stb_image.h"
#include "vora/af/saliency/bbox_parameters.h"
#include "vora/af/saliency/box_search.h"
#include "vora/af/saliency/c_api.h"
#include "vora/af/saliency/saliency_api.pb.h"

namespace {

using vora::quality::Plane;

constexpr int kMapWidth = 256, kMapHeight = 192;

struct Photograph {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // R, G, B per pixel, rows without padding.
  Plane mask;                // 0..1, the photograph's size.
};

// The photographs that have a mask, sorted by name, as model/photos.py lists them.
std::vector<std::string> HeldOutNames(const std::filesystem::path& folder, int* all) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "images")) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".jpg") continue;
    if (!std::filesystem::exists(folder / "masks" / (path.stem().string() + ".png"))) continue;
    names.push_back(path.stem().string());
  }
  *all = static_cast<int>(names.size());
  names.erase(
      std::remove_if(names.begin(), names.end(),
                     [](const std::string& name) { return !vora::quality::IsHeldOut(name); }),
      names.end());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Photograph> Load(const std::filesystem::path& folder, const std::string& name) {
  Photograph photo;
  const std::string image_path = (folder / "images" / (name + ".jpg")).string();
  const std::string mask_path = (folder / "masks" / (name + ".png")).string();
  int channels = 0;
  uint8_t* pixels = stbi_load(image_path.c_str(), &photo.width, &photo.height, &channels, 3);
  if (pixels == nullptr || photo.width < 2 || photo.height < 2) {
    std::fprintf(stderr, "quality_bench: cannot use %s: %s\n", image_path.c_str(),
                 pixels == nullptr ? stbi_failure_reason() : "too small");
    stbi_image_free(pixels);
    return std::nullopt;
  }
  photo.rgb.assign(pixels, pixels + static_cast<size_t>(photo.width) * photo.height * 3);
  stbi_image_free(pixels);

  int mask_width = 0, mask_height = 0;
  uint8_t* grey = stbi_load(mask_path.c_str(), &mask_width, &mask_height, &channels, 1);
  if (grey == nullptr) {
    std::fprintf(stderr, "quality_bench: cannot read %s: %s\n", mask_path.c_str(),
                 stbi_failure_reason());
    return std::nullopt;
  }
  Plane mask(mask_width, mask_height);
  for (size_t i = 0; i < mask.values.size(); ++i) mask.values[i] = grey[i] / 255.0f;
  stbi_image_free(grey);
  photo.mask = vora::quality::Stretch(mask, photo.width, photo.height);
  return photo;
}

uint8_t Quantised(double value) {
  return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

// Full-range BT.601, as camera pipelines code JPEG-like frames, with each chroma sample the mean
// of its four pixels. `width` and `height` are even and at most the picture's.
std::vector<uint8_t> FullRangeNv12(const uint8_t* rgb, int stride, int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
  uint8_t* luma = frame.data();
  uint8_t* chroma = luma + static_cast<size_t>(width) * height;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      double u = 0.0, v = 0.0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* p = rgb + static_cast<size_t>(y + dy) * stride + (x + dx) * 3;
          luma[static_cast<size_t>(y + dy) * width + x + dx] =
              Quantised(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
          u += std::clamp(128.0 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2], 0.0, 255.0);
          v += std::clamp(128.0 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2], 0.0, 255.0);
        }
      }
      uint8_t* uv = chroma + static_cast<size_t>(y / 2) * width + x;
      uv[0] = Quantised(u / 4), uv[1] = Quantised(v / 4);
    }
  }
  return frame;
}

// The photograph stretched to the map's size, each channel rows first and rounded to 8 bits after
// each pass, as the network's evaluation prepares its frames.
std::vector<uint8_t> StretchedRgb(const Photograph& photo) {
  std::vector<uint8_t> stretched(kMapWidth * kMapHeight * 3);
  for (int c = 0; c < 3; ++c) {
    Plane channel(photo.width, photo.height);
    for (size_t i = 0; i < channel.values.size(); ++i) channel.values[i] = photo.rgb[i * 3 + c];
    Plane rows = vora::quality::Stretch(channel, kMapWidth, photo.height);
    for (float& value : rows.values) value = Quantised(value);
    const Plane both = vora::quality::Stretch(rows, kMapWidth, kMapHeight);
    for (size_t i = 0; i < both.values.size(); ++i)
      stretched[i * 3 + c] = Quantised(both.values[i]);
  }
  return stretched;
}

// Full range to video range: Y in 16..235, U and V in 16..240.
void ToVideoRange(std::vector<uint8_t>& frame, int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = Quantised(frame[i] * ((i < luma ? 219.0 : 224.0) / 255.0) + 16.0);
  }
}

// How a photograph becomes the frame that the library is given.
enum class Framing {
  kOwnSize,     // At its own size, full range.
  kVideoRange,  // At its own size, video range.
  kStretched,   // Stretched to 256 x 192 first, full range.
};

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> nv12;
};

Frame MakeFrame(const Photograph& photo, Framing framing) {
  Frame frame;
  if (framing == Framing::kStretched) {
    frame.width = kMapWidth, frame.height = kMapHeight;
    frame.nv12 = FullRangeNv12(StretchedRgb(photo).data(), kMapWidth * 3, kMapWidth, kMapHeight);
    return frame;
  }
  frame.width = photo.width & ~1, frame.height = photo.height & ~1;
  frame.nv12 = FullRangeNv12(photo.rgb.data(), photo.width * 3, frame.width, frame.height);
  if (framing == Framing::kVideoRange) ToVideoRange(frame.nv12, frame.width, frame.height);
  return frame;
}

// What a method gives for one photograph: its 256 x 192 map and the centre of its first box, in
// fractions of the frame.
struct Answer {
  Plane map{kMapWidth, kMapHeight};
  double box_x = 0.5, box_y = 0.5;
  saliency_api::BoundingBox reply_box;  // The library's, as its reply gives it.
  // Whether that box is the one that the box search here finds on the map that the library wrote.
  std::optional<bool> reply_is_search_of_map;
};

// The centre of the map's highest pixel, the first in row order among equals.
std::pair<double, double> PeakCentre(const Plane& map) {
  const auto peak = std::max_element(map.values.begin(), map.values.end()) - map.values.begin();
  const auto row = peak / map.width, column = peak % map.width;
  return {(static_cast<double>(column) + 0.5) / map.width,
          (static_cast<double>(row) + 0.5) / map.height};
}

// The first box of the library's box search over `map`, with the default parameters fitted to a
// frame of `width` x `height`, as RunSaliency searches its own map.
vora::af::NormalizedRect SearchedFirstBox(const Plane& map, int width, int height) {
  const halide_dimension_t dimensions[3] = {
      {0, map.width, 1, 0}, {0, map.height, map.width, 0}, {0, 1, map.width * map.height, 0}};
  const Halide::Runtime::Buffer<float> view(const_cast<float*>(map.values.data()), 3, dimensions);
  vora::af::BboxParameters parameters;
  vora::af::FitBboxParameters(parameters, map.width, map.height, width, height);
  return vora::af::FindSalientBoxes(vora::af::ComputeSummedAreaTable(view), parameters).first.box;
}

// A memory file holding a copy of `size` bytes at `bytes`, or zeros; -1 on failure.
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

// A runner of the library, fed frames by address or, on the DSP road, by descriptor. With
// `renew_for_each_shape`, a frame of another size than the last gets a new runner, as a camera
// starts a new session for each stream configuration.
class Road {
 public:
  Road(bool dsp, bool renew_for_each_shape)
      : dsp_(dsp),
        renew_for_each_shape_(renew_for_each_shape),
        runner_(InitializeSaliency(SaliencyOptions{dsp, 0})) {}
  ~Road() { DestroySaliency(runner_); }
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;

  std::optional<Answer> Run(Frame& frame) {
    const int width = frame.width, height = frame.height;
    if (renew_for_each_shape_ && (width != last_width_ || height != last_height_)) {
      DestroySaliency(runner_);
      runner_ = InitializeSaliency(SaliencyOptions{dsp_, 0});
      last_width_ = width, last_height_ = height;
    }
    Answer answer;
    const size_t map_bytes = answer.map.values.size() * sizeof(float);
    saliency_api::SaliencyInput request;
    request.set_image_width(width);
    request.set_image_height(height);
    request.set_yuv_size(static_cast<int32_t>(frame.nv12.size()));
    request.mutable_output_parameters()->set_width(kMapWidth);
    request.mutable_output_parameters()->set_height(kMapHeight);
    int frame_fd = -1, map_fd = -1;
    if (dsp_) {
      frame_fd = SharedFile("quality frame", frame.nv12.data(), frame.nv12.size());
      map_fd = SharedFile("quality map", nullptr, map_bytes);
      request.set_yuv_fd(frame_fd);
      request.mutable_output_parameters()->set_fd(map_fd);
    } else {
      request.set_yuv_address(reinterpret_cast<uintptr_t>(frame.nv12.data()));
      request.mutable_output_parameters()->set_address(
          reinterpret_cast<uintptr_t>(answer.map.values.data()));
    }
    const std::string bytes = request.SerializeAsString();
    SaliencyBuffer reply_bytes = {nullptr, 0};
    const bool failed =
        (dsp_ && (frame_fd < 0 || map_fd < 0)) ||
        RunSaliency(runner_, bytes.data(), static_cast<int>(bytes.size()), &reply_bytes);
    saliency_api::SaliencyOutput reply;
    const bool parsed = !failed && reply.ParseFromArray(reply_bytes.data, reply_bytes.size);
    std::free(reply_bytes.data);
    const bool map_read =
        !dsp_ || (parsed && ReadShared(map_fd, answer.map.values.data(), map_bytes));
    if (frame_fd >= 0) close(frame_fd);
    if (map_fd >= 0) close(map_fd);
    if (!parsed || !map_read || reply.detections_size() < 1) return std::nullopt;
    const saliency_api::BoundingBox& box = reply.detections(0).bounding_box();
    answer.reply_box = box;
    answer.box_x = box.x() + box.width() / 2.0;
    answer.box_y = box.y() + box.height() / 2.0;
    return answer;
  }

 private:
  const bool dsp_;
  const bool renew_for_each_shape_;
  SaliencyHandle runner_;
  int last_width_ = 0, last_height_ = 0;
};

// An OpenCV detector's map of the photograph, stretched to the map's size by area and to 0..1 by
// its own range, with the library's box search over it; nothing if the detector fails.
std::optional<Answer> OpenCvAnswer(cv::saliency::StaticSaliency& detector,
                                   const Photograph& photo) {
  cv::Mat rgb(photo.height, photo.width, CV_8UC3, const_cast<uint8_t*>(photo.rgb.data()));
  cv::Mat bgr, raw, values, small;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  Answer answer;
  if (!detector.computeSaliency(bgr, raw) || raw.empty()) return std::nullopt;
  raw.convertTo(values, CV_32F);
  cv::normalize(values, values, 0.0, 1.0, cv::NORM_MINMAX);
  cv::resize(values, small, cv::Size(kMapWidth, kMapHeight), 0, 0, cv::INTER_AREA);
  for (int y = 0; y < kMapHeight; ++y) {
    std::copy_n(small.ptr<float>(y), kMapWidth, &answer.map.at(0, y));
  }
  const vora::af::NormalizedRect box = SearchedFirstBox(answer.map, photo.width, photo.height);
  answer.box_x = (box.x0 + box.x1) / 2.0;
  answer.box_y = (box.y0 + box.y1) / 2.0;
  return answer;
}

// Scores of one method over a set of photographs.
struct Tally {
  vora::quality::Scores scores;
  int peaks_on_object = 0;
  int failed = 0;

  void Add(const vora::quality::FCurve& curve, bool box_on_object, bool peak_on_object) {
    scores.Add(curve, box_on_object);
    peaks_on_object += peak_on_object;
  }
};

struct Method {
  Method(const char* l, std::function<std::optional<Answer>(const Photograph&)> a)
      : label(l), answer(std::move(a)) {}

  const char* label;
  std::function<std::optional<Answer>(const Photograph&)> answer;
  Tally all, portraits;
  int replies_agreeing = 0, replies = 0;  // Replies whose box the search here finds too.
};

// The library's map and first box, and whether that box is the one that the box search here finds
// on the map.
std::function<std::optional<Answer>(const Photograph&)> Library(Road& road, Framing framing) {
  return [&road, framing](const Photograph& photo) {
    Frame frame = MakeFrame(photo, framing);
    std::optional<Answer> answer = road.Run(frame);
    if (answer) {
      const saliency_api::BoundingBox searched =
          vora::af::RectToBoundingBox(SearchedFirstBox(answer->map, frame.width, frame.height));
      const saliency_api::BoundingBox& replied = answer->reply_box;
      answer->reply_is_search_of_map = searched.x() == replied.x() && searched.y() == replied.y() &&
                                       searched.width() == replied.width() &&
                                       searched.height() == replied.height();
    }
    return answer;
  };
}

void Score(Method& method, const Photograph& photo) {
  const bool portrait = photo.height > photo.width;
  const std::optional<Answer> answer = method.answer(photo);
  if (!answer) {
    ++method.all.failed;
    method.portraits.failed += portrait;
    return;
  }
  const Plane map = vora::quality::Stretch(answer->map, photo.width, photo.height);
  const vora::quality::FCurve curve = vora::quality::FMeasureCurve(map, photo.mask);
  const bool box_hit = vora::quality::OnObject(photo.mask, answer->box_x, answer->box_y);
  const auto [peak_x, peak_y] = PeakCentre(answer->map);
  const bool peak_hit = vora::quality::OnObject(photo.mask, peak_x, peak_y);
  method.all.Add(curve, box_hit, peak_hit);
  if (portrait) method.portraits.Add(curve, box_hit, peak_hit);
  if (answer->reply_is_search_of_map) {
    ++method.replies;
    method.replies_agreeing += *answer->reply_is_search_of_map;
  }
}

void PrintTable(const std::vector<Method>& methods, Tally Method::*tally) {
  std::printf("%-46s %6s %14s %15s %12s %7s\n", "", "max F", "box on object", "peak on object",
              "photographs", "failed");
  for (const Method& method : methods) {
    const Tally& t = method.*tally;
    const int scored = t.scores.photographs();
    std::printf("%-46s %6.3f %13.1f%% %14.1f%% %12d %7d\n", method.label, t.scores.MaxF(),
                100 * t.scores.HitRate(), scored > 0 ? 100.0 * t.peaks_on_object / scored : 0.0,
                scored, t.failed);
  }
}

void KeepTwoCores() {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &chosen), ++kept;
  }
  sched_setaffinity(0, sizeof(chosen), &chosen);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: %s PHOTOS\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  if (!std::filesystem::is_directory(folder / "images") ||
      !std::filesystem::is_directory(folder / "masks")) {
    std::fprintf(stderr, "quality_bench: %s holds no images/ and masks/ folders\n", argv[1]);
    return 2;
  }
  int all = 0, unreadable = 0;
  const std::vector<std::string> names = HeldOutNames(folder, &all);
  if (names.empty()) {
    std::fprintf(stderr, "quality_bench: %s holds no held-out photograph with a mask\n", argv[1]);
    return 1;
  }
  KeepTwoCores();
  cv::setNumThreads(1);

  Road default_road(/*dsp=*/false, /*renew_for_each_shape=*/false);
  Road dsp_road(/*dsp=*/true, /*renew_for_each_shape=*/true);
  Road lasting_dsp_road(/*dsp=*/true, /*renew_for_each_shape=*/false);
  std::vector<Method> methods;
  methods.emplace_back("library, default road", Library(default_road, Framing::kOwnSize));
  methods.emplace_back("library, DSP road (by descriptor)", Library(dsp_road, Framing::kOwnSize));
  methods.emplace_back("library, DSP road, one runner for every shape",
                       Library(lasting_dsp_road, Framing::kOwnSize));
  methods.emplace_back("library, frames stretched to 256x192 first",
                       Library(default_road, Framing::kStretched));
  methods.emplace_back("library, video-range frames", Library(default_road, Framing::kVideoRange));
  Answer centre;
  centre.map = vora::quality::CentrePrior(kMapWidth, kMapHeight);
  methods.emplace_back("frame centre (Gaussian map, centre as box)",
                       [&](const Photograph&) { return std::optional<Answer>(centre); });
  cv::Ptr<cv::saliency::StaticSaliency> spectral_residual =
      cv::saliency::StaticSaliencySpectralResidual::create();
  cv::Ptr<cv::saliency::StaticSaliency> fine_grained =
      cv::saliency::StaticSaliencyFineGrained::create();
  methods.emplace_back("OpenCV spectral residual (box search)", [&](const Photograph& photo) {
    return OpenCvAnswer(*spectral_residual, photo);
  });
  methods.emplace_back("OpenCV fine-grained (box search)",
                       [&](const Photograph& photo) { return OpenCvAnswer(*fine_grained, photo); });

  for (const std::string& name : names) {
    const std::optional<Photograph> photo = Load(folder, name);
    if (!photo) {
      ++unreadable;
      continue;
    }
    for (Method& method : methods) Score(method, *photo);
  }

  std::printf("%zu held-out photographs of %d (%d unreadable)\n", names.size(), all, unreadable);
  PrintTable(methods, &Method::all);
  std::printf(
      "\nThe %d portrait photographs among them, squeezed the most by the stretch to 4:3:\n",
      methods.front().portraits.scores.photographs());
  PrintTable(methods, &Method::portraits);
  bool clean = unreadable == 0;
  for (const Method& method : methods) clean &= method.all.failed == 0;
  std::printf("\n");
  for (const Method& method : methods) {
    if (method.replies == 0) continue;
    std::printf("%s: the reply's first box is the box search's over the map written on %d of %d\n",
                method.label, method.replies_agreeing, method.replies);
  }
  return clean ? 0 : 1;
}
