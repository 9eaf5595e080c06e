#include "stand_ins/opencl/constant_loads.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/str_split.h"
#include "absl/strings/string_view.h"
#include "absl/strings/strip.h"

namespace stand_in::opencl {
namespace {

// These three are matched as exact text, so an attribute written with other spacing is not
// recognized. The last two stop right before their number, which the parsing code then reads up to
// the closing bracket.
constexpr absl::string_view kUniformAttribute = "__attribute__((sub_group_uniform))";
constexpr absl::string_view kScratchAttribute = "__attribute__((max_constant_size((";
constexpr absl::string_view kConcurrency = "__attribute__((qcom_max_concurrent_subgroups(";

// Matches substrings, so the first entry covers both the load4 and the load8 built-in.
bool UsesSubgroupBuiltIns(const std::string& source) {
  for (const char* name :
       {"qcom_sub_group_constant_load", "qcom_sub_group_sync", "qcom_get_physical_sub_group_id"}) {
    if (source.find(name) != std::string::npos) return true;
  }
  return false;
}

// Removes the line "#pragma OPENCL EXTENSION `extension`: enable", however spaced, from the text
// before `before`; false when there is none. A pragma enables the extension only for what follows
// it.
bool ErasePragma(std::string& source, absl::string_view extension, size_t before) {
  const std::string wanted = absl::StrCat("#pragmaOPENCLEXTENSION", extension, ":enable");
  for (size_t begin = 0; begin < std::min(before, source.size());) {
    // The last line may lack a newline; find then gives npos, which min turns into the end of the
    // text.
    const size_t end = std::min(source.find('\n', begin), source.size());
    std::string line = source.substr(begin, end - begin);
    line.erase(std::remove_if(line.begin(), line.end(), absl::ascii_isspace), line.end());
    if (line == wanted) {
      // The newline stays, so the lines below keep their numbers relative to the start of the
      // source.
      source.erase(begin, end - begin);
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// One kernel parameter. The fields after `text` are filled in only for a "__constant" pointer; any
// other parameter keeps the defaults and is passed through by its text alone.
struct Parameter {
  std::string text;
  bool constant_pointer = false;
  bool uniform = false;
  int scratch_bytes = -1;  // -1 unless the parameter is the scratch
  std::string type, name;
};

// For "__constant float4* weights __attribute__((sub_group_uniform))" this gives type "float4",
// name "weights" and uniform true. The type is what stands between the qualifier and the star, the
// name the first word after the star.
Parameter ParseParameter(absl::string_view text) {
  Parameter parameter;
  parameter.text = std::string(absl::StripAsciiWhitespace(text));
  const size_t star = parameter.text.find('*');
  if (!absl::StartsWith(parameter.text, "__constant") || star == std::string::npos) {
    return parameter;
  }
  parameter.constant_pointer = true;
  // 10 is the length of "__constant".
  parameter.type = std::string(
      absl::StripAsciiWhitespace(absl::string_view(parameter.text).substr(10, star - 10)));
  const std::vector<std::string> rest =
      absl::StrSplit(parameter.text.substr(star + 1), absl::ByAnyChar(" \n\t"), absl::SkipEmpty());
  if (!rest.empty()) parameter.name = rest[0];
  parameter.uniform = parameter.text.find(kUniformAttribute) != std::string::npos;
  const size_t size = parameter.text.find(kScratchAttribute);
  if (size != std::string::npos) {
    const size_t from = size + kScratchAttribute.size();
    const size_t to = parameter.text.find(')', from);
    if (!absl::SimpleAtoi(parameter.text.substr(from, to - from), &parameter.scratch_bytes)) {
      // An unreadable size becomes 0 rather than -1, so the parameter still counts as the scratch
      // and the caller refuses it for its size, not for a missing scratch.
      parameter.scratch_bytes = 0;
    }
  }
  return parameter;
}

// The matching closing bracket of the one at `open`.
size_t Matching(absl::string_view text, size_t open, char opening, char closing) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == opening) ++depth;
    // The bracket at `open` raises the depth to 1, so the first return to 0 is its partner: in
    // "(a(b)c)" from 0 the inner pair goes 2, 1 and the result is 6. Unbalanced text gives npos.
    if (text[i] == closing && --depth == 0) return i;
  }
  return std::string::npos;
}

bool IsIdentifierCharacter(char c) { return absl::ascii_isalnum(c) || c == '_'; }

size_t SkipSpaces(absl::string_view text, size_t at) {
  while (at < text.size() && absl::ascii_isspace(text[at])) ++at;
  return at;
}

// The identifier that starts at `at`, or empty.
absl::string_view IdentifierAt(absl::string_view text, size_t at) {
  size_t end = at;
  while (end < text.size() && IsIdentifierCharacter(text[end])) ++end;
  return text.substr(at, end - at);
}

// Where `word` next stands as a whole identifier at or after `from`.
size_t FindWord(absl::string_view text, absl::string_view word, size_t from) {
  // Looking for "p" passes over "ptr" and "tmp_p", since a neighbouring identifier character on
  // either side rules a match out. The search resumes one character further on.
  for (size_t at = text.find(word, from); at != absl::string_view::npos;
       at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !IsIdentifierCharacter(text[at - 1]);
    const size_t end = at + word.size();
    if (starts && (end == text.size() || !IsIdentifierCharacter(text[end]))) return at;
  }
  return absl::string_view::npos;
}

// A pointer that a kernel body declares as "__constant TYPE* NAME": one into the scratch, since
// the body has no other constant memory of its own.
struct SlotPointer {
  // Owned copies, not views: the caller replaces the body text while it still walks the list of
  // pointers.
  std::string type, name;
};

std::vector<SlotPointer> SlotPointers(absl::string_view body) {
  constexpr absl::string_view kConstant = "__constant";
  std::vector<SlotPointer> pointers;
  for (size_t at = FindWord(body, kConstant, 0); at != absl::string_view::npos;
       at = FindWord(body, kConstant, at + 1)) {
    const size_t type_at = SkipSpaces(body, at + kConstant.size());
    const absl::string_view type = IdentifierAt(body, type_at);
    const size_t star = SkipSpaces(body, type_at + type.size());
    // Only a single-word type directly followed by a star counts, so a "__constant" that
    // introduces anything else is passed over.
    if (type.empty() || star >= body.size() || body[star] != '*') continue;
    const absl::string_view name = IdentifierAt(body, SkipSpaces(body, star + 1));
    if (!name.empty()) pointers.push_back({std::string(type), std::string(name)});
  }
  return pointers;
}

// Rewrites every "NAME[index]" of `text` into a checked read of a TYPE, and "&NAME[index]" into
// the address without a read; counts the uses of NAME that are neither.
std::string CheckReads(absl::string_view text, const SlotPointer& pointer, int& other_uses) {
  std::string result;
  // Everything before `copied` has already been written to the result in its rewritten form; text
  // between it and the next match is copied unchanged. A use that is skipped leaves `copied` alone
  // and so goes out verbatim with the next piece.
  size_t copied = 0;
  for (size_t at = FindWord(text, pointer.name, 0); at != absl::string_view::npos;
       at = FindWord(text, pointer.name, at + 1)) {
    const size_t open = SkipSpaces(text, at + pointer.name.size());
    if (open >= text.size() || text[open] != '[') {
      ++other_uses;
      continue;
    }
    const size_t close = Matching(text, open, '[', ']');
    if (close == absl::string_view::npos) {
      ++other_uses;
      continue;
    }
    // The index may itself read through the same pointer, as in "p[(int)p[0].x]", so it is
    // rewritten first, and bare uses inside it reach the same counter.
    const std::string index =
        CheckReads(text.substr(open + 1, close - open - 1), pointer, other_uses);
    size_t before = at;
    while (before > copied && absl::ascii_isspace(text[before - 1])) --before;
    // A single "&" in front takes the address: "&p[i + 1]" becomes "(p + (i + 1))" and reads
    // nothing, so forming a pointer records no fault. In "a && p[i]" the two ampersands are a
    // logical operator and the read stays a checked one. The test against `copied` keeps it from
    // reaching back into text already written.
    const bool address =
        before > copied && text[before - 1] == '&' && (before < 2 || text[before - 2] != '&');
    if (address) {
      absl::StrAppend(&result, text.substr(copied, before - 1 - copied), "(", pointer.name, " + (",
                      index, "))");
    } else {
      // With type float4, "p[2]" becomes "stand_in_read_float4(p, (2), stand_in_scratch,
      // stand_in_state)". The last two names are a local and a parameter that the rewritten kernel
      // declares.
      absl::StrAppend(&result, text.substr(copied, at - copied), "stand_in_read_", pointer.type,
                      "(", pointer.name, ", (", index, "), stand_in_scratch, stand_in_state)");
    }
    copied = close + 1;
    // Resumes past the closing bracket, because the recursive call has dealt with the names inside
    // the index.
    at = close;
  }
  absl::StrAppend(&result, text.substr(copied));
  return result;
}

// The checked read of a TYPE from the scratch of `elements` elements of `scratch_type`: outside
// the scratch it reads NaN and records a fault.
std::string ReadFunction(absl::string_view type, absl::string_view scratch_type, int elements) {
  // The check works on the byte offset from the start of the scratch, so it holds for a pointer
  // into the middle and for a type of another size than the scratch's. With 4 elements (64 bytes),
  // a float8 read at index 1 from the start covers bytes 32 to 63 and passes; from element 1 it
  // would start at 48, end at 80 and fail. The typedef lowers the alignment to 16, since a wider
  // vector may start at any 16-byte element.
  return absl::StrCat(
      "typedef ", type, " stand_in_loose_", type, " __attribute__((aligned(16)));\n", type,
      " stand_in_read_", type, "(__private ", type, "* p, int i, __private ", scratch_type,
      "* scratch, __global int* state) {\n",
      "  const long at = (long)((intptr_t)p - (intptr_t)scratch) + (long)i * (long)sizeof(", type,
      ");\n", "  if (at < 0 || at + (long)sizeof(", type, ") > ", elements,
      "L * 16) { atomic_or(state, ", kReadOutsideScratch, "); return (", type, ")(NAN); }\n",
      "  return *(__private stand_in_loose_", type, "*)((__private char*)scratch + at);\n", "}\n");
}

std::vector<std::string> SplitParameters(absl::string_view list) {
  std::vector<std::string> parts;
  int depth = 0;
  std::string current;
  for (char c : list) {
    // Commas inside an attribute's parentheses do not separate parameters.
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // A blank tail is dropped, so an empty parameter list gives no parameters.
  if (!absl::StripAsciiWhitespace(current).empty()) parts.push_back(current);
  return parts;
}

// The kernel's definition, past any macro that names the keyword.
size_t FindKernel(const std::string& source) {
  for (size_t at = source.find("__kernel"); at != std::string::npos;
       at = source.find("__kernel", at + 1)) {
    const size_t line = source.rfind('\n', at);
    // The first non-blank character of the line tells a preprocessor line from a definition. It
    // always exists, as the keyword itself is on that line.
    const size_t first = source.find_first_not_of(" \t", line == std::string::npos ? 0 : line + 1);
    if (source[first] != '#') return at;
  }
  return std::string::npos;
}

// The compiler's refusal, as the build log will show it.
EmulatedSource Refused(const std::string& source, absl::string_view reason) {
  return {absl::StrCat("#error \"", reason, "\"\n", source), std::nullopt};
}

// Declarations at the start of the kernel: which subgroup the work item belongs to, its wave and
// physical id, its copy of the scratch, and the load that waits for a sync. Waves are handed out
// from the top id down, so that the first subgroup of every dispatch runs as the highest wave.
std::string SubgroupState(const control::OpenClGpu& gpu, int limit, const Parameter& scratch,
                          int elements) {
  const int lanes = gpu.full_simd_wave_lanes;
  // The added part is 16, 32 or 48, so the low four bits still hold the wave, and a kernel that
  // forgets to mask them off gets a slot far too high.
  const std::string high_bits = gpu.sub_group_ids_carry_high_bits
                                    ? "16u * (uint)(1 + stand_in_subgroup % 3)"
                                    : std::string("0u");
  // Worked example with 128 lanes, 16 waves, a limit of 6 and 300 work items to a group: each
  // group has (300 + 127) / 128 = 3 subgroups, so lane 130 of group 2 is in subgroup 2 * 3 + 1 =
  // 7. Its wave is 15 - 7 % 6 = 14 and its id, with high bits, 14 + 16 * (1 + 7 % 3) = 46. The
  // scratch's own name is declared here as a private pointer, which is why the parameter must give
  // that name up.
  return absl::StrCat(
      "\n  const int stand_in_lane = (int)(get_local_id(0) + get_local_size(0) * "
      "(get_local_id(1) + get_local_size(1) * get_local_id(2)));\n",
      "  const int stand_in_group = (int)(get_group_id(0) + get_num_groups(0) * "
      "(get_group_id(1) + get_num_groups(1) * get_group_id(2)));\n",
      "  const int stand_in_per_group = (int)((get_local_size(0) * get_local_size(1) * "
      "get_local_size(2) + ",
      lanes - 1, ") / ", lanes, ");\n",
      "  const int stand_in_subgroup = stand_in_group * stand_in_per_group + stand_in_lane / ",
      lanes, ";\n", "  const int stand_in_wave = ", gpu.waves - 1, " - stand_in_subgroup % ", limit,
      ";\n", "  const uint stand_in_id = (uint)stand_in_wave + ", high_bits, ";\n", "  ",
      scratch.type, " stand_in_scratch[", elements, "] __attribute__((aligned(64)));\n",
      "  for (int si = 0; si < ", elements, "; ++si) stand_in_scratch[si] = (", scratch.type,
      ")(NAN);\n", "  __private ", scratch.type, "* ", scratch.name, " = stand_in_scratch;\n",
      "  __constant ", scratch.type, "* stand_in_from_ptr = 0;\n",
      "  int stand_in_to = 0, stand_in_from = 0, stand_in_count = 0, stand_in_poison = 0;\n",
      "  int stand_in_loads = 0;\n", "  uint stand_in_hash = 2166136261u;\n");
}

// The built-ins, and the check of a load against the rules, ahead of the kernel.
std::string BuiltIns(const std::vector<Parameter>& uniform, const Parameter& scratch,
                     const ConstantLoadKernel& kernel) {
  // Builds a chain of comparisons that turns a load's source pointer into its position among the
  // uniform buffers, or -1 if it is none of them. The order must match the byte sizes in the
  // state, which the check indexes by this position.
  std::string source_index;
  for (size_t i = 0; i < uniform.size(); ++i) {
    absl::StrAppend(&source_index, "(__constant void*)(src) == (__constant void*)", uniform[i].name,
                    " ? ", i, " : ");
  }
  // In the generated check, faults are or-ed into the first int of the state, which relies on
  // kStateFaults being 0. The range test on the scratch returns before the loop that claims
  // elements, or that loop would write past the owners' part of the state. An element is claimed
  // by swapping -1 for the wave; finding the same wave there is fine, since subgroups that share a
  // wave number are not resident together.
  const int elements = kernel.scratch_elements;
  const std::string& name = scratch.name;
  // A load only records its arguments; STAND_IN_LAND does the copy, so a read before the sync
  // still sees the old contents. Each load first lands the one pending, whose arguments it would
  // otherwise overwrite. A failed check sets the poison flag, and the landing then writes NaN. At
  // exit the first lane of a subgroup stores its count and hash where 0 stood, and later lanes
  // compare theirs; "| 1u" keeps a hash from being 0, which stands for "none yet". Those ints must
  // therefore start at 0.
  return absl::StrCat(
      "#define qcom_get_physical_sub_group_id() (stand_in_id)\n",
      "#define QCOM_CLK_CONST_LOAD_SYNC 1\n", "#define STAND_IN_SOURCE(src) (", source_index,
      "-1)\n",
      "int stand_in_check_load(__global int* state, int into_scratch, int source, int to, "
      "int from, int count, int wave, __private uint* hash) {\n",
      "  *hash = (*hash ^ (uint)source) * 16777619u;\n",
      "  *hash = (*hash ^ (uint)to) * 16777619u;\n",
      "  *hash = (*hash ^ (uint)from) * 16777619u;\n",
      "  *hash = (*hash ^ (uint)count) * 16777619u;\n", "  atomic_or(state + ", kStateWaves,
      ", 1 << wave);\n", "  int ok = 1;\n", "  if (!into_scratch) { atomic_or(state, ",
      kNotIntoScratch, "); ok = 0; }\n", "  if (source < 0) { atomic_or(state, ", kSourceNotUniform,
      "); ok = 0; }\n",
      "  else if (from < 0 || count <= 0 || (long)(from + count) * 16 > (long)state[", kStateSizes,
      " + source]) { atomic_or(state, ", kOutsideSource, "); ok = 0; }\n",
      "  if (to < 0 || count <= 0 || to + count > ", elements, ") { atomic_or(state, ",
      kOutsideScratch, "); return 0; }\n", "  for (int e = to; e < to + count; ++e) {\n",
      "    const int owner = atomic_cmpxchg(state + ", StateOwners(kernel), " + e, -1, wave);\n",
      "    if (owner != -1 && owner != wave) { atomic_or(state, ", kSlotsOverlap, "); ok = 0; }\n",
      "  }\n", "  return ok;\n", "}\n",
      // A load that went outside the scratch spoils all of it.
      "#define STAND_IN_LAND { if (stand_in_count > 0) { ",
      "if (stand_in_to < 0 || stand_in_to + stand_in_count > ", elements,
      ") { for (int si = 0; si < ", elements, "; ++si) ", name, "[si] = (", scratch.type,
      ")(NAN); } ", "else if (stand_in_poison) { for (int si = 0; si < stand_in_count; ++si) ",
      name, "[stand_in_to + si] = (", scratch.type, ")(NAN); } ",
      "else { for (int si = 0; si < stand_in_count; ++si) ", name,
      "[stand_in_to + si] = stand_in_from_ptr[stand_in_from + si]; } } stand_in_count = 0; }\n",
      "#define qcom_sub_group_constant_load4(dst, src, to, from, count) { STAND_IN_LAND "
      "stand_in_loads++; stand_in_poison = !stand_in_check_load(stand_in_state, "
      "(__private void*)(dst) == (__private void*)",
      name, ", STAND_IN_SOURCE(src), (to), (from), (count), stand_in_wave, &stand_in_hash); ",
      "stand_in_from_ptr = (__constant ", scratch.type,
      "*)(src); stand_in_to = (to); stand_in_from = (from); stand_in_count = (count); }\n",
      "#define qcom_sub_group_constant_load8 qcom_sub_group_constant_load4\n",
      "#define qcom_sub_group_sync(flag) { if ((flag) == QCOM_CLK_CONST_LOAD_SYNC) STAND_IN_LAND "
      "}\n",
      // Lanes that loaded at all must have loaded alike: the same count, the same signature.
      "#define STAND_IN_EXIT { if (stand_in_loads > 0) { ",
      "const int sc = atomic_cmpxchg(stand_in_state + ", StateSubgroups(kernel),
      " + 2 * stand_in_subgroup, 0, stand_in_loads); ",
      "const int sh = atomic_cmpxchg(stand_in_state + ", StateSubgroups(kernel),
      " + 2 * stand_in_subgroup + 1, 0, (int)(stand_in_hash | 1u)); ",
      "if ((sc != 0 && sc != stand_in_loads) || (sh != 0 && sh != (int)(stand_in_hash | 1u))) "
      "atomic_or(stand_in_state, ",
      kLanesDisagree, "); } }\n");
}

}  // namespace

// With 2 uniform buffers and 32 scratch elements the owners start at 2 + 2 = 4 and the subgroups
// at 4 + 32 = 36. Each subgroup takes two ints, so subgroup 7 has its count at 50 and its
// signature at 51.
int StateOwners(const ConstantLoadKernel& kernel) {
  return kStateSizes + static_cast<int>(kernel.uniform_arguments.size());
}

int StateSubgroups(const ConstantLoadKernel& kernel) {
  return StateOwners(kernel) + kernel.scratch_elements;
}

// Joins the set bits in the order of the table: 5 gives the texts for 1 and 4 with "; " between
// them, and 0 gives an empty string.
std::string DescribeFaults(int faults) {
  constexpr std::pair<int, const char*> kNames[] = {
      {kLanesDisagree, "the lanes of a subgroup loaded differently"},
      {kSlotsOverlap, "the slots of two resident subgroups overlap"},
      {kOutsideSource, "a load reads outside its weights buffer"},
      {kOutsideScratch, "a load writes outside the scratch"},
      {kSourceNotUniform, "a load reads a buffer that is not sub_group_uniform"},
      {kNotIntoScratch, "a load writes elsewhere than the scratch"},
      {kReadOutsideScratch, "a read falls outside the scratch"},
  };
  std::vector<std::string> names;
  for (const auto& [bit, name] : kNames) {
    if ((faults & bit) != 0) names.emplace_back(name);
  }
  return absl::StrJoin(names, "; ");
}

EmulatedSource EmulateConstantLoads(std::string source, const control::OpenClGpu& gpu) {
  if (!UsesSubgroupBuiltIns(source)) return {std::move(source), std::nullopt};
  for (const char* extension :
       {"cl_qcom_subgroup_constant_load", "cl_qcom_subgroup_uniform_load"}) {
    // The kernel is located anew in each round because the erasure before it shifts the text.
    if (!ErasePragma(source, extension, FindKernel(source))) {
      return Refused(source, absl::StrCat("the subgroup built-ins need #pragma OPENCL EXTENSION ",
                                          extension, ": enable before the kernel"));
    }
  }

  // The concurrency limit qualifies the kernel, and keeps the resident waves to the top ids.
  int limit = gpu.waves;
  const size_t concurrency = source.find(kConcurrency);
  if (concurrency != std::string::npos) {
    const size_t from = concurrency + kConcurrency.size();
    const size_t to = source.find(")))", from);
    // The attribute's end must meet the keyword with nothing but whitespace between, and a second
    // attribute is refused. Without a kernel FindKernel gives npos, which no position equals, so
    // that is refused here too.
    if (to == std::string::npos || SkipSpaces(source, to + 3) != FindKernel(source) ||
        source.find(kConcurrency, from) != std::string::npos) {
      return Refused(source, "qcom_max_concurrent_subgroups must stand right before the kernel");
    }
    if (!absl::SimpleAtoi(source.substr(from, to - from), &limit) || limit < 1 ||
        limit > gpu.waves) {
      return Refused(source, absl::StrCat("qcom_max_concurrent_subgroups needs 1 to ", gpu.waves,
                                          " subgroups"));
    }
    // Positions found earlier are stale after this, hence the fresh search for the kernel below.
    source.erase(concurrency, to + 3 - concurrency);
  }

  const size_t kernel_at = FindKernel(source);
  // Each step passes npos on to the next, so the one test of `end` covers a missing kernel,
  // parameter list or body.
  const size_t open = kernel_at == std::string::npos ? kernel_at : source.find('(', kernel_at);
  const size_t close = open == std::string::npos ? open : Matching(source, open, '(', ')');
  const size_t body = close == std::string::npos ? close : source.find('{', close);
  const size_t end = body == std::string::npos ? body : Matching(source, body, '{', '}');
  if (end == std::string::npos) return Refused(source, "no kernel to rewrite");

  ConstantLoadKernel kernel;
  kernel.lanes = gpu.full_simd_wave_lanes;
  std::vector<Parameter> parameters;
  for (const std::string& text : SplitParameters(source.substr(open + 1, close - open - 1))) {
    parameters.push_back(ParseParameter(text));
  }
  std::vector<Parameter> uniform;
  const Parameter* scratch = nullptr;
  for (size_t i = 0; i < parameters.size(); ++i) {
    Parameter& parameter = parameters[i];
    if (parameter.uniform) {
      kernel.uniform_arguments.push_back(static_cast<int>(i));
      // Copied before the attribute is cut from the text; BuiltIns needs only the name.
      uniform.push_back(parameter);
      absl::StrReplaceAll({{kUniformAttribute, ""}}, &parameter.text);
    }
    if (parameter.scratch_bytes >= 0) {
      if (scratch != nullptr) return Refused(source, "more than one scratch");
      // Points into `parameters`, which must not grow from here on. The address also identifies
      // the scratch when the new list is built.
      scratch = &parameter;
      kernel.scratch_argument = static_cast<int>(i);
    }
  }
  if (uniform.empty()) {
    return Refused(source, "the constant loads need a __constant buffer with sub_group_uniform");
  }
  if (scratch == nullptr) {
    return Refused(source, "the constant loads need a __constant scratch with max_constant_size");
  }
  // A size of 64 gives 4 elements. Both types are 16 bytes wide, which the generated code counts
  // on wherever it multiplies by 16.
  if (scratch->scratch_bytes <= 0 || scratch->scratch_bytes % 16 != 0 ||
      (scratch->type != "float4" && scratch->type != "half8")) {
    return Refused(source, "the scratch needs a size in 16-byte float4 or half8 elements");
  }
  kernel.scratch_elements = scratch->scratch_bytes / 16;
  // The state is appended after the kernel's own parameters, so its index is their count and
  // theirs do not change.
  kernel.state_argument = static_cast<int>(parameters.size());

  std::vector<std::string> list;
  list.reserve(parameters.size() + 1);
  for (const Parameter& parameter : parameters) {
    // The scratch parameter keeps its place, so the indices of the arguments after it hold, but
    // takes another name, since the body now declares the old one.
    list.push_back(&parameter == scratch ? absl::StrCat("__constant ", parameter.type,
                                                        "* stand_in_unused_", parameter.name)
                                         : parameter.text);
  }
  list.emplace_back("__global int* stand_in_state");

  // Slot pointers point into the private copy, which every read checks its way into; every way
  // out of the kernel checks its loads.
  std::string text = source.substr(body + 1, end - body - 1);
  std::vector<SlotPointer> pointers = SlotPointers(text);
  std::string reads = ReadFunction(scratch->type, scratch->type, kernel.scratch_elements);
  for (const SlotPointer& pointer : pointers) {
    int other_uses = 0;
    text = CheckReads(text, pointer, other_uses);
    // Past its declaration, a slot pointer is only indexed, so that every read is checked.
    if (other_uses != 1) {
      return Refused(source, absl::StrCat("the stand-in follows ", pointer.name,
                                          " into the scratch only through indexed reads"));
    }
    // One function for each type, as a second definition would not compile. The bracket in the
    // search text keeps "float" from matching the function for "float4".
    if (!absl::StrContains(reads, absl::StrCat("stand_in_read_", pointer.type, "("))) {
      absl::StrAppend(&reads, ReadFunction(pointer.type, scratch->type, kernel.scratch_elements));
    }
  }
  // This count is not tested, unlike the one above: the bare name is a legitimate destination of a
  // load, and the load macro compares against it.
  int scratch_uses = 0;
  text = CheckReads(text, {scratch->type, scratch->name}, scratch_uses);
  // The address space changes because the slot pointers now refer to the lane's private array. The
  // braces around the exit keep it a single statement, so a "return;" under an "if" without braces
  // stays conditional as a whole.
  text = absl::StrReplaceAll(
      text, {{"__constant ", "__private "}, {"return;", "{ STAND_IN_EXIT return; }"}});
  // The macros and read functions come first, so that they are defined before the body uses them.
  // What follows the first kernel's closing brace is appended unchanged.
  return {absl::StrCat(BuiltIns(uniform, *scratch, kernel), reads, source.substr(0, open + 1),
                       absl::StrJoin(list, ",\n"), ") {",
                       SubgroupState(gpu, limit, *scratch, kernel.scratch_elements), text,
                       "  STAND_IN_EXIT\n}", source.substr(end + 1)),
          kernel};
}

bool HasFullSimdOption(const std::string& options) {
  for (absl::string_view word : absl::StrSplit(options, absl::ByAnyChar(" \t\n"))) {
    // Compares whole words, so a longer option that merely contains this one does not count.
    if (word == kFullSimdOption) return true;
  }
  return false;
}

// Uniform arguments 1 and 2, scratch argument 3 of 32 elements, state argument 5 and 128 lanes
// give "1,2 3 32 5 128". ParseKernel relies on this order and on the single spaces.
std::string SerializeKernel(const ConstantLoadKernel& kernel) {
  return absl::StrCat(absl::StrJoin(kernel.uniform_arguments, ","), " ", kernel.scratch_argument,
                      " ", kernel.scratch_elements, " ", kernel.state_argument, " ", kernel.lanes);
}

std::optional<ConstantLoadKernel> ParseKernel(const std::string& text) {
  const std::vector<std::string> words = absl::StrSplit(text, ' ');
  ConstantLoadKernel kernel;
  // Splitting keeps empty words, so a doubled space changes the count and is rejected. At least
  // one lane is required.
  if (words.size() != 5 || !absl::SimpleAtoi(words[1], &kernel.scratch_argument) ||
      !absl::SimpleAtoi(words[2], &kernel.scratch_elements) ||
      !absl::SimpleAtoi(words[3], &kernel.state_argument) ||
      !absl::SimpleAtoi(words[4], &kernel.lanes) || kernel.lanes < 1) {
    return std::nullopt;
  }
  // An empty first word gives an empty list rather than a failure, matching what SerializeKernel
  // writes for no uniform arguments.
  for (absl::string_view word : absl::StrSplit(words[0], ',', absl::SkipEmpty())) {
    int argument = 0;
    if (!absl::SimpleAtoi(word, &argument)) return std::nullopt;
    kernel.uniform_arguments.push_back(argument);
  }
  return kernel;
}

}  // namespace stand_in::opencl
