/*
 * Encodes a request to Protocol Buffers wire format and decodes a reply from it, using only
 * caller-supplied memory and the stack. On the way out, a Writer collects bytes and remembers
 * overflow, so the Put and Encode functions need no error returns and EncodeRequest tests the flag
 * once at the end. On the way in, a Reader moves forward through a byte range, and each failure
 * returns false up to DecodeReply. Nested messages get a Writer or Reader of their own, which
 * confines them to their own bytes.
 */
#include "tests/c_api/wire.h"

#include <string.h>

/* `size` never exceeds `capacity`, and `overflow` stays set once raised, so later writes cannot
   hide a lost byte. */
typedef struct Writer {
  uint8_t* data;
  size_t size, capacity;
  bool overflow;
} Writer;

static void PutByte(Writer* w, uint8_t byte) {
  if (w->size == w->capacity) {
    w->overflow = true;
    return;
  }
  w->data[w->size++] = byte;
}

/* Seven bits go out per byte, lowest group first, with the top bit set on all but the last: 300
   becomes 0xAC 0x02. */
static void PutVarint(Writer* w, uint64_t value) {
  while (value >= 0x80) {
    PutByte(w, (uint8_t)(value | 0x80));
    value >>= 7;
  }
  PutByte(w, (uint8_t)value);
}

/* The low three bits hold the wire type, so field 6 with type 2 gives 50, or 0x32. */
static void PutTag(Writer* w, int field, int wire_type) {
  PutVarint(w, (uint64_t)(field << 3 | wire_type));
}

/* Zero is left out, since a reader takes an absent field as zero. */
static void PutInt32(Writer* w, int field, int32_t value) {
  if (value == 0) return;
  PutTag(w, field, 0);
  PutVarint(w, (uint64_t)(int64_t)value); /* Negative values take ten bytes. */
}

static void PutFloatBits(Writer* w, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  for (int i = 0; i < 4; ++i) PutByte(w, (uint8_t)(bits >> (8 * i)));
}

/* Testing the bits rather than the value omits only positive zero; -0.0f has its sign bit set and
   is still written. */
static void PutFloat(Writer* w, int field, float value) {
  uint32_t bits;
  memcpy(&bits, &value, 4);
  if (bits == 0) return;
  PutTag(w, field, 5);
  PutFloatBits(w, value);
}

/* Zero is written too, so callers decide whether the field is present. */
static void PutFixed64(Writer* w, int field, uint64_t value) {
  PutTag(w, field, 1);
  for (int i = 0; i < 8; ++i) PutByte(w, (uint8_t)(value >> (8 * i)));
}

/* A nested message: encoded into scratch space first, for its length. */
typedef void (*EncodeFunction)(Writer* w, const void* message);
static void PutMessage(Writer* w, int field, EncodeFunction encode, const void* message) {
  uint8_t scratch[1024];
  Writer inner = {scratch, 0, sizeof(scratch), false};
  encode(&inner, message);
  PutTag(w, field, 2);
  PutVarint(w, inner.size);
  for (size_t i = 0; i < inner.size; ++i) PutByte(w, scratch[i]);
  /* Without this, a message cut short in scratch would pass as complete, because its length prefix
     matches the truncated bytes. */
  w->overflow |= inner.overflow;
}

static void EncodeBox(Writer* w, const void* message) {
  const Box* box = message;
  PutFloat(w, 1, box->x);
  PutFloat(w, 2, box->y);
  PutFloat(w, 3, box->width);
  PutFloat(w, 4, box->height);
  if (box->source != 0) {
    PutTag(w, 5, 0);
    PutVarint(w, (uint64_t)box->source);
  }
}

static void EncodeMap(Writer* w, const void* message) {
  const Request* request = message;
  PutInt32(w, 1, request->map_width);
  PutInt32(w, 2, request->map_height);
  if (request->has_map_address) PutFixed64(w, 3, request->map_address);
}

static void PutPackedFloats(Writer* w, int field, const float* values, int count) {
  if (count == 0) return;
  PutTag(w, field, 2);
  /* The packed length counts bytes, not elements: three floats give 12. */
  PutVarint(w, (uint64_t)count * 4);
  for (int i = 0; i < count; ++i) PutFloatBits(w, values[i]);
}

static void EncodeSearch(Writer* w, const void* message) {
  const Request* request = message;
  PutInt32(w, 1, request->stride);
  PutPackedFloats(w, 2, request->ratios, request->ratio_count);
  PutPackedFloats(w, 3, request->scales, request->scale_count);
  PutFloat(w, 4, request->expansion);
}

size_t EncodeRequest(const Request* request, uint8_t* out, size_t capacity) {
  Writer w = {out, 0, capacity, false};
  PutInt32(&w, 1, request->image_width);
  PutInt32(&w, 2, request->image_height);
  PutInt32(&w, 3, request->yuv_size);
  if (request->yuv_address != 0) PutFixed64(&w, 4, request->yuv_address);
  if (request->has_map) PutMessage(&w, 6, EncodeMap, request);
  /* Each region gets its own tag, even an all-zero one, which goes out with length 0 and so keeps
     its place in the list. */
  for (int i = 0; i < request->roi_count; ++i) PutMessage(&w, 7, EncodeBox, &request->rois[i]);
  if (request->has_search) PutMessage(&w, 9, EncodeSearch, request);
  return w.overflow ? 0 : w.size;
}

/* `at` never passes `size`, so `size - at` is the number of bytes left and cannot wrap. */
typedef struct Reader {
  const uint8_t* data;
  size_t size, at;
} Reader;

static bool GetVarint(Reader* r, uint64_t* value) {
  *value = 0;
  /* Shifts run from 0 to 63, so a tenth byte that still has its top bit set ends in failure. */
  for (int shift = 0; shift < 64; shift += 7) {
    if (r->at == r->size) return false;
    const uint8_t byte = r->data[r->at++];
    *value |= (uint64_t)(byte & 0x7f) << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

static bool GetFloat(Reader* r, float* value) {
  if (r->size - r->at < 4) return false;
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= (uint32_t)r->data[r->at++] << (8 * i);
  memcpy(value, &bits, 4);
  return true;
}

/* The bytes of a length-delimited field, as a reader of their own. */
static bool GetNested(Reader* r, Reader* nested) {
  uint64_t length;
  /* The length is compared with the bytes left before it is narrowed or added, so a huge value
     cannot wrap `at`. */
  if (!GetVarint(r, &length) || length > r->size - r->at) return false;
  *nested = (Reader){r->data + r->at, (size_t)length, 0};
  r->at += (size_t)length;
  return true;
}

/* Steps over a field by its wire type alone, which lets the decoders accept unknown fields; types
   other than 0, 1, 2 and 5 fail. */
static bool SkipField(Reader* r, int wire_type) {
  uint64_t ignored;
  Reader nested;
  switch (wire_type) {
    case 0:
      return GetVarint(r, &ignored);
    case 1:
      if (r->size - r->at < 8) return false;
      r->at += 8;
      return true;
    case 2:
      return GetNested(r, &nested);
    case 5:
      if (r->size - r->at < 4) return false;
      r->at += 4;
      return true;
    default:
      return false;
  }
}

static bool DecodeBox(Reader* r, Box* box) {
  while (r->at < r->size) {
    uint64_t tag, source;
    if (!GetVarint(r, &tag)) return false;
    const int field = (int)(tag >> 3), wire_type = (int)(tag & 7);
    float* value = field == 1   ? &box->x
                   : field == 2 ? &box->y
                   : field == 3 ? &box->width
                   : field == 4 ? &box->height
                                : NULL;
    /* A known field number with an unexpected wire type falls through to SkipField and leaves the
       member as it was. */
    if (value != NULL && wire_type == 5) {
      if (!GetFloat(r, value)) return false;
    } else if (field == 5 && wire_type == 0) {
      if (!GetVarint(r, &source)) return false;
      box->source = (int64_t)source;
    } else if (!SkipField(r, wire_type)) {
      return false;
    }
  }
  return true;
}

static bool DecodeDetection(Reader* r, Detection* detection) {
  while (r->at < r->size) {
    uint64_t tag;
    Reader nested;
    if (!GetVarint(r, &tag)) return false;
    const int field = (int)(tag >> 3), wire_type = (int)(tag & 7);
    if (field == 1 && wire_type == 2) {
      if (!GetNested(r, &nested) || !DecodeBox(&nested, &detection->box)) return false;
    } else if (field == 2 && wire_type == 5) {
      if (!GetFloat(r, &detection->score)) return false;
    } else if (!SkipField(r, wire_type)) {
      return false;
    }
  }
  return true;
}

/* Clearing the reply first makes absent fields read as zero. After a failure it may hold some
   decoded detections. */
bool DecodeReply(const uint8_t* data, size_t size, Reply* reply) {
  memset(reply, 0, sizeof(*reply));
  Reader r = {data, size, 0};
  while (r.at < r.size) {
    uint64_t tag;
    Reader nested;
    if (!GetVarint(&r, &tag)) return false;
    const int field = (int)(tag >> 3), wire_type = (int)(tag & 7);
    if (field == 1 && wire_type == 2) {
      /* The count is tested before it is used as an index, so a detection beyond kMaxBoxes fails
         the whole reply instead of being dropped. */
      if (reply->count == kMaxBoxes || !GetNested(&r, &nested) ||
          !DecodeDetection(&nested, &reply->detections[reply->count++])) {
        return false;
      }
    } else if (!SkipField(&r, wire_type)) {
      return false;
    }
  }
  return true;
}
