#pragma once
// Small synchronous steps of command execution: the reply forms of the unregister, set-level,
// nuke and channel-ban commands, the notice a killed user is sent, the first login error a session can read, the reply to a legacy variable,
// the server-mask test of server-directed commands, and the per-session values of a whois line.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "messages/notice.hpp"
#include "protocol/text/key.hpp"
#include "state/session_registry/session_registry.hpp"
#include "state/session_registry/snapshots.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::command_replies {

// As build_optional_notice_message, told whether errors are wanted instead of hidden.
std::optional<protocol::Bytes> build_notice_message_when_wanted(std::optional<std::string_view> encoded,
                                                                const std::optional<protocol::NoticeTarget>& route,
                                                                bool errors_wanted,
                                                                const protocol::NoticeRecipient& recipient);
// With the flag, message 404 of the text; without it nothing.
std::vector<protocol::Bytes> reply_error_if_wanted(bool wanted, std::optional<std::string_view> encoded,
                                                   std::size_t max_payload);
// "no such channel" (permission_denied false) or "permission denied" for the requester; nothing
// for a requester that hides ERROR when there is no route.
std::optional<protocol::Bytes> reply_channel_lookup_failure(bool hides_error,
                                                            const std::optional<protocol::NoticeTarget>& route,
                                                            bool permission_denied,
                                                            protocol_text::ProtocolLocale locale,
                                                            const protocol::NoticeRecipient& recipient);
// The first text the session's encoding can carry, as message 0.
std::optional<protocol::Bytes> first_encodable_login_error(std::span<const std::string> texts, bool utf8,
                                                           std::size_t max_payload);
// "<name> = <value>" along the route (or as message 404).
std::optional<protocol::Bytes> format_variable_reply(std::string_view name, std::string_view value,
                                                     const std::optional<protocol::NoticeTarget>& route,
                                                     const protocol::NoticeRecipient& recipient);
// Whether a mask (wildcards, case-insensitive) matches the server's name or alias.
bool any_mask_matches_this_server(std::span<const std::string> masks, std::string_view server_name,
                                  std::string_view server_alias);
// The actor's reply of the nuke handler: a notice along the route or message 404, only while the
// actor's session is there and does not hide ERROR messages; nothing for the console (no session).
std::optional<protocol::Bytes> reply_to_actor_if_errors_shown(
    const session_registry::SessionRegistry& registry, const std::optional<session_registry::SessionHandle>& actor,
    std::optional<std::string_view> encoded, const std::optional<protocol::NoticeTarget>& route,
    const protocol::NoticeRecipient& recipient);

// What a kill tells the killed session before it is disconnected: the frame, the session it is
// for, and a sender of its own on that session's queue, so the queue stays open for it.
struct KillTargetNotice {
  rt::mpsc::Sender<session_registry::EgressMessage> sender;
  session_registry::SessionId session_id;
  protocol::Bytes frame;
};
// "You were killed." in the server language, encoded for the killed session, as message 404;
// none when it cannot be encoded or framed, or when the session's queue is closed.
std::optional<KillTargetNotice> prepare_kill_target_notice(const session_registry::SessionSnapshot& killed,
                                                           protocol_text::ProtocolLocale locale,
                                                           std::size_t max_payload);

// The distinct texts of the formatter over the sessions, in first-seen order, joined by ",".
std::string join_distinct_session_values(
    std::span<const session_registry::SessionSnapshot> sessions,
    const std::function<std::string(const session_registry::SessionSnapshot&)>& format);
// The session's IPv4 address dotted, "0.0.0.0" without one.
std::string session_ip_text(const session_registry::SessionSnapshot& session);

}  // namespace korvane::command_replies
