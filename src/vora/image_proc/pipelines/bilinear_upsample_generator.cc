// Resizes an 8-bit image of any channel layout by bilinear interpolation at the rates `rate_x` and
// `rate_y` (output samples per input sample), with pixel centres aligned and edge samples repeated.
// Positions are 16.16 fixed point, and both passes round to 8 bits: first between two input rows,
// then between two columns of that.
#include <climits>

#include "Halide.h"

namespace vora {
namespace {

using Halide::Expr;
using Halide::Func;
using Halide::TailStrategy;
using Halide::Var;

// True when 65536 / rate does not fit in 32 bits, |rate| <= 2^-15. The step would saturate, and
// every position made with it would leave the 32-bit range.
Expr StepOverflows(const Expr& rate) {
  const Expr magnitude = Halide::reinterpret<uint32_t>(rate) & Halide::cast<uint32_t>(0x7fffffff);
  return magnitude <= Halide::cast<uint32_t>(0x38000000);
}

// 16.16 source distance per output sample: 65536 / rate rounded to even. Halide's floating point
// assumes finite values: the entry point in bilinear_upsample.cc hands NaN and infinite rates in as
// a huge one, whose step is 0.
Expr Step(const Expr& rate) { return Halide::cast<int32_t>(Halide::round(65536.0f / rate)); }

// Twice the source coordinate of output coordinate v, less 1, in 1/65536 units: (v + 1/2) / rate -
// 1/2.
Expr Position(const Expr& v, const Expr& step) { return (2 * v + 1) * step - 65536; }

// The 8-bit weight towards the upper tap: bits 8 to 15 of the fraction.
Expr Weight(const Expr& position) { return Halide::cast<uint8_t>((position >> 9) & 255); }

class BilinearUpsampleU8 : public Halide::Generator<BilinearUpsampleU8> {
 public:
  Input<Buffer<uint8_t, 3>> input{"input"};
  Input<float> rate_x{"rate_x"};
  Input<float> rate_y{"rate_y"};
  Output<Buffer<uint8_t, 3>> output{"output"};

  void generate() {
    step_x = Step(rate_x);
    step_y = Step(rate_y);

    const Func clamped = Halide::BoundaryConditions::repeat_edge(
        input,
        {{input.dim(0).min(), input.dim(0).extent()}, {input.dim(1).min(), input.dim(1).extent()}});
    const Expr py = Position(y, step_y);
    const Expr y0 = py >> 17;
    // lerp of 8-bit values with an 8-bit weight is a * (255 - w) + b * w over 255, rounded to
    // nearest.
    upsampled_y(x, y, c) = Halide::lerp(clamped(x, y0, c), clamped(x, y0 + 1, c), Weight(py));

    const Expr px = Position(x, step_x);
    const Expr x0 = px >> 17;
    output(x, y, c) = Halide::lerp(upsampled_y(x0, y, c), upsampled_y(x0 + 1, y, c), Weight(px));
  }

  void schedule() {
    input.dim(0).set_stride(Expr());
    output.dim(0).set_stride(Expr());
    // The kernels read both images with one column stride.
    input.dim(0).set_stride(output.dim(0).stride());

    RefuseOverflowingPositions();

    // About 24 strips of at least 8 rows, an even number each.
    const Expr s = Halide::max(output.dim(1).extent() / 24, 8);
    const Expr strip = (s / 2) * 2;
    const TailStrategy guard = TailStrategy::GuardWithIf;

    // Compared by their bits, which fast floating point cannot assume away for a NaN.
    const Expr two = Halide::cast<uint32_t>(0x40000000);
    const Expr twice = Halide::reinterpret<uint32_t>(rate_x) == two &&
                       Halide::reinterpret<uint32_t>(rate_y) == two;
    std::vector<Expr> dense;
    for (int k = 1; k <= 4; ++k) {
      dense.push_back(input.dim(0).stride() == k && input.dim(2).min() == 0 &&
                      input.dim(2).stride() == 1 && input.dim(2).extent() == k &&
                      output.dim(0).stride() == k && output.dim(2).min() == 0 &&
                      output.dim(2).stride() == 1 && output.dim(2).extent() == k);
    }
    // At rate 2 the weights alternate between two constants, so columns go in pairs.
    for (int k = 1; k <= 4; ++k) {
      output.specialize(twice && dense[k - 1])
          .split(y, yo, yi, strip, guard)
          .parallel(yo)
          .split(x, xo, xi, 2, TailStrategy::RoundUp)
          .reorder(c, xi, xo, yi, yo)
          .unroll(c)
          .unroll(xi)
          .vectorize(xo, 16, guard);
    }
    for (int k = 1; k <= 4; ++k) {
      output.specialize(dense[k - 1])
          .split(y, yo, yi, strip, guard)
          .parallel(yo)
          .reorder(c, x, yi, yo)
          .unroll(c)
          .vectorize(x, 16, guard);
    }
    // Any other layout: one channel after the other.
    output.split(y, yo, yi, strip, guard)
        .parallel(yo)
        .reorder(x, yi, c, yo)
        .vectorize(x, 16, guard);

    upsampled_y.compute_at(output, yi).store_in(Halide::MemoryType::Stack).vectorize(x, 16);
  }

 private:
  // Positions are 32-bit: a call whose outermost positions do not fit would read and write wrong
  // samples.
  void RefuseOverflowingPositions() {
    auto fits = [](const Expr& first, const Expr& extent, const Expr& step) {
      const Expr last = first + Halide::max(extent, 1) - 1;
      const Expr a = (2 * Halide::cast<int64_t>(first) + 1) * Halide::cast<int64_t>(step);
      const Expr b = (2 * Halide::cast<int64_t>(last) + 1) * Halide::cast<int64_t>(step);
      return Halide::min(a, b) - 65536 >= Halide::Expr(int64_t{INT_MIN}) &&
             Halide::max(a, b) + 65536 <= Halide::Expr(int64_t{INT_MAX});
    };
    // The widest region of any variant: the rate-2 ones round the width up to even.
    get_pipeline().add_requirement(
        !StepOverflows(rate_x) && !StepOverflows(rate_y) &&
            fits(output.dim(0).min(), output.dim(0).extent() + 1, step_x) &&
            fits(output.dim(1).min(), output.dim(1).extent(), step_y),
        "Source positions of vora::BilinearUpsampleU8Halide leave the 32-bit range");
  }

  Var x{"x"}, y{"y"}, c{"c"}, xo{"xo"}, xi{"xi"}, yo{"yo"}, yi{"yi"};
  Expr step_x, step_y;
  Func upsampled_y{"upsampled_y"};
};

}  // namespace
}  // namespace vora

HALIDE_REGISTER_GENERATOR(vora::BilinearUpsampleU8, bilinear_upsample_u8)
