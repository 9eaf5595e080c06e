// Swaps the two spatial axes of an image of `bits`-wide samples: output(x, y, c) = input(y, x, c),
// in tiles of 8 x 8 pixels. The last tile of a row or column moves back to end at the edge, so both
// extents must be at least 8.
#include "Halide.h"

namespace vora {
namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

class TransposeU : public Halide::Generator<TransposeU> {
 public:
  GeneratorParam<int> bits{"bits", 8};

  Input<Buffer<void, 3>> input{"input"};
  Output<Buffer<void, 3>> output{"output"};

  void configure() {
    const Halide::Type type = Halide::UInt(bits);
    input.set_type(type);
    output.set_type(type);
  }

  void generate() {
    transposed(x, y, c) = input(y, x, c);
    output(x, y, c) = transposed(x, y, c);
  }

  void schedule() {
    // No stride is constrained; dense layouts of one to four channels get variants of their own.
    input.dim(0).set_stride(Expr());
    output.dim(0).set_stride(Expr());

    const TailStrategy tail = TailStrategy::ShiftInwards;
    for (int k = 1; k <= 4; ++k) {
      Expr dense = input.dim(0).stride() == k && input.dim(2).extent() == k &&
                   input.dim(2).min() == 0 && input.dim(2).stride() == 1 &&
                   output.dim(0).stride() == k && output.dim(2).extent() == k &&
                   output.dim(2).min() == 0 && output.dim(2).stride() == 1;
      output.specialize(dense)
          .tile(x, y, xi, yi, 8, 8, tail)
          .reorder(c, xi, yi, y, x)
          .unroll(c)
          .vectorize(xi)
          .unroll(yi);
    }
    output.tile(x, y, xi, yi, 8, 8, tail).reorder(xi, yi, c, y, x);

    // The fast variants keep a tile in registers and transpose it with shuffles; the generic one
    // stores it.
    transposed.compute_at(output, y).reorder(c, y, x).vectorize(y).unroll(x);
  }

 private:
  Var x{"x"}, y{"y"}, c{"c"}, xi{"xi"}, yi{"yi"};
  Func transposed{"transposed"};
};

}  // namespace
}  // namespace vora

HALIDE_REGISTER_GENERATOR(vora::TransposeU, transpose_u)
