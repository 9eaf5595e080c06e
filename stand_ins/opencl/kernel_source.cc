#include "stand_ins/opencl/kernel_source.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"

namespace stand_in::opencl {
namespace {

void EraseAll(std::string& text, std::initializer_list<absl::string_view> pieces) {
  for (absl::string_view piece : pieces) absl::StrReplaceAll({{piece, ""}}, &text);
}

// Erases every text from `start` through the next `end`.
void EraseSpans(std::string& text, absl::string_view start, absl::string_view end) {
  for (size_t from = text.find(start); from != std::string::npos; from = text.find(start, from)) {
    const size_t to = text.find(end, from + start.size());
    if (to == std::string::npos) return;
    text.erase(from, to + end.size() - from);
  }
}

struct Scratch {
  size_t begin, end;  // of the parameter's text
  std::string type, name;
  int bytes;
};

// The parameter "__constant TYPE* NAME __attribute__((max_constant_size((BYTES))))".
std::optional<Scratch> FindScratch(const std::string& source) {
  constexpr absl::string_view kSize = "__attribute__((max_constant_size((";
  const size_t size = source.find(kSize);
  if (size == std::string::npos) return std::nullopt;
  const size_t begin = source.rfind("__constant ", size);
  const size_t close = source.find("))))", size);
  if (begin == std::string::npos || close == std::string::npos) return std::nullopt;
  const std::vector<std::string> words = absl::StrSplit(source.substr(begin, size - begin),
                                                        absl::ByAnyChar(" *\n"), absl::SkipEmpty());
  int bytes = 0;
  if (words.size() != 3 ||
      !absl::SimpleAtoi(source.substr(size + kSize.size(), close - size - kSize.size()), &bytes)) {
    return std::nullopt;
  }
  return Scratch{begin, close + 4, words[1], words[2], bytes};
}

// The position just after the opening brace of the kernel's body.
size_t BodyStart(const std::string& source, size_t kernel) {
  int depth = 0;
  for (size_t i = kernel; i < source.size(); ++i) {
    if (source[i] == '(') ++depth;
    if (source[i] == ')') --depth;
    if (source[i] == '{' && depth == 0) return i + 1;
  }
  return std::string::npos;
}

size_t BodyEnd(const std::string& source, size_t body) {
  int depth = 1;
  for (size_t i = body; i < source.size(); ++i) {
    if (source[i] == '{') ++depth;
    if (source[i] == '}' && --depth == 0) return i;
  }
  return source.size();
}

}  // namespace

std::string EmulateConstantLoads(std::string source, int sub_group_id) {
  if (source.find("qcom_sub_group_constant_load") == std::string::npos) return source;
  EraseAll(source, {"#pragma OPENCL EXTENSION cl_qcom_subgroup_uniform_load: enable",
                    "#pragma OPENCL EXTENSION cl_qcom_subgroup_constant_load: enable",
                    "  __attribute__((sub_group_uniform))"});
  EraseSpans(source, "__attribute__((qcom_max_concurrent_subgroups(", ")))");

  // The scratch parameter gives way to a private array of its size.
  const std::optional<Scratch> scratch = FindScratch(source);
  if (!scratch.has_value()) return source;
  const std::string& type = scratch->type;
  const std::string& name = scratch->name;
  // Elements are float4 or half8: 16 bytes either way.
  const int elements = scratch->bytes / 16;
  source.replace(scratch->begin, scratch->end - scratch->begin,
                 absl::StrCat("__constant ", type, "* stand_in_unused_", name));

  const size_t kernel = source.find("__kernel");
  const size_t body = BodyStart(source, kernel);
  if (body == std::string::npos) return source;
  // Slot pointers point into the private array now.
  const size_t end = BodyEnd(source, body);
  std::string text =
      absl::StrReplaceAll(source.substr(body, end - body), {{"__constant ", "__private "}});
  // Guards of NaN on both sides catch slots that start or end outside the scratch.
  const std::string state = absl::StrCat(
      "\n  ", type, " stand_in_", name, "[", 3 * elements, "] __attribute__((aligned(64)));\n",
      "  for (int si = 0; si < ", 3 * elements, "; ++si) stand_in_", name, "[si] = (", type,
      ")(NAN);\n", "  __private ", type, "* ", name, " = stand_in_", name, " + ", elements, ";\n",
      "  __constant ", type, "* stand_in_load_src = 0;\n",
      "  int stand_in_load_dst = 0, stand_in_load_from = 0, stand_in_load_count = 0;\n");
  source = absl::StrCat(source.substr(0, body), state, text, source.substr(end));

  const std::string macros = absl::StrCat(
      "#define qcom_get_physical_sub_group_id() ((uint)", sub_group_id, ")\n",
      "#define QCOM_CLK_CONST_LOAD_SYNC 0\n",
      "#define qcom_sub_group_constant_load4(dst, src, dst_offset, src_offset, count) { "
      "stand_in_load_src = (src); stand_in_load_dst = (dst_offset); "
      "stand_in_load_from = (src_offset); stand_in_load_count = (count); }\n",
      "#define qcom_sub_group_constant_load8 qcom_sub_group_constant_load4\n",
      // A load out of bounds spoils the whole scratch.
      "#define qcom_sub_group_sync(flag) { if (stand_in_load_count > 0) { "
      "if (stand_in_load_dst < 0 || stand_in_load_dst + stand_in_load_count > ",
      elements, ") { for (int si = 0; si < ", elements, "; ++si) ", name, "[si] = (", type,
      ")(NAN); } else { for (int si = 0; si < stand_in_load_count; ++si) ", name,
      "[stand_in_load_dst + si] = stand_in_load_src[stand_in_load_from + si]; } } "
      "stand_in_load_count = 0; }\n");
  return macros + source;
}

std::string EmulateHalfPrecision(std::string source) {
  if (source.find("half") == std::string::npos) return source;
  EraseAll(source, {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable",
                    "#pragma OPENCL EXTENSION cl_khr_fp16: enable"});
  std::string prelude = "#define half _Float16\n";
  // The device's built-in functions know no half types; the delegate's pooling needs max and min.
  const auto add_min_max = [&prelude](std::string_view type) {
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
    return source;
  }
  return "__constant sampler_t smp_zero = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP | "
         "CLK_FILTER_NEAREST;\n" +
         source;
}

std::string StripAdrenoOptions(std::string options) {
  EraseAll(options, {"-qcom-accelerate-16-bit=true"});
  return options;
}

}  // namespace stand_in::opencl
