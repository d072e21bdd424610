#pragma once
// The point commands as command execution calls them: the runtime context's main database is the
// point store (without one every point step does nothing and answers nothing), its session
// registry and remote-user directory find and reach the receiver of a transfer, and replies are
// encoded for the session they go to. Every store call runs on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "messages/notice.hpp"
#include "storage/points/point_replies.hpp"
#include "storage/points/point_rules.hpp"
#include "commands/user_lookup/lookup_context.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/snapshots.hpp"

namespace korvane::point_commands {

// The point rules over the context's main database, each balance they change told to the
// context's balance observer; no store without a database.
points::PointRuleContext point_rules_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                        points::PointDiagnostics diagnostics);

// The rules and the user lookup a transfer needs (command execution's lookup over the context).
points::PointCommandContext point_command_context_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                                     user_lookup::LookupContext lookup,
                                                     points::PointDiagnostics diagnostics);

// The typing user as the registry holds it: display name, level and text mode.
points::PointCommandSender point_sender_of(const runtime_bootstrap::SessionRuntimeContext& context,
                                           const session_registry::SessionSnapshot& sender);

// ">point [<user> <amount> [reason]]", the text after the verb already decoded.
rt::Awaitable<std::vector<protocol::Bytes>> run_point_command(runtime_bootstrap::SessionRuntimeContext context,
                                                              user_lookup::LookupContext lookup,
                                                              session_registry::SessionSnapshot sender,
                                                              std::optional<protocol::NoticeTarget> notice_target,
                                                              std::string text, points::PointDiagnostics diagnostics);

// ChanServ "point <channel> <user> [<amount> [reason]]", the text after the verb decoded; none
// when a word of it is not valid text.
rt::Awaitable<std::vector<protocol::Bytes>> run_chanserv_point_verb(runtime_bootstrap::SessionRuntimeContext context,
                                                                    user_lookup::LookupContext lookup,
                                                                    session_registry::SessionSnapshot sender,
                                                                    std::optional<std::string> text,
                                                                    points::PointDiagnostics diagnostics);

// The balance of the name's registered account; none without one, without a point row or on a
// failure (logged).
rt::Awaitable<std::optional<std::int64_t>> read_user_point_balance(runtime_bootstrap::SessionRuntimeContext context,
                                                                    std::string user_name,
                                                                    points::PointDiagnostics diagnostics);

// "   Point: <balance>" for a whois of the name while points are on; empty otherwise.
rt::Awaitable<std::string> whois_point_suffix(runtime_bootstrap::SessionRuntimeContext context, std::string user_name,
                                              points::PointDiagnostics diagnostics);

// The login floor of a registered user, then the balance notice (404) while points are on.
rt::Awaitable<std::optional<protocol::Bytes>> apply_login_point_floor(
    runtime_bootstrap::SessionRuntimeContext context, points::AccountId account, points::PointReplyRecipient recipient,
    points::PointDiagnostics diagnostics);

// A finished download (219) costs, a finished upload (221) earns, for the session's user as the
// registry holds it now; nothing for a session that is gone or a Leech.
rt::Awaitable<void> settle_transfer_points(runtime_bootstrap::SessionRuntimeContext context,
                                           session_registry::SessionHandle session,
                                           points::TransferCompletion completion,
                                           points::PointDiagnostics diagnostics);

// The transfer-state message of a finished transfer: 219 (a download) costs the downloader, 221
// (an upload) earns the uploader; every other message type changes nothing.
rt::Awaitable<void> apply_transfer_completion_points(runtime_bootstrap::SessionRuntimeContext context,
                                                     session_registry::SessionHandle session,
                                                     std::uint16_t message_type, points::PointDiagnostics diagnostics);

// The search check and charge for the session's user as the registry holds it now (a session
// that is gone is never refused); the answer's credit goes into the refusal notice. Without a
// main database: not refused.
rt::Awaitable<points::PointGateAnswer> charge_session_search_points(runtime_bootstrap::SessionRuntimeContext context,
                                                                   session_registry::SessionHandle session,
                                                                   points::PointDiagnostics diagnostics);
// Whether that check, on the settings the search already read, passes without the store: no
// main database, points off, or a user without an account (who is never refused or charged).
// False when the balance would be read.
bool search_points_pass_in_memory(const runtime_bootstrap::SessionRuntimeContext& context,
                                  const session_registry::SessionHandle& session,
                                  const std::optional<open_nap_settings::PointSettings>& settings,
                                  points::PointDiagnostics diagnostics);
// The same on the settings the search already read; while they leave points off, or the user has
// no account, nothing runs on the blocking pool. A command's handler slot (`slot`, may be null) is
// given back while the balance is read and charged. The context is read only before the first
// wait (the caller keeps it alive for the call), so a search makes no copy of it.
rt::Awaitable<points::PointGateAnswer> charge_session_search_points(
    const runtime_bootstrap::SessionRuntimeContext& context, session_registry::SessionHandle session,
    std::optional<open_nap_settings::PointSettings> settings, points::PointDiagnostics diagnostics,
    handler_slot::HandlerSlotScope* slot = nullptr);

}  // namespace korvane::point_commands
