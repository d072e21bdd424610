#pragma once
// Text helpers that moderation and help replies share: ban durations, grouped numbers and
// help lists filtered by who is looking. Pure functions over the catalog; any code may call them.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// "1d 1h 1m 1s" and its kin: BAN_DURATION_DAYS from one day on, BAN_DURATION_HOURS from one
// hour on, else BAN_DURATION_MINUTES.
std::string format_duration_text(ProtocolLocale locale, std::uint64_t seconds);

// The decimal digits with a full stop "." between groups of three counted from the right
// (1234567 gives 1.234.567): the grouped numbers of the operator and server texts.
std::string format_thousands(std::uint64_t value);
// The same grouping with another separator (the whois shared size groups with ",").
std::string format_thousands(std::uint64_t value, char separator);

// One help line and who sees it:
//   0 everyone; 1 level 2 or more; 2 level 3 or more; 3 level 4 or more; 4 flag B clear;
//   5 flag B set; 6 level exactly 3; 7 channel operators; 8 channel operators or flag D.
struct HelpRow {
  Key key;
  std::uint8_t visibility;
};

struct HelpViewer {
  std::uint8_t level = 0;
  bool flag_b = false;
  bool channel_operator = false;
  bool flag_d = false;
};

bool help_row_visible(std::uint8_t visibility, const HelpViewer& viewer);

// The looked-up text of every visible row, "{version}" replaced by the version banner, then ".".
std::vector<std::string> build_help_lines(std::span<const HelpRow> rows, ProtocolLocale locale,
                                          const HelpViewer& viewer);

}  // namespace korvane::protocol_text
