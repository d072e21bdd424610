#pragma once
// The texts a client session needs before and around login, in strict CP932, bound to one
// protocol locale. Built by start-up wiring and handed to the session service; pure.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

// The two halves of the offline-user reply, as texts and as CP932 bytes.
struct OfflineReplyParts {
  std::string prefix_bytes;
  std::string suffix_bytes;
  std::string prefix_text;
  std::string suffix_text;
};

class SessionTextSource {
 public:
  explicit SessionTextSource(ProtocolLocale locale) : locale_(locale) {}

  ProtocolLocale locale() const { return locale_; }

  // Each answer is none when the text cannot be encoded in CP932.
  std::optional<std::string> unregistered_auth_rejection() const;
  std::optional<std::string> wrong_password_rejection() const;
  std::optional<std::string> share_invalid_arguments() const;
  std::optional<std::string> set_speed_invalid_speed() const;
  std::optional<std::string> set_pass_changed() const;
  // By refusal kind: 0 invalid channel, 1 creation denied, 2 too many channels, 3 channel
  // full, 4 permission denied; none for any other kind.
  std::optional<std::string> channel_join_refusal(std::uint8_t kind) const;
  std::optional<OfflineReplyParts> private_message_offline_parts() const;

 private:
  std::optional<std::string> cp932_text(Key key) const;

  ProtocolLocale locale_;
};

}  // namespace korvane::protocol_text
