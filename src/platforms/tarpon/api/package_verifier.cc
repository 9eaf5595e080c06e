#include "platforms/tarpon/api/package_verifier.h"

#include <cstring>

#include "flatbuffers/flatbuffers.h"

namespace platforms::tarpon::api {
namespace {

// The header, a vtable and a table: nothing shorter holds a root.
constexpr size_t kMinBufferSize = 12;

// Packages may share or overlap their nested bytes, so besides the depth the bytes verified in all
// are bounded: no byte of a sound package lies in more packages than it may be nested deep.
bool VerifyPackageAtDepth(const uint8_t* data, size_t size, int depth, size_t& budget) {
  if (depth > kMaxVerifierDepth || size > budget) return false;
  budget -= size;
  if (!VerifyRoot<Package>(data, size)) return false;
  const auto* nested = flatbuffers::GetRoot<Package>(data)->nested_packages();
  if (nested == nullptr) return true;
  for (const PackageReference* reference : *nested) {
    const flatbuffers::Vector<uint8_t>* package = reference->package();
    if (package != nullptr &&
        !VerifyPackageAtDepth(package->data(), package->size(), depth + 1, budget)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool internal::HasValidRoot(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kMinBufferSize || size >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
  uint32_t root;
  std::memcpy(&root, data, sizeof(root));
  root = flatbuffers::EndianScalar(root);
  return root >= 1 && root <= size - 1;
}

flatbuffers::Verifier::Options internal::VerifierOptions() {
  flatbuffers::Verifier::Options options;
  options.max_depth = kMaxVerifierDepth;
  options.max_tables = kMaxVerifierTables;
  options.check_alignment = true;
  options.check_nested_flatbuffers = true;
  return options;
}

bool VerifyPackage(const uint8_t* data, size_t size) {
  size_t budget = size * (kMaxVerifierDepth + 1);
  return VerifyPackageAtDepth(data, size, 0, budget);
}

}  // namespace platforms::tarpon::api
