#include "state/channels/store/channel_name.hpp"

#include "ascii_case.hpp"

namespace korvane::channel {

bool is_valid_channel_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxChannelNameBytes) return false;
  return name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::optional<std::string> channel_key(std::string_view name) {
  if (!is_valid_channel_name(name)) return std::nullopt;
  return encoding::ascii_lowercase(name);
}

std::expected<std::string, ChannelStoreError> normalize_channel_name(std::string_view name) {
  auto key = channel_key(name);
  if (!key) return std::unexpected(ChannelStoreError::invalid_channel(std::string(name)));
  return std::move(*key);
}

}  // namespace korvane::channel
