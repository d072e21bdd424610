#pragma once
// GuildPeerRequest: the body of the guild-peer add and change routes, holding the shared guild
// key as a secret. Read by the admin guild-peer routes and handed as it is to the guild peer
// store; its printed form never shows the key.

#include <fmt/ostream.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

// Keys `hostname`, `port`, `connectHost`, `enabled`, `key`, `autoReconnect`, `comment`;
// unknown keys refused. `connectHost` and `key` may be absent or null (no value; no key on a
// change keeps the stored one), `comment` defaults to empty; the others are required.
struct GuildPeerRequest {
  std::string hostname;
  std::uint16_t port = 0;
  std::optional<std::string> connect_host;
  bool enabled = true;
  std::optional<protocol::SecretBytes> key;
  bool auto_reconnect = true;
  std::string comment;
  friend bool operator==(const GuildPeerRequest&, const GuildPeerRequest&) = default;
};
const json::RecordSpec& record_spec(const GuildPeerRequest*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<GuildPeerRequest, json::ReadError> read_guild_peer_request(
    std::string_view body);

// Every field by its key, the key itself as "[REDACTED]" (or "none").
std::ostream& operator<<(std::ostream& out, const GuildPeerRequest& request);

}  // namespace korvane::admin

template <>
struct fmt::formatter<korvane::admin::GuildPeerRequest> : fmt::ostream_formatter {};
