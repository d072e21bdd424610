#include "state/channels/membership/channel_mode_text.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "state/channels/membership/channel_registry.hpp"

namespace korvane::channel_membership {
namespace {

using ModeWord = std::pair<std::uint64_t, std::string_view>;

constexpr std::array<ModeWord, 4> kChangeOrder{{
    {kModePrivate, "PRIVATE"}, {kModeModerated, "MODERATED"}, {kModeTopic, "TOPIC"}, {kModeRegistered, "REGISTERED"}}};
constexpr std::array<ModeWord, 4> kListOrder{{
    {kModeRegistered, "REGISTERED"}, {kModePrivate, "PRIVATE"}, {kModeModerated, "MODERATED"}, {kModeTopic, "TOPIC"}}};

}  // namespace

std::string format_channel_mode_changes(std::uint64_t before, std::uint64_t after) {
  std::string text;
  for (const auto& [bit, word] : kChangeOrder) {
    if (((before ^ after) & bit) == 0) continue;
    text.push_back(' ');
    text.push_back((after & bit) != 0 ? '+' : '-');
    text.append(word);
  }
  return text;
}

std::string format_channel_modes(std::uint64_t mode) {
  std::string text;
  for (const auto& [bit, word] : kListOrder) {
    if ((mode & bit) == 0) continue;
    if (!text.empty()) text.push_back(' ');
    text.push_back('+');
    text.append(word);
  }
  return text.empty() ? std::string("<empty>") : text;
}

}  // namespace korvane::channel_membership
