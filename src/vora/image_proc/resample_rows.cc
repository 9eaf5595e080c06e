#include "vora/image_proc/resample_rows.h"

#include <algorithm>
#include <cstddef>

#include "absl/container/inlined_vector.h"

namespace vora {
namespace {

constexpr int kBlock = 64;

// Sums in 16 bits wrap; unsigned arithmetic gives the wrap without undefined behaviour, and the
// result is read back as signed. Written as plain loops over a fixed block, which compilers
// vectorise on every target.
template <int N>
inline void FilterBlock(const uint8_t* const* rows, const int8_t* taps, int count, uint8_t* out) {
  uint16_t acc[N] = {};
  for (int k = 0; k < count; ++k) {
    const uint16_t tap = static_cast<uint16_t>(static_cast<int16_t>(taps[k]));
    const uint8_t* row = rows[k];
    for (int i = 0; i < N; ++i) acc[i] = static_cast<uint16_t>(acc[i] + tap * row[i]);
  }
  for (int i = 0; i < N; ++i) {
    const int value = (static_cast<int16_t>(acc[i]) + 32) >> 6;
    out[i] = static_cast<uint8_t>(std::clamp(value, 0, 255));
  }
}

// A row of at most one block: steps of 16 and 8 samples, then single samples.
inline void FilterShort(const uint8_t* const* rows, const int8_t* taps, int count, uint8_t* out,
                        int n, const uint8_t** shifted) {
  auto at = [&](int offset) {
    for (int k = 0; k < count; ++k) shifted[k] = rows[k] + offset;
    return shifted;
  };
  int done = 0;
  for (; done + 16 <= n; done += 16) FilterBlock<16>(at(done), taps, count, out + done);
  for (; done + 8 <= n; done += 8) FilterBlock<8>(at(done), taps, count, out + done);
  for (; done < n; ++done) FilterBlock<1>(at(done), taps, count, out + done);
}

}  // namespace

void ResampleRows(const nda::array_ref<const uint8_t>& in, const nda::array_ref<uint8_t>& out,
                  const KernelTable& table) {
  const nda::index_t x0 = out.x().min;
  const nda::index_t n = out.width();
  absl::InlinedVector<const uint8_t*, 64> rows, shifted;
  for (nda::index_t r = out.y().min; r <= out.y().max(); ++r) {
    const QuantizedKernel& kernel = table[r];
    const int count = static_cast<int>(kernel.count());
    rows.resize(count);
    shifted.resize(count);
    for (int k = 0; k < count; ++k) rows[k] = &in(x0, kernel.first + k);
    uint8_t* dst = &out(x0, r);
    const int8_t* taps = kernel.taps.data();
    if (n <= kBlock) {
      FilterShort(rows.data(), taps, count, dst, static_cast<int>(n), shifted.data());
      continue;
    }
    // Whole blocks, then one that ends at the row's end and overlaps the one before.
    auto block_at = [&](nda::index_t offset) {
      for (int k = 0; k < count; ++k) shifted[k] = rows[k] + offset;
      FilterBlock<kBlock>(shifted.data(), taps, count, dst + offset);
    };
    nda::index_t offset = 0;
    for (; offset + kBlock <= n; offset += kBlock) block_at(offset);
    if (offset < n) block_at(n - kBlock);
  }
}

}  // namespace vora
