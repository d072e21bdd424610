#pragma once
// The two client messages the server passes on to another user instead of answering: the user
// ping and its answer (751, 752; kind 74) and the data-port error (626; kind 77). Each is sent to
// every terminal of the target, in that terminal's encoding, with the sender's display name in
// place of the target; the sender hears back only when nobody could be reached. The name
// "server" (any ASCII case) stands for this server: clients answer its liveness ping with 752
// "server", which is never relayed.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "protocol/text/key.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::transfer_relays {

struct UserRelayContext {
  user_lookup::LookupContext lookup;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::function<void(std::string_view)> write_line;  // standard error when empty
  // Offers the message (sender's display name, target, type, second field, UTF-8) to a guild
  // user of the target's name; true when it went. None: no guild.
  std::function<bool(std::string_view, std::string_view, std::uint16_t, const std::optional<std::string>&, bool)>
      guild_notice;
};

struct UserRelayRequest {
  session_registry::SessionHandle sender;
  std::string target;               // the target's bytes as received
  std::optional<std::string> text;  // the optional second field's bytes
  std::uint16_t type = 0;           // 751, 752 or 626
  bool utf8 = false;                // the sender speaks UTF-8
};

// The shared state could not be read: no frames at all.
enum class RelayFailure : std::uint8_t { Unavailable };

using RelayReply = std::expected<std::vector<protocol::Bytes>, RelayFailure>;

// Ping or pong. A 751 from a Leech or User to someone who ignores the sender is answered as if the
// target were not online. Failure when the registry or the directory cannot be read.
rt::Awaitable<RelayReply> relay_ping(UserRelayContext context, UserRelayRequest request);

// The data-port error. The second field is passed on unchanged when sender and terminal speak the
// same encoding. A registry or directory that cannot be read is logged
// ("KORVANE_DATA_PORT_ERROR_RELAY_DEGRADED error_id=target-lookup") and the target taken as
// absent; the not-online reply then goes as message 404 whatever the sender's ERROR setting.
rt::Awaitable<RelayReply> relay_data_port_error(UserRelayContext context, UserRelayRequest request);

}  // namespace korvane::transfer_relays
