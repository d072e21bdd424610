#pragma once
// Channel names and keys: a channel name is 1 to 32 bytes of UTF-8 text without NUL, CR or LF,
// and its key (under which the registry and the store find it) is the name with the ASCII
// letters A-Z lowered; every other byte is kept. Pure; any code may call these.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/channels/store/channel_store_error.hpp"

namespace korvane::channel {

inline constexpr std::size_t kMaxChannelNameBytes = 32;

bool is_valid_channel_name(std::string_view name);

// The key of a valid name; none for any other.
std::optional<std::string> channel_key(std::string_view name);

// The key, or InvalidChannel carrying the refused text.
[[nodiscard]] std::expected<std::string, ChannelStoreError> normalize_channel_name(std::string_view name);

}  // namespace korvane::channel
