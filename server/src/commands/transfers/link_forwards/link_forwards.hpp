#pragma once
// The hand-over of a user's message to the linked server that owns the user it names: the
// sender's name, one space and the payload as the sender's client sent it, both re-encoded for
// the link, sent as a message of the same number on the route of that user. The relays of
// transfers, queue limits and direct browses reach the link layer only through here.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "links/runtime/link_runtime.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::link_forwards {

// The route to a user of a linked server: the link id of that user's server and the link session
// through which it was learnt.
struct LinkUserRoute {
  std::int32_t link_id = 0;
  std::uint64_t generation = 0;
  friend bool operator==(const LinkUserRoute&, const LinkUserRoute&) = default;
};
LinkUserRoute link_route_of(const remote_user_directory::RemoteUser& user);

// The server-link runtime as the relays reach it: a weak reference the start fills once the links
// run (the runtime context's cell of the same type).
using LinkRuntimeCell = rt::Mutex<std::weak_ptr<server_link::LinkRuntime>>;
// The live runtime; none when the cell is absent or empty, the runtime is gone, or the cell is
// poisoned.
std::shared_ptr<server_link::LinkRuntime> upgrade_link_runtime(const std::shared_ptr<LinkRuntimeCell>& cell);

// How a hand-over ended; each relay writes its own line for the failures.
enum class LinkForwardResult : std::uint8_t {
  Sent,
  OwnerUnavailable,  // no link runtime
  NoSession,         // no synchronized link session carries the route
  SenderNotEncodable,
  PayloadNotTranscodable,
  SendFailed,
};

// The text encoding of the link session that carries the route: true for UTF-8, false for
// CP932; none when no synchronized session carries it or there is no link runtime.
rt::Awaitable<std::optional<bool>> link_route_text_utf8(std::shared_ptr<LinkRuntimeCell> links, LinkUserRoute route);

// Sends `<sender> <payload>` as message `type` on the route; `payload_utf8` is the encoding of
// the payload's bytes.
rt::Awaitable<LinkForwardResult> forward_to_linked_user(std::shared_ptr<LinkRuntimeCell> links,
                                                        LinkUserRoute route, std::uint16_t type,
                                                        std::string sender, std::string payload, bool payload_utf8);

}  // namespace korvane::link_forwards
