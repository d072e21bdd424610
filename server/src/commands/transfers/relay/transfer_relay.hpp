#pragma once
// The transfer request relay: carries a download request (203, 500) or an uploader's answer
// (608, 609) from the user who sent it to the user it names. On the way it applies the transfer
// policy in a fixed order (membership gate, Leech, consent, own shares, points, the target's
// consent, the request limit, the ignore list, firewalls) and answers a refusal with the frames
// of transfer_refusals.hpp. A local target gets the frame of its own client (transfer_frames.hpp)
// in its own encoding; an answer goes back to the downloader's session that asked, through the
// return routes. A user of a linked server gets it over the link that owns the user, with the
// requester's name in front; a user of a guild peer gets it through the guild's hand-over. A
// message that came over one link is never passed on to another.
//
// Every lookup takes and releases its own lock inside the call; nothing is held across a wait.
// SQLite work (points, consent) runs on the blocking pool behind the hooks.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "settings/documents/runtime_sub_records.hpp"
#include "commands/transfers/link_forwards/link_forwards.hpp"
#include "commands/transfers/return_routes.hpp"
#include "commands/transfers/transfer_frames.hpp"
#include "commands/transfers/transfer_request_limit.hpp"
#include "protocol/text/key.hpp"
#include "rt/awaitable.hpp"
#include "rt/sync/sync.hpp"
#include "state/observability/operation_log/transfer_topology.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "state/session_registry/session_entry.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::remote_user_directory {
class RemoteUserDirectory;
}
namespace korvane::points {
class TransferPointGate;
}

namespace korvane::p2p_transfer {

using FrameList = std::vector<protocol::Bytes>;
using session_registry::SessionHandle;

// The decoded client message; every field in the requester's encoding, as received.
struct TransferRequestMessage {
  TransferRequestKind kind = TransferRequestKind::Download;
  std::string nick;      // argument 0: the other user
  std::string filename;  // argument 1 without its quotes
  std::string payload;   // the whole payload
  std::string tail;      // from argument 1 to the end (a quoted last argument without its quotes)
};

// The link a request came over: the owning server and the link's generation.
struct LinkOrigin {
  std::uint32_t server = 0;
  std::uint64_t generation = 0;
};

// The requester side of one relay.
struct TransferRequester {
  std::optional<LinkOrigin> origin;         // none: a user of this server
  std::optional<SessionHandle> session;     // a user of this server's session
  std::optional<ExtensionState> extension;  // that session's client extensions
  std::uint8_t level = 0;
  std::string name;  // display name
  std::uint32_t address = 0;  // IPv4 as Napster numbers it, 0 when none
  std::uint16_t data_port = 0;
  bool utf8 = false;           // the encoding of the message's text
  bool friend_account = false; // a registered friend account (never for a linked requester)
  std::uint8_t speed = 0;
};

// The membership gate's answer for a requester and kind.
enum class MembershipVerdict : std::uint8_t { Allow, Refuse, Failure };
class TransferMembershipGate {
 public:
  virtual ~TransferMembershipGate() = default;
  virtual MembershipVerdict check(const TransferRequester& requester, TransferRequestKind kind) = 0;
};

// Whether a name still lacks login consent (consent required or banned); a store that fails
// answers false. Reads the store on the blocking pool.
class TransferConsentCheck {
 public:
  virtual ~TransferConsentCheck() = default;
  virtual rt::Awaitable<bool> pending(std::string user_name) = 0;
};

// Where an accepted transfer is told (the transfer.accepted event of the operation log).
class TransferAcceptedLog {
 public:
  virtual ~TransferAcceptedLog() = default;
  // False when the log refused the event.
  virtual bool record(std::string_view actor, std::string_view target, std::string_view file_label,
                      operation_log::TransferTopology topology) = 0;
};

// A user of a guild peer that a transfer message can be handed to: the peer's table key and the
// nick as the peer announced it.
struct GuildTransferPresence {
  std::string peer;
  std::string nick;
};

// What goes to the guild: the kind, the sender's name and the decoded file name; a push (500)
// and an upload accept (608) carry the sender's address, data port and speed.
struct GuildTransferHandOver {
  TransferRequestKind kind = TransferRequestKind::Download;
  std::string requester;
  std::string filename;
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  std::uint8_t speed = 0;
};

// The guild as the transfer relays reach it (downloads and their answers, queue limits, direct
// browses); installed while a guild service runs.
class GuildTransferRoute {
 public:
  virtual ~GuildTransferRoute() = default;
  // The guild user of the name whose peer is connected and takes transfers; none otherwise.
  virtual std::optional<GuildTransferPresence> find_guild_transfer_presence(std::string_view name) = 0;
  // True when the message was queued to the peer.
  virtual bool hand_transfer_to_guild_peer(const GuildTransferPresence& presence,
                                           const GuildTransferHandOver& hand_over) = 0;
  // A queue limit (the sender, the downloader, the decoded file name and limit) or a direct
  // browse (the sender, the target, request or accept, the sender's address and data port) for
  // the guild user named; true when a peer took it.
  virtual bool relay_queue_limit_to_guild(std::string_view sender, std::string_view downloader,
                                          std::string_view filename, std::optional<std::uint64_t> limit) = 0;
  virtual bool relay_direct_browse_to_guild(std::string_view sender, std::string_view target, bool accept,
                                            std::uint32_t address, std::uint16_t port) = 0;
  // An uploader's answer or queue limit names its downloader as the upload request did. For a
  // guild user whose request reached the uploader under its own nickname, which is somebody
  // else's here, the name the guild user is shown under here; none otherwise. An answer takes
  // the request out (`keep` false), a queue limit leaves it for the answer.
  virtual std::optional<std::string> guild_downloader(std::string_view /*uploader*/, std::string_view /*nickname*/,
                                                      std::string_view /*file_name*/, bool /*keep*/) {
    return std::nullopt;
  }
};

// Filled once at start-up when a guild runs; empty until then and without a guild.
class GuildTransferRouteSlot {
 public:
  void fill(std::shared_ptr<GuildTransferRoute> route) {
    std::shared_ptr<GuildTransferRoute> empty;
    (void)route_.compare_exchange_strong(empty, std::move(route));
  }
  std::shared_ptr<GuildTransferRoute> get() const { return route_.load(); }

 private:
  std::atomic<std::shared_ptr<GuildTransferRoute>> route_;
};

// The shared handles the relay reads; each optional one absent means its step does nothing.
struct TransferRelayContext {
  std::shared_ptr<session_registry::SessionRegistry> registry;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> remote_users;  // none: nobody is remote
  std::shared_ptr<ReturnRouteTable> routes;            // none: answers go to every session
  std::shared_ptr<TransferMembershipGate> membership;  // none: everybody passes
  std::shared_ptr<points::TransferPointGate> point_gate;
  std::shared_ptr<TransferConsentCheck> consent;
  std::shared_ptr<TransferRequestLimiter> limiter;
  std::shared_ptr<TransferAcceptedLog> accepted_log;
  std::shared_ptr<std::atomic<std::uint64_t>> transfers_counter;
  std::shared_ptr<session_registry::LinkRouteHook> link_routes;  // how a linked requester is answered
  std::shared_ptr<link_forwards::LinkRuntimeCell> links;          // how a linked target is reached; none: no links
  std::shared_ptr<GuildTransferRouteSlot> guild = std::make_shared<GuildTransferRouteSlot>();
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names;  // none: built-in names
  protocol_text::ProtocolLocale locale = protocol_text::ProtocolLocale::En;
  std::size_t max_payload = 0;
  std::function<void(std::string_view)> write_line;  // diagnostics; standard error when empty
};

// A request limit that demotes (2) or bans (3) the requester: the caller carries it out.
struct TransferFloodVerdict {
  std::string requester_name;
  TransferRequestVerdict verdict = TransferRequestVerdict::RefusedDemote;
  std::uint32_t ban_minutes = 0;
};

// The shared state could not be read: the requester gets nothing.
enum class TransferRelayFailure : std::uint8_t { Unavailable };
using TransferRelayResult = std::expected<FrameList, TransferRelayFailure>;

struct SessionTransferOutcome {
  TransferRelayResult frames;
  std::optional<TransferFloodVerdict> flood;
};

// The relay for any requester. The frames are for a requester of this server (refusals); a
// linked requester's refusal goes back over its link and the list is empty.
rt::Awaitable<TransferRelayResult> relay_transfer_request(TransferRelayContext context, TransferRequester requester,
                                                          TransferRequestMessage message,
                                                          std::shared_ptr<std::optional<TransferFloodVerdict>> flood);

// The relay for a session of this server: the requester as the registry holds the session now
// (a session that is gone gets an empty list; a registry that cannot be read is a failure).
rt::Awaitable<SessionTransferOutcome> relay_session_transfer_request(TransferRelayContext context, SessionHandle session,
                                                                    TransferRequestMessage message, bool utf8,
                                                                    bool friend_account);

using session_registry::session_address_number;

// Counts an accepted transfer and tells the operation log; the file label is the name after its
// last slash or backslash, cut to 256 bytes at a character boundary.
void record_transfer_accepted(const TransferRelayContext& context, std::string_view actor, std::string_view target,
                              std::string_view file_name, operation_log::TransferTopology topology);

// The part of a file name after its last slash or backslash, at most 256 bytes of whole UTF-8
// characters.
std::string transfer_file_label(std::string_view file_name);

using session_registry::delivery_outcome_name;

// Writes one diagnostic line through the context.
void write_transfer_line(const TransferRelayContext& context, std::string_view line);

}  // namespace korvane::p2p_transfer
