#pragma once
// Standard error as the serve tests read it: line by line, leaving out the lines a test cannot
// predict.

#include <algorithm>
#include <string>
#include <string_view>

namespace korvane::test_helpers {

// The text without the lines for which `drop` answers true; every kept line ends with a line feed.
template <class Drop>
std::string without_lines(std::string_view err, Drop drop) {
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string_view line = err.substr(start, end - start);
    if (!drop(line)) kept.append(line).append("\n");
    start = end + 1;
  }
  return kept;
}

// How often `part` occurs in the text (overlapping occurrences counted).
inline std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The lines of the stale temp scan, which runs on a thread of its own and may write at any moment
// of a run (or of the next one), and whose findings depend on the other servers of the machine.
inline bool is_stale_scan_line(std::string_view line) { return line.starts_with("KORVANE_SHARE_TEMP_STALE_CLEANUP"); }

// The client port's start-up lines: the self-signed certificate made for a new data root (its
// fingerprint is random) and a meta port that another server of the machine already holds.
inline bool is_client_port_start_line(std::string_view line) {
  return line.starts_with("KORVANE_OPEN_NAP_TLS_SELF_SIGNED_CREATED ") || line.starts_with("KORVANE_META_PORT_DEGRADED ");
}

}  // namespace korvane::test_helpers
