#pragma once
// The queue-limit relay: an uploader's client tells the user who asked for a file (619: the
// downloader's nick, the file name, an optional limit) that the downloader has reached its queue
// limit. The relay carries it to the downloader's sessions as 620 (uploader, quoted file name,
// the file's size, the limit), choosing the session that asked through the return routes; a
// downloader known only behind a server link gets it over that link (a 619 with the uploader's
// name in front), one known nowhere makes a not-online notice for the uploader. A 619 that came
// over a link is never passed on to another link. It keeps no state of its own.
//
// The size in the 620 is read from the uploader's own share session (the file is the uploader's),
// 0 for a sender without one here and on any failure; it runs on the blocking pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "commands/transfers/return_routes.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "rt/awaitable.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_registry.hpp"

namespace korvane::shares {
class ShareRepository;
}

namespace korvane::queue_limit {

// A decoded 619: every field is bytes in the sender's encoding.
struct QueueLimitMessage {
  std::string nick;
  std::string filename;
  std::optional<std::string> limit;
  std::string payload;  // the whole payload as received: what a link carries on
};

// The user who sent the 619.
struct QueueLimitSender {
  std::string name;          // display name
  bool utf8 = false;         // the encoding of the message's bytes
  bool hides_errors = false;  // the ERROR user mode is switched off
  // The share session the file's size is read from: the sender's own session here; none for a
  // sender of another server.
  std::optional<session_registry::SessionHandle> share_session;
  // The link the 619 came over; none for a user of this server.
  std::optional<link_forwards::LinkUserRoute> origin;
};

// Blocking: the size of the named file (decoded text) in the share session; none when the
// session shares no such file; the store's error text on failure.
using ShareSizeLookup = std::function<std::expected<std::optional<std::uint64_t>, std::string>(
    const session_registry::SessionHandle& session, const std::string& file_name)>;
ShareSizeLookup share_size_lookup(const shares::ShareRepository& repository);

struct QueueLimitRelayContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;
  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes;
  std::shared_ptr<session_registry::LinkRouteHook> link_route_hook;
  std::shared_ptr<link_forwards::LinkRuntimeCell> links;  // none: no server links
  ShareSizeLookup share_size;  // none: sharing is not configured, every size is 0
  // The not-online notice around the nick, in the server's protocol language.
  std::string offline_prefix;
  std::string offline_suffix;
  std::size_t max_payload = 0;
  std::function<void(std::string_view)> write_line;  // standard error when empty
  // Hands a queue limit to the guild user of the downloader's name (sender, downloader, file
  // name, limit); true when a peer took it. Empty: no guild.
  std::function<bool(std::string_view, std::string_view, std::string_view, std::optional<std::uint64_t>)> guild;
  // The name here of the guild user that asked the sender for the file under its own nickname,
  // somebody else's here (sender, nickname, file name); none otherwise. Empty: no guild.
  std::function<std::optional<std::string>(std::string_view, std::string_view, std::string_view)> guild_downloader;
};

using QueueLimitReply = std::vector<protocol::Bytes>;

// The relay for a 619 of a local session: the frames for the sender (none or the not-online
// 404), or none when the relay failed (the registry or the routes unreadable, a notice that
// cannot be framed).
rt::Awaitable<std::optional<QueueLimitReply>> relay_queue_limit(std::shared_ptr<const QueueLimitRelayContext> context,
                                                                session_registry::SessionHandle actor,
                                                                QueueLimitMessage message, bool utf8);

// The relay for a 619 that came over a server link from `sender` (its origin set): delivered to
// the downloader's sessions here, else offered to the guild; nothing goes back. False when the
// relay failed (the registry or the routes unreadable).
rt::Awaitable<bool> relay_linked_queue_limit(std::shared_ptr<const QueueLimitRelayContext> context,
                                             QueueLimitSender sender, QueueLimitMessage message);

// The 619 to the linked server that owns the downloader: the uploader's name in front of the
// payload as received, both in the link's encoding. Failures are logged, never answered.
rt::Awaitable<void> forward_queue_limit_to_link(std::shared_ptr<const QueueLimitRelayContext> context,
                                                QueueLimitSender sender, QueueLimitMessage message,
                                                link_forwards::LinkUserRoute route);

// The limit a 619 carries to the guild: an optional "+" and digits that fit 64 bits; none for
// anything else.
std::optional<std::uint64_t> parse_guild_queue_limit(std::string_view text);

// One 620 to one session of the downloader; true when the session's queue took it.
rt::Awaitable<bool> deliver_queue_limit_locally(std::shared_ptr<const QueueLimitRelayContext> context,
                                                QueueLimitSender sender, QueueLimitMessage message,
                                                std::string filename_text, session_registry::SessionSnapshot recipient);

// The not-online notice for the sender: empty when it hides errors or the texts do not fit; none
// when the notice cannot be framed.
std::optional<QueueLimitReply> build_not_online_notice(const QueueLimitRelayContext& context,
                                                       const QueueLimitSender& sender, std::string_view nick_text);

// The 620 payload: the uploader, the quoted file name, the size's low 32 bits as a signed
// number, the limit text ("0" when none). Every part already in the recipient's encoding.
std::string queue_limit_notice_payload(std::string_view uploader, std::string_view file_name, std::uint64_t size,
                                       std::optional<std::string_view> limit);

}  // namespace korvane::queue_limit
