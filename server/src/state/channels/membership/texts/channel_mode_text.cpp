#include "state/channels/membership/texts/channel_mode_text.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "ascii_case.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"

namespace korvane::channel_membership {
namespace {

using ModeWord = std::pair<std::uint64_t, std::string_view>;

constexpr std::array<ModeWord, 4> kChangeOrder{{
    {kModePrivate, "PRIVATE"}, {kModeModerated, "MODERATED"}, {kModeTopic, "TOPIC"}, {kModeRegistered, "REGISTERED"}}};
constexpr std::array<ModeWord, 4> kListOrder{{
    {kModeRegistered, "REGISTERED"}, {kModePrivate, "PRIVATE"}, {kModeModerated, "MODERATED"}, {kModeTopic, "TOPIC"}}};

constexpr ChannelModeWord kChannelModeWords[] = {
    {"+r", kModeRegistered, true},  {"-r", kModeRegistered, false}, {"+registered", kModeRegistered, true},
    {"-registered", kModeRegistered, false},
    {"+p", kModePrivate, true},     {"-p", kModePrivate, false},    {"+private", kModePrivate, true},
    {"-private", kModePrivate, false},
    {"+m", kModeModerated, true},   {"-m", kModeModerated, false},  {"+moderated", kModeModerated, true},
    {"-moderated", kModeModerated, false},
    {"+t", kModeTopic, true},       {"-t", kModeTopic, false},      {"+topic", kModeTopic, true},
    {"-topic", kModeTopic, false},
};

}  // namespace

const ChannelModeWord* find_channel_mode_word(std::string_view text) {
  const std::string lowered = encoding::ascii_lowercase(text);
  for (const auto& entry : kChannelModeWords) {
    if (entry.word == lowered) return &entry;
  }
  return nullptr;
}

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
