#pragma once
// The channel keys of a batch of channel entries received from a linked server: each name is
// checked against the channel-name rules and folded to its key. Pure; the link-synchronisation
// hook calls it before it applies the batch.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "state/channels/store/channel_name.hpp"

namespace korvane::channel_membership {

// The error id of a batch that holds an unusable channel name.
inline constexpr std::string_view kInboundChannelVoiceError = "inbound-channel-voice";

// The channel-name rule and key of the channel records (a name of 1 to 32 bytes without NUL,
// CR or LF, with A-Z lowered and every other byte kept; none for an unusable name).
using channel::channel_key;
using channel::kMaxChannelNameBytes;

// Inserts the key of every name (UTF-8) into `keys`, in order. At the first unusable name it
// stops and answers the error id; keys inserted before it stay, and the caller drops the set.
std::optional<std::string_view> collect_inbound_voice_channel_keys(
    std::span<const std::string_view> names, std::set<std::string>& keys);

}  // namespace korvane::channel_membership
