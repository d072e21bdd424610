#pragma once
// Delivery to a user's terminals: the expansion of a resolved user into its sessions, one batch to
// one session, and one text or frame to every session of a user. Queuing never waits: a full or
// closed queue refuses at once. No registry lock is held while frames are built or queued.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/user_lookup/lookup_context.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "wire_message.hpp"

namespace korvane::user_lookup {

using session_registry::DeliveryOutcome;

// Where a terminal's messages go: its local session, or the link that owns the remote user.
session_registry::DeliveryTarget delivery_target_of(UserTerminal terminal);

// A remote terminal as itself; a local one as every session of its user, in registry order. A
// poisoned registry logs a degraded line and answers the given terminal.
std::vector<UserTerminal> collect_user_terminals(const LookupContext& context, const UserTerminal& terminal);

// The messages as one batch to one local session. Remote terminal: Undeliverable; session gone or
// registry poisoned: Offline; a message too large: EncodingFailed; refused: Undeliverable, and the
// session's stop signal is raised.
DeliveryOutcome deliver_frame_to_session(const LookupContext& context, const UserTerminal& terminal,
                                         const std::vector<protocol::WireMessage>& messages);

// One frame to one local session, as deliver_frame_to_session with a batch of one; the frame's
// buffer is released before the outcome is returned, whatever it is.
DeliveryOutcome deliver_one_frame(const LookupContext& context, const session_registry::LocalTarget& session,
                                  protocol::WireMessage frame);

// "<sender> <text>" as message 205 to every session of a local user, encoded per session. With
// `skip_msg_off`, sessions hiding MSG are passed over (they count as delivered when nothing else
// answered yet); a session that cannot carry the text counts as Undeliverable.
DeliveryOutcome deliver_text_to_user_terminals(const LookupContext& context, std::string_view name_key,
                                               std::string_view sender, std::string_view text, bool skip_msg_off);
// The same to the sessions a read of the user gave (resolve_message_recipient's), each checked
// to be still there when its frame goes.
DeliveryOutcome deliver_text_to_message_terminals(const LookupContext& context, std::string_view name_key,
                                                  const std::vector<session_registry::MessageTerminal>& sessions,
                                                  std::string_view sender, std::string_view text, bool skip_msg_off);

// One frame built once and its bytes shared by every session of the user. Delivered when at least
// one session took it, else Undeliverable; a refusing session gets its stop signal raised.
DeliveryOutcome deliver_frame_to_user_sessions(const LookupContext& context, std::string_view name_key,
                                               const protocol::WireMessage& message);

// The text encoded per session as a message of the given type to every open session; a refusal
// does not raise the stop signal.
DeliveryOutcome deliver_to_user_sessions(const LookupContext& context, std::string_view name_key,
                                         std::uint16_t type, std::string_view text);

// A pingall answer for a user, ready to deliver to `user`.
struct PingallRequest {
  ResolvedUserWithServer user;
  protocol::WireMessage message;
};

// Message 751 "<first> pingall <second> <token>" for the named user (local, or on a linked server
// whose text encoding is known), both texts encoded for that user. None for nobody of that name,
// a failed lookup, an empty first text, a token of 0 or a text that cannot be encoded.
std::optional<PingallRequest> build_pingall_request(const LookupContext& context, std::string_view nickname,
                                                    std::string_view first, std::string_view second,
                                                    std::uint64_t token);

}  // namespace korvane::user_lookup
