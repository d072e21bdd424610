#pragma once
// The notices of a user whom a linked server removed from the network: one per local session of
// that name, in its client's encoding, telling which server ended it. The caller queues each
// frame on its session and ends the session.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "protocol/text/catalog.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::link_extension {

struct KickedSession {
  session_registry::SessionHandle handle;
  bool utf8 = false;  // the session's client reads UTF-8, else CP932
};

struct RemoteKickNotice {
  session_registry::SessionHandle handle;
  std::optional<protocol::Bytes> frame;  // message 0; none when no server is known or it cannot be built
};

// `kicking_server` is the alias of the server that removed the user (its host name when it has
// no alias); none when that server is not known, and then no session gets a frame.
[[nodiscard]] std::vector<RemoteKickNotice> render_remote_kick_notices(std::span<const KickedSession> sessions,
                                                                       std::optional<std::string_view> kicking_server,
                                                                       protocol_text::ProtocolLocale locale,
                                                                       std::size_t max_frame_length);

}  // namespace korvane::link_extension
