#include "state/session_registry/operations/channel_mode_text.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace korvane::session_registry {

std::string format_channel_mode_changes(std::uint64_t old_modes, std::uint64_t new_modes) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 4> kModes{{
      {"PRIVATE", 2}, {"MODERATED", 4}, {"TOPIC", 8}, {"REGISTERED", 1}}};
  std::string text;
  for (const auto& [name, bit] : kModes) {
    if (((old_modes ^ new_modes) & bit) == 0) continue;
    text += (new_modes & bit) != 0 ? " +" : " -";
    text += name;
  }
  return text;
}

}  // namespace korvane::session_registry
