#pragma once
// How large the protocol messages of a channel's texts are on the wire: the message carrying its
// name with its topic, and the messages that deliver its message of the day, each measured in
// strict CP932 and in UTF-8 and the larger of the encodings in which it can be built taken.
// The channel routes compare them with the channel payload limit. Pure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane::admin_management {

// The name, a blank and the text; none when neither encoding can carry both texts.
std::optional<std::uint64_t> wire_payload_size(std::string_view name, std::string_view text);

// The largest of the message-of-the-day messages (one per line that is sent); none when no
// message can be built in either encoding.
std::optional<std::uint64_t> motd_payload_size(std::string_view name, std::string_view motd);

}  // namespace korvane::admin_management
