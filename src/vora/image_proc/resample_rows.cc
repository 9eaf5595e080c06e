#include "vora/image_proc/resample_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "absl/container/inlined_vector.h"

namespace vora {
namespace {

constexpr int kBlock = 64;

// Vectors of 8 or 16 lanes of 16 bits. The accumulators of a block stay in registers, and each tap
// is broadcast once per block. Sixteen lanes fill a 256-bit register where there is one, and a pair
// of 128-bit ones elsewhere.
template <int L>
struct Lanes {
  typedef uint8_t U8 __attribute__((vector_size(L)));
  typedef uint16_t U16 __attribute__((vector_size(2 * L)));
  typedef int16_t I16 __attribute__((vector_size(2 * L)));
};

// (acc + 32) >> 6 as if in 32 bits, then clamped to 0..255: floor((a + 32) / 64) is a >> 6 plus the
// carry of the low six bits, which keeps the sum from overflowing 16 bits. In place: wide vectors
// never pass by value, whose convention would depend on the target.
template <typename I16>
inline void RoundShift(I16& acc) {
  const I16 rounded = (acc >> 6) + (((acc & 63) + 32) >> 6);
  const I16 zero = {};
  const I16 top = zero + 255;
  acc = rounded < zero ? zero : (rounded > top ? top : rounded);
}

// V vectors of L samples. Sums in 16 bits wrap, so unsigned lanes carry them; the result is read
// back as signed.
template <int L, int V>
inline void FilterBlock(const uint8_t* const* rows, const int8_t* taps, int count, uint8_t* out) {
  using U8 = typename Lanes<L>::U8;
  using U16 = typename Lanes<L>::U16;
  using I16 = typename Lanes<L>::I16;
  U16 acc[V] = {};
  for (int k = 0; k < count; ++k) {
    const U16 tap = U16{} + static_cast<uint16_t>(static_cast<int16_t>(taps[k]));
    const uint8_t* row = rows[k];
    for (int v = 0; v < V; ++v) {
      U8 bytes;
      std::memcpy(&bytes, row + L * v, sizeof(bytes));
      acc[v] += __builtin_convertvector(bytes, U16) * tap;
    }
  }
  for (int v = 0; v < V; ++v) {
    I16& sum = reinterpret_cast<I16&>(acc[v]);
    RoundShift(sum);
    const U8 bytes = __builtin_convertvector(sum, U8);
    std::memcpy(out + L * v, &bytes, sizeof(bytes));
  }
}

// A block of 32 * V samples, read as 16-bit lanes that hold two samples each: the even samples are
// the low bytes and the odd ones the high bytes, so that no instruction widens bytes. Little-endian
// targets only.
template <int V>
inline void FilterPairedBlock(const uint8_t* const* rows, const int8_t* taps, int count,
                              uint8_t* out) {
  using U16 = typename Lanes<16>::U16;
  using I16 = typename Lanes<16>::I16;
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
  const U16 low = U16{} + 0xff;
  U16 even[V] = {}, odd[V] = {};
  for (int k = 0; k < count; ++k) {
    const U16 tap = U16{} + static_cast<uint16_t>(static_cast<int16_t>(taps[k]));
    const uint8_t* row = rows[k];
    for (int v = 0; v < V; ++v) {
      U16 pairs;
      std::memcpy(&pairs, row + 32 * v, sizeof(pairs));
      even[v] += (pairs & low) * tap;
      odd[v] += (pairs >> 8) * tap;
    }
  }
  for (int v = 0; v < V; ++v) {
    I16& e = reinterpret_cast<I16&>(even[v]);
    I16& o = reinterpret_cast<I16&>(odd[v]);
    RoundShift(e);
    RoundShift(o);
    const U16 bytes = even[v] | (odd[v] << 8);
    std::memcpy(out + 32 * v, &bytes, sizeof(bytes));
  }
}

inline uint8_t FilterSample(const uint8_t* const* rows, const int8_t* taps, int count, int offset) {
  uint16_t acc = 0;
  for (int k = 0; k < count; ++k)
    acc = static_cast<uint16_t>(acc + static_cast<int16_t>(taps[k]) * rows[k][offset]);
  return static_cast<uint8_t>(std::clamp((static_cast<int16_t>(acc) + 32) >> 6, 0, 255));
}

// A row of at most one block: steps of 16 and 8 samples, then single samples.
inline void FilterShort(const uint8_t* const* rows, const int8_t* taps, int count, uint8_t* out,
                        int n, const uint8_t** shifted) {
  auto at = [&](int offset) {
    for (int k = 0; k < count; ++k) shifted[k] = rows[k] + offset;
    return shifted;
  };
  int done = 0;
  for (; done + 16 <= n; done += 16) FilterBlock<16, 1>(at(done), taps, count, out + done);
  for (; done + 8 <= n; done += 8) FilterBlock<8, 1>(at(done), taps, count, out + done);
  for (; done < n; ++done) out[done] = FilterSample(rows, taps, count, done);
}

}  // namespace

// The same code for the baseline and, where the loader can choose, for processors with 256-bit
// vectors. Not under the sanitizers, whose instrumented resolver would run before they start.
#if defined(__x86_64__) && defined(__GLIBC__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void ResampleRows(const nda::array_ref<const uint8_t>& in, const nda::array_ref<uint8_t>& out,
                  const KernelTable& table) {
  const nda::index_t x0 = out.x().min;
  const nda::index_t n = out.width();
  nda::index_t most = 0;
  for (nda::index_t r = out.y().min; r <= out.y().max(); ++r)
    most = std::max(most, table[r].count());
  absl::InlinedVector<const uint8_t*, 64> rows(most), shifted(most);
  for (nda::index_t r = out.y().min; r <= out.y().max(); ++r) {
    const QuantizedKernel& kernel = table[r];
    const int count = static_cast<int>(kernel.count());
    for (int k = 0; k < count; ++k) rows[k] = &in(x0, kernel.first + k);
    uint8_t* dst = &out(x0, r);
    const int8_t* taps = kernel.taps.data();
    if (n < kBlock) {
      FilterShort(rows.data(), taps, count, dst, static_cast<int>(n), shifted.data());
      continue;
    }
    // Whole blocks, then one that ends at the row's end and overlaps the one before.
    auto block_at = [&](nda::index_t offset) {
      for (int k = 0; k < count; ++k) shifted[k] = rows[k] + offset;
      FilterPairedBlock<kBlock / 32>(shifted.data(), taps, count, dst + offset);
    };
    nda::index_t offset = 0;
    for (; offset + kBlock <= n; offset += kBlock) block_at(offset);
    if (offset < n) block_at(n - kBlock);
  }
}

}  // namespace vora
