/*
 * Compares the single string first, then the lists; std::equal with both ends given also rejects
 * different lengths.
 */
#include "file/base/tavrin_equal.h"

#include <algorithm>

namespace file {

bool TavrinEquals(const tavrin::Tavrin& a, const tavrin::Tavrin& b) {
  return a.string_2() == b.string_2() && std::equal(a.string_1().begin(), a.string_1().end(),
                                                    b.string_1().begin(), b.string_1().end());
}

}  // namespace file
