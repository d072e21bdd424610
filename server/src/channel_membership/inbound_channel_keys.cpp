#include "channel_membership/inbound_channel_keys.hpp"

namespace korvane::channel_membership {

std::optional<std::string> channel_key(std::string_view name) {
  if (name.empty() || name.size() > kMaxChannelNameBytes) return std::nullopt;
  if (name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::optional<std::string_view> collect_inbound_voice_channel_keys(
    std::span<const std::string_view> names, std::set<std::string>& keys) {
  for (const auto name : names) {
    auto key = channel_key(name);
    if (!key) return kInboundChannelVoiceError;
    keys.insert(std::move(*key));
  }
  return std::nullopt;
}

}  // namespace korvane::channel_membership
