#include "protocol/text/session_text_source.hpp"

#include <array>

#include "protocol/text/catalog.hpp"
#include "protocol/text/encoded_text.hpp"

namespace korvane::protocol_text {
namespace {

constexpr std::array<Key, 5> kJoinRefusalKeys = {
    Key::INVALID_CHANNEL, Key::CHANNEL_CREATE_DENIED,  Key::TOO_MANY_CHANNELS,
    Key::CHANNEL_FULL,    Key::PERMISSION_DENIED_BODY,
};

}  // namespace

std::optional<std::string> SessionTextSource::cp932_text(Key key) const {
  return detail::cp932_encoded(lookup_protocol_text(key, locale_));
}

std::optional<std::string> SessionTextSource::unregistered_auth_rejection() const {
  return cp932_text(Key::UNREGISTERED_AUTH_REJECTION);
}

std::optional<std::string> SessionTextSource::wrong_password_rejection() const {
  return cp932_text(Key::WRONG_PASSWORD_REJECTION);
}

std::optional<std::string> SessionTextSource::share_invalid_arguments() const {
  return cp932_text(Key::SHARE_INVALID_ARGUMENTS);
}

std::optional<std::string> SessionTextSource::set_speed_invalid_speed() const {
  return cp932_text(Key::SET_SPEED_INVALID_SPEED);
}

std::optional<std::string> SessionTextSource::set_pass_changed() const {
  return cp932_text(Key::SET_PASS_CHANGED);
}

std::optional<std::string> SessionTextSource::channel_join_refusal(std::uint8_t kind) const {
  if (kind >= kJoinRefusalKeys.size()) return std::nullopt;
  return cp932_text(kJoinRefusalKeys[kind]);
}

std::optional<OfflineReplyParts> SessionTextSource::private_message_offline_parts() const {
  const std::string_view prefix =
      lookup_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_PREFIX, locale_);
  const std::string_view suffix =
      lookup_protocol_text(Key::PRIVATE_MESSAGE_OFFLINE_SUFFIX, locale_);
  auto prefix_bytes = detail::cp932_encoded(prefix);
  auto suffix_bytes = detail::cp932_encoded(suffix);
  if (!prefix_bytes || !suffix_bytes) return std::nullopt;
  return OfflineReplyParts{std::move(*prefix_bytes), std::move(*suffix_bytes), std::string(prefix),
                           std::string(suffix)};
}

}  // namespace korvane::protocol_text
