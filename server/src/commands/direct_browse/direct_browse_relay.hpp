#pragma once
// The direct browse relay: a user asks another to list his files straight from his client (640
// naming the target); the target's client accepts (641 naming the requester). The server only
// brokers the meeting: it passes a 640 carrying the requester's name (and, when the target's data
// port is 0, the requester's address and port) to the target, and a 641 carrying the target's
// name, address and port back to the session that asked (through its pair return route). When
// the exchange cannot happen the requester gets a 642 (the nick and a quoted reason). A target
// behind a server link gets the message over that link with the sender's name in front; a
// message that came over a link is answered over it and never passed on to another link. No
// state of its own; every failure ends with an empty reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "commands/transfers/return_routes.hpp"
#include "commands/transfers/transfer_frames.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::direct_browse {

// The message type of each kind is 640 plus the kind.
enum class DirectBrowseKind : std::uint8_t { Request = 0, Accept = 1, Error = 2 };

// A decoded 640, 641 or 642: bytes in the sender's encoding.
struct DirectBrowseMessage {
  std::string nick;     // the other side
  std::string payload;  // the whole payload as received (what a link would carry)
  DirectBrowseKind kind = DirectBrowseKind::Request;
};

// The user who sent the message.
struct DirectBrowseSender {
  std::optional<session_registry::SessionHandle> actor;  // a local sender's session
  std::optional<p2p_transfer::ExtensionState> extension;
  std::uint8_t level = 0;
  std::string name;
  std::uint32_t address = 0;  // IPv4 as an unsigned number, 0 when unknown
  std::uint16_t data_port = 0;
  bool utf8 = false;
  // The link the message came over; none for a user of this server.
  std::optional<link_forwards::LinkUserRoute> origin;
};

enum class DirectBrowseErrorReason : std::uint8_t { Firewalled, NotOnline, Leech };

// Asked before a request of a sender who is not a Leech goes anywhere; false stops the relay
// without a reply.
class DirectBrowseAdmission {
 public:
  virtual ~DirectBrowseAdmission() = default;
  virtual bool admit(const DirectBrowseSender& sender, std::uint8_t flag) = 0;
};
// The admission the server runs with: every sender is admitted.
std::shared_ptr<DirectBrowseAdmission> admit_every_sender();

struct DirectBrowseRelayContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes;
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  std::shared_ptr<link_forwards::LinkRuntimeCell> links;  // none: no server links
  std::shared_ptr<DirectBrowseAdmission> admission;  // none: every sender is admitted
  // The not-online reason around the nick, in the server's protocol language.
  std::string offline_prefix;
  std::string offline_suffix;
  std::size_t max_payload = 0;
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::function<void(std::string_view)> write_line;  // standard error when empty
  // Hands a request or accept to the guild user of the name (sender, name, kind, the sender's
  // address and data port); true when a peer took it. Empty: no guild.
  std::function<bool(std::string_view, std::string_view, DirectBrowseKind, std::uint32_t, std::uint16_t)> guild;
};

using DirectBrowseReply = std::vector<protocol::Bytes>;

// The relay for a 640, 641 or 642 of a local session: the frames for the sender (none, or one
// 642). A 642 from a client is dropped.
rt::Awaitable<DirectBrowseReply> relay_direct_browse(DirectBrowseRelayContext context,
                                                     session_registry::SessionHandle actor, DirectBrowseMessage message,
                                                     bool utf8);

// The relay for a 640 or 641 that came over a server link from `sender` (its origin set): the
// same steps from the decoding of the nick on; a 642 for the sender goes back over its link.
rt::Awaitable<void> relay_linked_direct_browse(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                               DirectBrowseMessage message);

// The message to the linked server that owns the target: the sender's name in front of the
// payload as received, both in the link's encoding. Failures are logged.
rt::Awaitable<void> forward_direct_browse_to_link(DirectBrowseRelayContext context, DirectBrowseSender sender,
                                                  DirectBrowseMessage message, link_forwards::LinkUserRoute route);

// The 642 for a local sender (nick and the quoted reason in the sender's encoding); empty when
// the reason or the nick has no form in it or the frame does not fit. `kind` is the kind of the
// message that was not delivered (the firewall text names the target only for a request).
DirectBrowseReply deliver_direct_browse_error(const DirectBrowseRelayContext& context, const DirectBrowseSender& sender,
                                              std::string_view nick_text, DirectBrowseErrorReason reason,
                                              DirectBrowseKind kind);

}  // namespace korvane::direct_browse
