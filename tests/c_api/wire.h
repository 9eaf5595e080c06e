/* saliency_api messages encoded and decoded by hand, as a host without a Protocol Buffers library
 * would: the request's fields that the tests set, and the whole reply. */
#ifndef TESTS_C_API_WIRE_H_
#define TESTS_C_API_WIRE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum { kMaxBoxes = 16, kMaxValues = 8 };

typedef struct Box {
  float x, y, width, height;
  int64_t source;
} Box;

typedef struct Request {
  int32_t image_width, image_height, yuv_size;
  uint64_t yuv_address;
  bool has_map;
  int32_t map_width, map_height;
  bool has_map_address;
  uint64_t map_address;
  int roi_count;
  Box rois[kMaxBoxes];
  bool has_search;
  int32_t stride;
  int ratio_count, scale_count;
  float ratios[kMaxValues], scales[kMaxValues];
  float expansion;
} Request;

typedef struct Detection {
  Box box;
  float score;
} Detection;

typedef struct Reply {
  int count;
  Detection detections[kMaxBoxes];
} Reply;

/* The request's bytes; the size, or 0 when `capacity` is too small. */
size_t EncodeRequest(const Request* request, uint8_t* out, size_t capacity);

/* False when the bytes are not a well-formed reply of at most kMaxBoxes detections. */
bool DecodeReply(const uint8_t* data, size_t size, Reply* reply);

#endif /* TESTS_C_API_WIRE_H_ */
