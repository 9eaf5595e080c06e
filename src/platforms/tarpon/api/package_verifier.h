// Checks buffers of the executable-package format before anything in them is read. The identifier
// is not checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flatbuffers/flatbuffers.h"
#include "platforms/tarpon/api/executable_package_generated.h"

namespace platforms::tarpon::api {

// How deep tables may nest, and how many a buffer may hold.
inline constexpr int kMaxVerifierDepth = 64;
inline constexpr int kMaxVerifierTables = 1000000;

namespace internal {
bool HasValidRoot(const uint8_t* data, size_t size);
flatbuffers::Verifier::Options VerifierOptions();
}  // namespace internal

// Whether `size` bytes at `data` are a whole buffer whose root is a `Table`.
template <typename Table>
bool VerifyRoot(const uint8_t* data, size_t size) {
  if (!internal::HasValidRoot(data, size)) return false;
  flatbuffers::Verifier verifier(data, size, internal::VerifierOptions());
  return verifier.VerifyBuffer<Table>(nullptr);
}

// Whether the bytes are a whole `Package`, with every package nested in it. Nesting deeper than
// kMaxVerifierDepth packages fails. The nested `MultiExecutable` is left to its reader.
bool VerifyPackage(const uint8_t* data, size_t size);

}  // namespace platforms::tarpon::api
