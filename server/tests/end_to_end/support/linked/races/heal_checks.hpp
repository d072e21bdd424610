#pragma once
// Which kinds of replicated state the split-and-heal actions hold the servers to. Each action
// always makes its changes and traces what every server shows after the heal; a kind that is
// checked fails the seed when the servers do not all show the value of the newest change within
// the bound, one that is not is only traced ("left apart, not checked").
// The table holds the kinds checked by default; KORVANE_HEAL_CHECKS, when set, replaces that
// choice for one run: "all", "none", or kinds separated by commas ("topic,mode").

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korvane::test_helpers {

enum class HealCheck {
  topic,      // the checked channel's topic after a split in which both sides set one
  mode,       // one mode letter of it, changed on both sides
  ban,        // its ban list, each side having banned a name
  level,      // an account's level, set on both sides
  join,       // a join on a server restarted after kill -9, before its links are back: the
              // channel's topic and modes are then checked as well, whatever their own rows say
  ban_unban,  // a channel ban and its removal back to back on one server while another bans
  user_ban,   // a user ban on one side and its unban on the other (or the other way round)
};

struct HealCheckRow {
  HealCheck kind;
  std::string_view name;  // as KORVANE_HEAL_CHECKS names it
  bool checked_by_default;
};

inline constexpr HealCheckRow kHealChecks[] = {
    {HealCheck::topic, "topic", true},    {HealCheck::mode, "mode", true},
    {HealCheck::ban, "ban", true},        {HealCheck::level, "level", true},
    {HealCheck::join, "join", true},      {HealCheck::ban_unban, "ban-unban", true},
    {HealCheck::user_ban, "user-ban", true},
};

inline std::string_view heal_check_name(HealCheck kind) {
  return std::ranges::find(kHealChecks, kind, &HealCheckRow::kind)->name;
}

// Whether `kind` is checked in this run.
inline bool heal_checked(HealCheck kind) {
  const HealCheckRow& row = *std::ranges::find(kHealChecks, kind, &HealCheckRow::kind);
  const char* chosen = std::getenv("KORVANE_HEAL_CHECKS");
  if (chosen == nullptr) return row.checked_by_default;
  const std::string list = chosen;
  if (list == "all") return true;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    if (std::string_view(list).substr(at, end - at) == row.name) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace korvane::test_helpers
