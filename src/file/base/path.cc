/*
 * Splits, joins and simplifies paths by their text alone, without looking at what they name.
 */
#include "file/base/path.h"

#include <algorithm>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"

namespace file {

std::string JoinPath(absl::string_view a, absl::string_view b) {
  if (a.empty() || b.empty()) return absl::StrCat(a, b);
  return absl::StrCat(absl::StripSuffix(a, "/"), "/", absl::StripPrefix(b, "/"));
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, which selects the whole path.
absl::string_view Basename(absl::string_view path) { return path.substr(path.rfind('/') + 1); }

absl::string_view Dirname(absl::string_view path) {
  const size_t slash = path.rfind('/');
  return path.substr(0, slash == path.npos ? 0 : std::max<size_t>(slash, 1));
}

std::string CleanPath(absl::string_view path) {
  const bool absolute = absl::StartsWith(path, "/");
  std::vector<absl::string_view> kept;
  for (const absl::string_view component : absl::StrSplit(path, '/', absl::SkipEmpty())) {
    if (component == ".") continue;
    // A relative path keeps the ".." that climb above its start, while an absolute one drops them:
    // "a/../../b" becomes "../b", and "/../a" becomes "/a".
    if (component == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (component != ".." || !absolute) {
      kept.push_back(component);
    }
  }
  if (kept.empty() && !absolute) return ".";
  return absl::StrCat(absolute ? "/" : "", absl::StrJoin(kept, "/"));
}

}  // namespace file
