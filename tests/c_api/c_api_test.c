/*
 * The built library as a host sees it: opened with dlopen, spoken to in hand-encoded messages.
 *
 * Usage: c_api_test LIBRARY CASE. Each case is a process of its own, so that thread counts and the
 * first load are its own; it prints what failed and exits 1, or exits 0.
 */
#define _GNU_SOURCE
#include "vora/af/saliency/c_api.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/c_api/wire.h"

// 256 * 192 = 49152 floats. The map has this size whatever the size of the frame.
enum { kMapWidth = 256, kMapHeight = 192, kMapSize = kMapWidth * kMapHeight };
// Map values are expected in 0 to 1, so an element that still holds 42 was not written.
static const float kUnwritten = 42.0f;

// Failed checks add up here, and main turns a count above 0 into exit code 1.
static int failures = 0;
// A failed check is reported and the case goes on. The do-while makes the macro a single
// statement, so it can follow an if without braces. The message arguments are evaluated only on
// failure.
#define EXPECT(condition, ...)                                                 \
  do {                                                                         \
    if (!(condition)) {                                                        \
      ++failures;                                                              \
      fprintf(stderr, "%s:%d: expected %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                            \
      fputc('\n', stderr);                                                     \
    }                                                                          \
  } while (0)

/* ---- The library ---- */

typedef struct Library {
  // The handle from dlopen; the function pointers below are good until it is closed.
  void* handle;
  SaliencyHandle (*initialize)(SaliencyOptions);
  // Gives true on failure, the reverse of this file's own Run.
  bool (*run)(SaliencyHandle, const void*, int, SaliencyBuffer*);
  void (*destroy)(SaliencyHandle);
} Library;

// Set by main before a case starts; Open and the export check read it.
static const char* library_path;

// RTLD_NOW resolves the library's function references at load, so a missing one shows here and not
// in the middle of a case. A failure exits at once, because no case can go on without the
// functions.
static Library Open(void) {
  Library library = {dlopen(library_path, RTLD_NOW | RTLD_LOCAL), NULL, NULL, NULL};
  if (library.handle == NULL) {
    fprintf(stderr, "dlopen %s: %s\n", library_path, dlerror());
    exit(1);
  }
  *(void**)&library.initialize = dlvsym(library.handle, "InitializeSaliency", "VERS_1.0");
  *(void**)&library.run = dlvsym(library.handle, "RunSaliency", "VERS_1.0");
  *(void**)&library.destroy = dlvsym(library.handle, "DestroySaliency", "VERS_1.0");
  // dlvsym finds a name only under the version asked for, so a function exported without VERS_1.0
  // ends here too.
  if (!library.initialize || !library.run || !library.destroy) {
    fprintf(stderr, "The library lacks a function under VERS_1.0.\n");
    exit(1);
  }
  return library;
}

// Linux lists one directory for each thread of the process, the caller's included. Entries that
// start with a dot are "." and "..", not threads.
static int ThreadCount(void) {
  DIR* tasks = opendir("/proc/self/task");
  int count = 0;
  for (struct dirent* entry; (entry = readdir(tasks)) != NULL;) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

/* A thread that has been joined may stay listed for a moment, for longer under emulation: the count
 * once it has fallen to `want`, or after two seconds. */
static int ThreadCountSettling(int want) {
  int count = ThreadCount();
  // 200 waits of 10000 microseconds make the two seconds. A count at or below `want` is returned
  // without waiting.
  for (int waits = 0; count > want && waits < 200; ++waits) {
    usleep(10000);
    count = ThreadCount();
  }
  return count;
}

/* ---- Frames ---- */

typedef struct Disc {
  float x, y,
      radius; /* Centre in fractions of the frame; radius in fractions of its shorter side. */
} Disc;

// Owns both allocations, which FreeFrame releases. `bytes` holds a full-size luma plane and then
// rows of interleaved chroma pairs at half size; `map` is where the library writes its result.
typedef struct Frame {
  int width, height;
  uint8_t* bytes;
  float* map;
} Frame;

/* A textured, neutral ground with bright, coloured discs on it. */
static Frame DrawFrame(int width, int height, const Disc* discs, int disc_count) {
  // Half as many chroma bytes follow the luma: 128 x 96 takes 12288 + 6144 = 18432 bytes. The map
  // takes 4 bytes for each float.
  Frame frame = {width, height, malloc((size_t)width * height * 3 / 2), malloc(kMapSize * 4)};
  const float shorter = (float)(width < height ? width : height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      bool inside = false;
      for (int i = 0; i < disc_count; ++i) {
        // Distances are in pixels and the radius scales with the shorter side, so a disc stays
        // round in any frame: radius 0.12 in 512 x 384 is about 46 pixels.
        const float dx = x - discs[i].x * width, dy = y - discs[i].y * height;
        const float r = discs[i].radius * shorter;
        inside |= dx * dx + dy * dy <= r * r;
      }
      // A slow ramp plus a fine pattern of 0 to 16. At the far corner of 128 x 96 the ramp adds
      // 317 * 256 / 128 / 16 = 39, so the ground stays at or below 151 there, well under a disc's
      // 200.
      const int ground = 96 + (x + 2 * y) * 256 / width / 16 + (x * 7 + y * 13) % 17;
      frame.bytes[y * width + x] = (uint8_t)(inside ? 200 : ground);
      // Four pixels share one chroma pair, and the last one drawn decides it: (2, 4), (3, 4), (2,
      // 5) and (3, 5) all land on the pair at column 2 of chroma row 2, and (3, 5) stays.
      uint8_t* chroma = frame.bytes + width * height + (y / 2) * width + (x / 2) * 2;
      chroma[0] = (uint8_t)(inside ? 100 : 126 + (x + y) % 5);
      chroma[1] = (uint8_t)(inside ? 165 : 129 - (x * y) % 4);
    }
  }
  for (int i = 0; i < kMapSize; ++i) frame.map[i] = kUnwritten;
  return frame;
}

static void FreeFrame(Frame* frame) {
  free(frame->bytes);
  free(frame->map);
}

// The request carries the two buffers as plain addresses, so the frame must outlive the run, and
// the map appears in frame->map rather than in the reply. Zeroing first leaves the search and
// region fields unset, for a case to fill in.
static Request RequestFor(const Frame* frame) {
  Request request;
  memset(&request, 0, sizeof(request));
  request.image_width = frame->width;
  request.image_height = frame->height;
  request.yuv_size = frame->width * frame->height * 3 / 2;
  request.yuv_address = (uintptr_t)frame->bytes;
  request.has_map = true;
  request.map_width = kMapWidth;
  request.map_height = kMapHeight;
  request.has_map_address = true;
  request.map_address = (uintptr_t)frame->map;
  return request;
}

/* Runs one request; false when the library reports failure. The reply is decoded or the case
 * fails. */
static bool Run(const Library* library, SaliencyHandle runner, const Request* request,
                Reply* reply) {
  uint8_t bytes[2048];
  const size_t size = EncodeRequest(request, bytes, sizeof(bytes));
  // An encoded size of 0 is taken as a request that did not fit, except for a frame of width 0.
  // The process ends, as the case would otherwise test a different request.
  if (size == 0 && request->image_width != 0) {
    fprintf(stderr, "request too large to encode\n");
    exit(1);
  }
  SaliencyBuffer output = {NULL, 0};
  const bool failed = library->run(runner, bytes, (int)size, &output);
  // Cleared on both paths, so after a failure the caller reads a count of 0 and not leftovers.
  memset(reply, 0, sizeof(*reply));
  if (failed) {
    // The record went in as {NULL, 0} and must come back so when the run fails.
    EXPECT(output.data == NULL && output.size == 0, "a failure left a reply of %d bytes",
           output.size);
  } else {
    EXPECT(DecodeReply(output.data, (size_t)output.size, reply), "reply of %d bytes undecodable",
           output.size);
  }
  // The reply was allocated by the library and is the caller's to free; after a failure this frees
  // NULL, which does nothing.
  free(output.data);
  return !failed;
}

// The right and bottom edges are outside: {0, 0, 1, 1} holds (0.5, 0.5) but not (1, 0.5). A NaN in
// the box makes the answer false.
static bool Holds(const Box* box, float x, float y) {
  return x >= box->x && x < box->x + box->width && y >= box->y && y < box->y + box->height;
}

/* ---- Cases ---- */

/* Exactly the three functions are exported, each under VERS_1.0, and nothing else. */
static void ExportsThreeSymbols(void) {
  // The file itself is read, not the loaded library, because dlsym can confirm a known name but
  // cannot list the unexpected ones.
  const int fd = open(library_path, O_RDONLY);
  struct stat status;
  fstat(fd, &status);
  const uint8_t* image = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  const Elf64_Ehdr* header = (const Elf64_Ehdr*)image;
  const Elf64_Shdr* sections = (const Elf64_Shdr*)(image + header->e_shoff);
  const Elf64_Shdr *symbols = NULL, *versions = NULL, *definitions = NULL;
  for (int i = 0; i < header->e_shnum; ++i) {
    // The version table runs parallel to the dynamic symbols, one entry for each, and gives an
    // index into the version definitions.
    if (sections[i].sh_type == SHT_DYNSYM) symbols = &sections[i];
    if (sections[i].sh_type == SHT_GNU_versym) versions = &sections[i];
    if (sections[i].sh_type == SHT_GNU_verdef) definitions = &sections[i];
  }
  if (symbols == NULL || versions == NULL || definitions == NULL) {
    EXPECT(false, "no dynamic symbols with versions");
    return;
  }
  // For a symbol table, sh_link is the index of the section that holds its names; the version
  // definitions below use theirs in the same way.
  const char* names = (const char*)(image + sections[symbols->sh_link].sh_offset);
  const Elf64_Sym* symbol = (const Elf64_Sym*)(image + symbols->sh_offset);
  const Elf64_Half* version = (const Elf64_Half*)(image + versions->sh_offset);
  const char* version_names = (const char*)(image + sections[definitions->sh_link].sh_offset);

  int exported = 0;
  const size_t count = symbols->sh_size / sizeof(Elf64_Sym);
  // Entry 0 of an ELF symbol table is reserved and names nothing.
  for (size_t i = 1; i < count; ++i) {
    // Undefined symbols are what the library imports, and local ones cannot be linked against, so
    // neither counts as an export.
    if (symbol[i].st_shndx == SHN_UNDEF || ELF64_ST_BIND(symbol[i].st_info) == STB_LOCAL) continue;
    const char* name = names + symbol[i].st_name;
    // The linker adds an absolute symbol for the version node itself, which is no function.
    if (symbol[i].st_shndx == SHN_ABS && strcmp(name, "VERS_1.0") == 0) continue;
    /* The name of the version definition that this symbol carries. */
    const char* node = "";
    const uint8_t* at = image + definitions->sh_offset;
    for (;;) {
      // The definitions form a chain: vd_next is the distance in bytes to the next, and 0 ends it.
      // If no index matches, `node` stays empty and the check below fails.
      const Elf64_Verdef* definition = (const Elf64_Verdef*)at;
      // The low 15 bits are the version index; the top bit only marks the symbol as hidden.
      if (definition->vd_ndx == (version[i] & 0x7fff)) {
        // The first auxiliary entry carries the definition's own name; later ones would name its
        // parents.
        node = version_names + ((const Elf64_Verdaux*)(at + definition->vd_aux))->vda_name;
        break;
      }
      if (definition->vd_next == 0) break;
      at += definition->vd_next;
    }
    const bool known = strcmp(name, "InitializeSaliency") == 0 ||
                       strcmp(name, "RunSaliency") == 0 || strcmp(name, "DestroySaliency") == 0;
    EXPECT(known && strcmp(node, "VERS_1.0") == 0, "exported %s@%s", name, node);
    ++exported;
  }
  // The loop catches a stranger; this count also catches one of the three gone missing.
  EXPECT(exported == 3, "%d symbols exported", exported);
  munmap((void*)image, (size_t)status.st_size);
  close(fd);
}

/* Loading starts nothing; a host may load, run, destroy and unload again and again. */
static void LoadsQuietlyAndAgain(void) {
  // Taken before the library is opened, so that a thread started by the load itself shows as a
  // difference.
  const int threads = ThreadCount();
  int threads_after_first = -1;
  for (int round = 0; round < 3; ++round) {
    Library library = Open();
    if (round == 0) EXPECT(ThreadCount() == threads, "%d threads after loading", ThreadCount());
    const SaliencyOptions options = {false, 0};
    SaliencyHandle runner = library.initialize(options);
    EXPECT(runner != NULL, "no runner");
    const Disc disc = {0.5f, 0.5f, 0.2f};
    Frame frame = DrawFrame(128, 96, &disc, 1);
    const Request request = RequestFor(&frame);
    Reply reply;
    // A request without regions gets exactly two detections.
    EXPECT(Run(&library, runner, &request, &reply) && reply.count == 2, "round %d", round);
    library.destroy(runner);
    FreeFrame(&frame);
    dlclose(library.handle);
    /* Only a process-wide pool of the image code may remain, started by the first frame. */
    if (round == 0) threads_after_first = ThreadCountSettling(threads);
    // The first round sets the mark for the later ones: if it ends with 5 threads, rounds 1 and 2
    // must come back to 5, so a thread left behind by each round would be caught.
    const int count = ThreadCountSettling(threads_after_first);
    EXPECT(count == threads_after_first, "%d threads after round %d", count, round);
  }
}

typedef struct Size {
  int width, height;
} Size;
// The first two have the map's 4:3 shape, 1920 x 1080 is wider, and 480 x 640 is upright, so a
// mix-up of width and height in scaling the boxes would show.
static const Size kSizes[] = {{128, 96}, {512, 384}, {1920, 1080}, {480, 640}};

/* The first box follows an object, and two objects get a box each. */
static void BoxesFollowObjects(void) {
  Library library = Open();
  SaliencyHandle runner = library.initialize((SaliencyOptions){false, 0});
  for (size_t s = 0; s < sizeof(kSizes) / sizeof(kSizes[0]); ++s) {
    const Size size = kSizes[s];
    const Disc places[] = {{0.3f, 0.4f, 0.12f}, {0.7f, 0.6f, 0.12f}};
    for (int p = 0; p < 2; ++p) {
      Frame frame = DrawFrame(size.width, size.height, &places[p], 1);
      const Request request = RequestFor(&frame);
      Reply reply;
      EXPECT(Run(&library, runner, &request, &reply), "%dx%d", size.width, size.height);
      // A failed run leaves the reply zeroed, so the count test fails first and the box is not
      // judged.
      EXPECT(reply.count == 2 && Holds(&reply.detections[0].box, places[p].x, places[p].y),
             "%dx%d: the first box {%g %g %g %g} misses the object at (%g, %g)", size.width,
             size.height, reply.detections[0].box.x, reply.detections[0].box.y,
             reply.detections[0].box.width, reply.detections[0].box.height, places[p].x,
             places[p].y);
      FreeFrame(&frame);
    }
    const Disc pair[] = {{0.25f, 0.3f, 0.12f}, {0.75f, 0.7f, 0.12f}};
    Frame frame = DrawFrame(size.width, size.height, pair, 2);
    const Request request = RequestFor(&frame);
    Reply reply;
    EXPECT(Run(&library, runner, &request, &reply) && reply.count == 2, "%dx%d", size.width,
           size.height);
    const Box* a = &reply.detections[0].box;
    const Box* b = &reply.detections[1].box;
    // The order of the two boxes is not fixed, so either pairing passes.
    const bool each = (Holds(a, pair[0].x, pair[0].y) && Holds(b, pair[1].x, pair[1].y)) ||
                      (Holds(a, pair[1].x, pair[1].y) && Holds(b, pair[0].x, pair[0].y));
    EXPECT(each, "%dx%d: boxes {%g %g %g %g} and {%g %g %g %g} do not hold one object each",
           size.width, size.height, a->x, a->y, a->width, a->height, b->x, b->y, b->width,
           b->height);
    FreeFrame(&frame);
  }
  library.destroy(runner);
}

// One way to damage a request that is otherwise good; `spoil` runs after RequestFor has filled it
// in.
typedef struct Hostile {
  const char* name;
  void (*spoil)(Request*);
} Hostile;

// The stride keeps the 0 that RequestFor's memset gave it.
static void NoStride(Request* r) {
  r->has_search = true, r->ratio_count = 1, r->ratios[0] = 1, r->scale_count = 1,
  r->scales[0] = 400;
}
// NoStride goes first to set up the search; the stride is then overwritten with the lowest 32-bit
// value, whose negation does not fit an int.
static void NegativeStride(Request* r) { NoStride(r), r->stride = INT32_MIN; }
static void WildScales(Request* r) {
  r->has_search = true, r->stride = 1, r->expansion = NAN;
  // Values that have no sound conversion to int: NaN, the infinities, and 1e30 and 3e9, which lie
  // past 2147483647. The rest are negative, zero or almost zero.
  const float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1.0f, 0.0f, 3e9f, 1e-30f};
  r->ratio_count = r->scale_count = 8;
  memcpy(r->ratios, values, sizeof(values));
  memcpy(r->scales, values, sizeof(values));
}
static void HugeExpansion(Request* r) {
  r->has_search = true, r->stride = 7, r->ratio_count = r->scale_count = 1, r->ratios[0] = 1,
  r->scales[0] = 100, r->expansion = -1e30f;
}
// Regions that are not numbers, infinite, outside the frame, empty or turned inside out. Each
// still has to get its own detection, so the reply is expected to hold 2 + 8 = 10.
static void WildRegions(Request* r) {
  const Box boxes[] = {{NAN, 0, 1, 1, 0},
                       {-5, -5, 20, 20, 0},
                       {0.9f, 0.9f, 1e30f, 1e30f, 0},
                       {INFINITY, 0, -INFINITY, 1, 0},
                       {0.5f, 0.5f, -0.5f, -0.5f, 0},
                       {0, 0, 0, 1, 0},
                       {2, 2, 1, 1, 9},
                       {-1e30f, 0, 3e9f, 1, -1}};
  r->roi_count = 8;
  memcpy(r->rois, boxes, sizeof(boxes));
}
// -2 * -2 * 3 / 2 = 6, so the size agrees with the sides, and only a test of the sides themselves
// can refuse this.
static void NegativeFrame(Request* r) { r->image_width = r->image_height = -2, r->yuv_size = 6; }
// 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then agree with the size of 0.
static void HugeFrame(Request* r) { r->image_width = r->image_height = 65536, r->yuv_size = 0; }
// The pixel count is 2147483646 * 2 = 4294967292, past the signed 32-bit range, where it would
// wrap to -4.
static void WideFrame(Request* r) {
  r->image_width = INT32_MAX - 1, r->image_height = 2, r->yuv_size = -3;
}
// Sides and size agree here as well, as zero pixels need zero bytes.
static void EmptyFrame(Request* r) { r->image_width = r->image_height = r->yuv_size = 0; }
static void NoMapAddress(Request* r) { r->has_map_address = false; }
// 192 * 256 gives the same 49152 elements, so a test of the total alone would let this pass.
static void MapTurned(Request* r) { r->map_width = kMapHeight, r->map_height = kMapWidth; }
static void NegativeMap(Request* r) { r->map_width = -kMapWidth; }

/* Requests that no host should send end in a clear error or a sound reply. */
static void SurvivesHostileRequests(void) {
  Library library = Open();
  SaliencyHandle runner = library.initialize((SaliencyOptions){false, 0});
  const Hostile cases[] = {
      {"zero stride", NoStride},     {"stride INT32_MIN", NegativeStride},
      {"wild scales", WildScales},   {"huge expansion", HugeExpansion},
      {"wild regions", WildRegions}, {"negative frame", NegativeFrame},
      {"huge frame", HugeFrame},     {"wide frame", WideFrame},
      {"empty frame", EmptyFrame},   {"map without address", NoMapAddress},
      {"map turned", MapTurned},     {"negative map", NegativeMap},
  };
  const Disc disc = {0.5f, 0.5f, 0.2f};
  Frame frame = DrawFrame(64, 48, &disc, 1);
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    // Filled again for each case, since one that succeeded has written over the marker.
    for (int k = 0; k < kMapSize; ++k) frame.map[k] = kUnwritten;
    Request request = RequestFor(&frame);
    cases[i].spoil(&request);
    Reply reply;
    if (Run(&library, runner, &request, &reply)) {
      EXPECT(reply.count == 2 + request.roi_count, "%s: %d detections", cases[i].name, reply.count);
      for (int k = 0; k < kMapSize; ++k) {
        // Written as a negated range so that NaN, for which both comparisons are false, counts as
        // a failure. The first bad element is reported and the rest are skipped.
        if (!(frame.map[k] >= 0.0f && frame.map[k] <= 1.0f)) {
          EXPECT(false, "%s: map[%d] = %g", cases[i].name, k, frame.map[k]);
          break;
        }
      }
      /* Means come from a single-precision summed-area table, so they stray by its rounding. */
      for (int d = 0; d < reply.count; ++d) {
        const float score = reply.detections[d].score;
        // A score of exactly -1 is accepted beside the range, and NaN fails both tests.
        EXPECT(score == -1.0f || (score >= -1e-3f && score <= 1.001f), "%s: score %g",
               cases[i].name, score);
      }
    } else {
      // A refusal must come before the first write to the map, so each element still has to hold
      // the marker.
      bool untouched = true;
      for (int k = 0; k < kMapSize; ++k) untouched &= frame.map[k] == kUnwritten;
      EXPECT(untouched, "%s: a refused frame wrote the map", cases[i].name);
    }
  }
  /* A zero stride tries no candidate: both boxes are the whole map with score 0. */
  {
    Request request = RequestFor(&frame);
    NoStride(&request);
    Reply reply;
    EXPECT(Run(&library, runner, &request, &reply) && reply.count == 2, "zero stride");
    for (int d = 0; d < 2; ++d) {
      const Detection* detection = &reply.detections[d];
      EXPECT(detection->box.x == 0 && detection->box.y == 0 && detection->box.width == 1 &&
                 detection->box.height == 1 && detection->score == 0,
             "zero stride: box %d", d);
    }
  }
  /* Bytes that are no request. */
  const struct {
    const char* name;
    uint8_t bytes[12];
    // Shorter entries are padded with zeros up to 12 bytes, so this length is what ends the
    // message where it should break off.
    int size;
  } broken[] = {
      {"length past the end", {0x32, 0x10, 0x08}, 3},
      {"end group", {0x0c}, 1},
      {"field 0", {0x00, 0x01}, 2},
      {"huge length", {0x3a, 0xff, 0xff, 0xff, 0xff, 0x0f}, 6},
      {"endless varint",
       {0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01},
       12},
      {"cut fixed64", {0x21, 0x01, 0x02}, 3},
  };
  for (size_t i = 0; i < sizeof(broken) / sizeof(broken[0]); ++i) {
    // Filled with a pointer and a size that the library would not produce, so any write to the
    // record shows. The pointer is borrowed and must not be freed.
    SaliencyBuffer output = {&frame, 77};
    // True is the expected answer here, as it reports failure.
    EXPECT(library.run(runner, broken[i].bytes, broken[i].size, &output), "%s", broken[i].name);
    EXPECT(output.data == &frame && output.size == 77, "%s: the record changed", broken[i].name);
  }
  SaliencyBuffer output = {&frame, 77};
  // Each of these four calls has one argument wrong that the library must test before it uses it.
  EXPECT(library.run(runner, frame.bytes, -1, &output), "negative size");
  EXPECT(library.run(runner, NULL, 5, &output), "null input");
  EXPECT(library.run(runner, frame.bytes, 0, NULL), "null output");
  EXPECT(library.run(NULL, frame.bytes, 0, &output), "null runner");
  EXPECT(output.data == &frame && output.size == 77, "the record changed");
  // Destroying NULL must do nothing; there is no result to check, so a crash is what would fail
  // the case.
  library.destroy(NULL);
  FreeFrame(&frame);
  library.destroy(runner);
}

enum { kThreads = 4, kRounds = 3 };

// What one thread works with. The library and runner are shared; the frame, the reference reply
// and the count belong to that thread alone until it is joined.
typedef struct Worker {
  const Library* library;
  SaliencyHandle runner;
  Frame frame;
  Reply alone;
  int mismatches;
} Worker;

static void* Work(void* argument) {
  Worker* worker = argument;
  for (int round = 0; round < kRounds; ++round) {
    const Request request = RequestFor(&worker->frame);
    Reply reply;
    if (!Run(worker->library, worker->runner, &request, &reply) ||
        // Bitwise equality is the point, and DecodeReply zeroes every byte that it does not fill.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        memcmp(&reply, &worker->alone, sizeof(reply)) != 0) {
      // Counted in the thread's own record and judged by the main thread after the join.
      ++worker->mismatches;
    }
  }
  return NULL;
}

/* Standard error, sent to a temporary file while a test looks at what the library logs. */
typedef struct LogCapture {
  // The name template is 22 characters and a NUL. It has to be a writable array, because mkstemp
  // puts the real name in place of the X's.
  char path[32];
  int file;
  int saved;
} LogCapture;

static LogCapture CaptureLog(void) {
  LogCapture capture = {"/tmp/c_api_test_XXXXXX", -1, -1};
  capture.file = mkstemp(capture.path);
  capture.saved = dup(2);
  // Redirecting the descriptor, not the stdio stream, also catches code that writes to descriptor
  // 2 directly. This file's own messages land in the file too until EndCapture.
  dup2(capture.file, 2);
  return capture;
}

/* Restores standard error and reads what was logged into `text`, ending it with a NUL; gives its
 * length. */
static ssize_t EndCapture(LogCapture* capture, char* text, size_t size) {
  // Text still buffered must go to the file, so the flush comes before descriptor 2 is switched
  // back.
  fflush(stderr);
  dup2(capture->saved, 2);
  close(capture->saved);
  // The writes moved an offset that `file` shares with its duplicate, so reading has to name
  // offset 0. One byte is kept free for the NUL.
  const ssize_t length = pread(capture->file, text, size - 1, 0);
  // An empty log or a failed read, which gives -1, both leave an empty string.
  text[length > 0 ? length : 0] = '\0';
  close(capture->file);
  unlink(capture->path);
  return length;
}

/* Threads that share a handle get what each would get alone. */
static void SharesAHandleBetweenThreads(void) {
  Library library = Open();
  SaliencyHandle runner = library.initialize((SaliencyOptions){false, 0});
  Worker workers[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    // Discs at 0.2, 0.4, 0.6 and 0.8 in frames 160 to 256 pixels wide: each thread expects a
    // different answer, so replies that get mixed up do not match.
    const Disc disc = {0.2f + 0.2f * i, 0.5f, 0.15f};
    workers[i] = (Worker){&library, runner, DrawFrame(160 + 32 * i, 120, &disc, 1), {0}, 0};
    const Request request = RequestFor(&workers[i].frame);
    // The reference is made before any thread starts, with nothing else using the handle.
    EXPECT(Run(&library, runner, &request, &workers[i].alone), "thread %d alone", i);
  }
  pthread_t threads[kThreads];
  for (int i = 0; i < kThreads; ++i) pthread_create(&threads[i], NULL, Work, &workers[i]);
  for (int i = 0; i < kThreads; ++i) {
    // After the join the thread no longer touches its record, so the count can be read and the
    // frame freed.
    pthread_join(threads[i], NULL);
    EXPECT(workers[i].mismatches == 0, "thread %d: %d replies differ", i, workers[i].mismatches);
    FreeFrame(&workers[i].frame);
  }
  library.destroy(runner);
}

/* Without an accelerator runtime every frame fails, and the log says why. */
static void FailsClearlyWithoutAnAccelerator(void) {
  // The capture starts before the library is opened, so that messages from loading are kept as
  // well.
  LogCapture capture = CaptureLog();
  Library library = Open();
  SaliencyHandle runner = library.initialize((SaliencyOptions){false, 0});
  const Disc disc = {0.5f, 0.5f, 0.2f};
  Frame frame = DrawFrame(128, 96, &disc, 1);
  const Request request = RequestFor(&frame);
  Reply reply;
  const bool first = Run(&library, runner, &request, &reply);
  // A second frame must fail like the first: a set-up that failed once must not pass for a
  // finished one.
  const bool second = Run(&library, runner, &request, &reply);
  library.destroy(runner);
  char text[1 << 16] = {0};
  // The checks come after the capture has ended, so that their own messages reach the real
  // standard error. A log longer than 65535 bytes is cut there.
  const ssize_t length = EndCapture(&capture, text, sizeof(text));
  EXPECT(!first && !second, "a frame ran");
  EXPECT(length > 0 && strstr(text, "Fail to initialize the inference engine.") != NULL &&
             strstr(text, "Error processing saliency.") != NULL,
         "the log does not say why:\n%s", text);
  // A frame that failed must leave the map as it was.
  bool untouched = true;
  for (int k = 0; k < kMapSize; ++k) untouched &= frame.map[k] == kUnwritten;
  EXPECT(untouched, "the map was written");
  FreeFrame(&frame);
}

/* Without the DSP runtime, a runner asked for the DSP is the default one, which serves the frame.
 */
static void FallsBackWithoutTheDsp(void) {
  LogCapture capture = CaptureLog();
  Library library = Open();
  // The first option asks for the DSP; the other cases pass false.
  SaliencyHandle runner = library.initialize((SaliencyOptions){true, 3});
  const Disc disc = {0.3f, 0.6f, 0.15f};
  Frame frame = DrawFrame(512, 384, &disc, 1);
  const Request request = RequestFor(&frame);
  Reply reply;
  // The reply is filled only if Run was called, so the check below tests `served` before it reads
  // the count or a box.
  const bool served = runner != NULL && Run(&library, runner, &request, &reply);
  if (runner != NULL) library.destroy(runner);
  char text[1 << 16] = {0};
  const ssize_t length = EndCapture(&capture, text, sizeof(text));
  EXPECT(served && reply.count == 2 && Holds(&reply.detections[0].box, disc.x, disc.y),
         "the default runner did not serve the frame");
  // Serving the frame is not enough: the log also has to tell that the DSP was given up, or the
  // fallback would go unnoticed.
  EXPECT(length > 0 && strstr(text, "Failed to create SaliencyRunnerDsp.") != NULL,
         "the log does not say that the DSP runner was given up:\n%s", text);
  FreeFrame(&frame);
}

// Runs the one case named on the command line. Exit code 0 means that its checks held, 1 that one
// failed or the library could not be used, and 2 that the arguments were wrong or the case is
// unknown.
int main(int argc, char** argv) {
  const struct {
    const char* name;
    void (*run)(void);
  } cases[] = {
      {"exports", ExportsThreeSymbols},
      {"load", LoadsQuietlyAndAgain},
      {"objects", BoxesFollowObjects},
      {"hostile", SurvivesHostileRequests},
      {"threads", SharesAHandleBetweenThreads},
      {"no_accelerator", FailsClearlyWithoutAnAccelerator},
      {"no_dsp", FallsBackWithoutTheDsp},
  };
  if (argc != 3) {
    fprintf(stderr, "Usage: %s LIBRARY CASE\n", argv[0]);
    return 2;
  }
  library_path = argv[1];
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    if (strcmp(argv[2], cases[i].name) == 0) {
      cases[i].run();
      return failures == 0 ? 0 : 1;
    }
  }
  fprintf(stderr, "No case %s.\n", argv[2]);
  return 2;
}
