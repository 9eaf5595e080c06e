/*
 * Edits kernel text and build options as plain strings, without parsing them.
 * clCreateProgramWithSource applies EmulateHalfPrecision first, and only for a GPU that offers
 * fp16, then DeclareSamplers; both put definitions in front of the text, or return it unchanged
 * when it does not name what they supply. StripAdrenoOptions serves clBuildProgram. The functions
 * share no state.
 */
#include "stand_ins/opencl/kernel_source.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"

namespace stand_in::opencl {
namespace {

void EraseAll(std::string& text, std::initializer_list<absl::string_view> pieces) {
  for (absl::string_view piece : pieces) absl::StrReplaceAll({{piece, ""}}, &text);
}

}  // namespace

std::string EmulateHalfPrecision(std::string source) {
  // A substring search, so half4 or a word in a comment also counts; the cost is then a prelude
  // that goes unused.
  if (source.find("half") == std::string::npos) return source;
  EraseAll(source, {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable",
                    "#pragma OPENCL EXTENSION cl_khr_fp16: enable"});
  // The macro replaces only the whole word half, which is why half4, vload_half and the
  // conversions need definitions of their own.
  std::string prelude = "#define half _Float16\n";
  // The device's built-in functions know no half types; the delegate's pooling needs max and min.
  const auto add_min_max = [&prelude](std::string_view type) {
    // The comparison decides how NaN behaves: it is false when either side is NaN, so b is
    // returned. max(NaN, 1) gives 1, but max(1, NaN) gives NaN.
    for (const auto& [name, comparison] : {std::pair{"max", ">"}, std::pair{"min", "<"}}) {
      absl::StrAppend(&prelude, type, " __attribute__((overloadable)) ", name, "(", type, " a, ",
                      type, " b) { return a ", comparison, " b ? a : b; }\n");
    }
  };
  add_min_max("_Float16");
  for (int width : {2, 3, 4, 8, 16}) {
    absl::StrAppend(&prelude, "typedef _Float16 stand_in_half", width,
                    " __attribute__((ext_vector_type(", width, ")));\n", "#define half", width,
                    " stand_in_half", width, "\n", "#define convert_half", width,
                    "(x) __builtin_convertvector((x), stand_in_half", width, ")\n",
                    "#define convert_float", width, "(x) __builtin_convertvector((x), float", width,
                    ")\n");
    add_min_max(absl::StrCat("stand_in_half", width));
  }
  // Image access goes through the float functions: read_imageh(i, s, p) becomes
  // convert_half4(read_imagef(i, s, p)).
  prelude +=
      "#define convert_half(x) ((_Float16)(x))\n"
      "#define convert_float(x) ((float)(x))\n"
      "#define read_imageh(image, ...) convert_half4(read_imagef(image, __VA_ARGS__))\n"
      "#define write_imageh(image, coord, value) write_imagef(image, coord, "
      "convert_float4(value))\n"
      "#define vload_half(offset, p) ((float)(p)[offset])\n";
  return prelude + source;
}

std::string DeclareSamplers(std::string source) {
  // The delegate declares its samplers only on devices that offer images, which this one hides.
  if (source.find("smp_zero") == std::string::npos ||
      source.find("sampler_t smp_zero") != std::string::npos) {
    // A second declaration of the same name would not compile, so text that declares the sampler
    // itself is left alone.
    return source;
  }
  return "__constant sampler_t smp_zero = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | "
         "CLK_FILTER_NEAREST;\n" +
         source;
}

std::string StripAdrenoOptions(const std::string& options) {
  std::vector<absl::string_view> kept;
  for (absl::string_view word :
       absl::StrSplit(options, absl::ByAnyChar(" \t\n"), absl::SkipEmpty())) {
    // Only this exact word is dropped. "-a  -qcom-accelerate-16-bit=true -b" becomes "-a -b", with
    // runs of blanks reduced to one space.
    if (word != "-qcom-accelerate-16-bit=true") kept.push_back(word);
  }
  return absl::StrJoin(kept, " ");
}

}  // namespace stand_in::opencl
