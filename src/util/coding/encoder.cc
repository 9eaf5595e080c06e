/*
 * Moves the write position past each varint and checks at destruction that it stayed within the
 * buffer.
 */
#include "util/coding/encoder.h"

#include "absl/log/check.h"
#include "util/coding/varint.h"

Encoder::~Encoder() {
  CHECK(buf_ <= limit_) << "(" << static_cast<void*>(buf_) << " vs. " << static_cast<void*>(limit_)
                        << ")";
}

void Encoder::PutVarint32(uint32_t value) { buf_ = ::PutVarint32(buf_, value); }
