// Single-backtrack wildcard matching over code points.
#include "state/session_registry/operations/wildcard_match.hpp"

#include <optional>
#include <vector>

#include "name_key.hpp"
#include "utf8.hpp"

namespace korvane::session_registry {
namespace {

// The code points of lower-cased text; an ill-formed byte stands for itself as a negative value
// so that it still matches only itself.
std::vector<std::int32_t> folded_code_points(std::string_view text) {
  const std::string folded = encoding::lowercase_chars(text);
  std::vector<std::int32_t> points;
  std::size_t pos = 0;
  while (pos < folded.size()) {
    const std::size_t start = pos;
    const auto point = encoding::next_code_point(folded, pos);
    points.push_back(point == encoding::kInvalidUtf8 ? -1 - static_cast<unsigned char>(folded[start]) : point);
  }
  return points;
}

}  // namespace

bool wildcard_match(std::string_view text, std::string_view pattern) {
  const auto t = folded_code_points(text);
  const auto p = folded_code_points(pattern);
  std::size_t ti = 0;
  std::size_t pi = 0;
  std::optional<std::size_t> star;  // pattern position of the last '*'
  std::size_t star_text = 0;        // text position that '*' was matched up to
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && p[pi] == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_text = ti;
    } else if (star) {
      pi = *star + 1;
      ti = ++star_text;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace korvane::session_registry
