#include "state/channels/membership/inbound_channel_keys.hpp"

namespace korvane::channel_membership {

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
