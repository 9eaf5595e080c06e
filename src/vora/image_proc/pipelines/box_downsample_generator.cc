// Shrinks an 8-bit image of interleaved channels by `factor` (2, 4, 8 or 16) in both axes: each
// output sample is the mean of the factor x factor block under it, rounded half up.
#include "Halide.h"

namespace vora {
namespace {

using Halide::Expr;
using Halide::Func;
using Halide::RDom;
using Halide::TailStrategy;
using Halide::Var;

class BoxDownsampleU8 : public Halide::Generator<BoxDownsampleU8> {
 public:
  GeneratorParam<int> factor{"factor", 2};

  Input<Buffer<uint8_t, 3>> image{"image"};
  Output<Buffer<uint8_t, 3>> downsampled{"downsampled"};

  void generate() {
    const int f = factor;
    const int shift = 2 * Log2(f);
    auto sample = [&](Expr x, Expr y) { return Halide::cast<uint16_t>(image(x, y, c)); };

    // Every sum is exact in 16 bits: at most 256 * 255 plus the bias.
    if (f == 2) {
      sum(x, y, c) = sample(2 * x, 2 * y) + sample(2 * x + 1, 2 * y) + sample(2 * x, 2 * y + 1) +
                     sample(2 * x + 1, 2 * y + 1);
    } else {
      // Column sums first, then across the columns.
      j = RDom(0, f, "j");
      sum_intm(x, y, c, u) = Halide::cast<uint16_t>(0);
      sum_intm(x, y, c, u) += sample(f * x + u, f * y + j);
      const RDom i(0, f, "i");
      sum(x, y, c) = Halide::cast<uint16_t>(0);
      sum(x, y, c) += sum_intm(x, y, c, i);
    }
    downsampled(x, y, c) = Halide::cast<uint8_t>((sum(x, y, c) + (1 << (shift - 1))) >> shift);
  }

  void schedule() {
    // Channels are interleaved; column and row strides are free.
    image.dim(0).set_stride(Expr());
    image.dim(2).set_stride(1);
    downsampled.dim(0).set_stride(Expr());
    downsampled.dim(2).set_stride(1);

    // Every task covers 16 input rows, every vector 32 input columns per channel.
    const int f = factor;
    const int rows_per_task = 16 / f;
    const int vector = 32 / f;
    const TailStrategy tail = TailStrategy::GuardWithIf;

    for (int k = 1; k <= 4; ++k) {
      Expr dense = image.dim(0).stride() == k && image.dim(2).min() == 0 &&
                   image.dim(2).extent() == k && downsampled.dim(0).stride() == k &&
                   downsampled.dim(2).min() == 0 && downsampled.dim(2).extent() == k;
      downsampled.specialize(dense)
          .reorder(c, x, y)
          .split(y, yo, yi, rows_per_task, tail)
          .parallel(yo)
          .vectorize(x, vector, tail)
          .unroll(c);
    }
    downsampled.split(y, yo, yi, rows_per_task, tail).parallel(yo).vectorize(x, vector, tail);

    if (f == 2) {
      sum.compute_inline();
    } else {
      // The intermediates of one output vector; the last vector of a row may be partial.
      sum.compute_at(downsampled, x).vectorize(x, vector, tail).update().vectorize(x, vector, tail);
      sum_intm.compute_at(downsampled, x)
          .store_in(Halide::MemoryType::Stack)
          .vectorize(x, vector, tail);
      sum_intm.update().reorder(x, u, j).vectorize(x, vector, tail).unroll(u);
    }
  }

 private:
  static int Log2(int f) {
    int n = 0;
    while ((1 << n) < f) ++n;
    return n;
  }

  Var x{"x"}, y{"y"}, c{"c"}, u{"u"}, yo{"yo"}, yi{"yi"};
  RDom j;
  Func sum{"sum"}, sum_intm{"sum_intm"};
};

}  // namespace
}  // namespace vora

HALIDE_REGISTER_GENERATOR(vora::BoxDownsampleU8, box_downsample_u8)
