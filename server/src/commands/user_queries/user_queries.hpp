#pragma once
// The commands by which a logged-in user keeps its lists and asks small questions: the hot list
// (207, 208, 303), the administrators' friend list (8115), another user's link speed (600) and
// server (10119), the user's own link speed (700) and data port (703), the message of the day
// (621), the network statistics (214) and usage line (10115), the login counts per client software (10118) and the
// version banner (801). Each answers its own session only, with a list of
// frames; a directory or registry failure is logged and answered with the empty list, never by
// ending the session, except the friend list's failed registry lock, which aborts. A list row
// that cannot be encoded for the requester is left out and logged.
//
// Command execution's arm of each kind (user_query_arms.hpp) runs its step; the pump sends the
// answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::user_queries {

using FrameList = std::vector<protocol::Bytes>;
// None: the command aborts (the session that waits for it ends).
using QueryAnswer = std::optional<FrameList>;

// What the queries read: the runtime context, the login handlers' view of it (operator notices,
// lookups, the message of the day) and the names nobody may take. Every member is shared, so a
// copy shares all state.
struct QueryContext {
  runtime_bootstrap::SessionRuntimeContext runtime;
  login_handlers::LoginHandlerContext handlers;
  user_lookup::ReservedNameSources reserved_names;
  // Where diagnostic lines go (without their line end); standard error when empty.
  std::function<void(std::string_view)> write_line;
};

// The steps, one per kind; each is the arm of its kind in the command table.
QueryAnswer run_hotlist_change(const QueryContext& context, const open_nap_session::SessionCommand& command);
rt::Awaitable<QueryAnswer> run_friend_list(QueryContext context, open_nap_session::SessionCommand command);
QueryAnswer run_user_speed_query(const QueryContext& context, const open_nap_session::SessionCommand& command);
QueryAnswer run_which_server(const QueryContext& context, const open_nap_session::SessionCommand& command);
rt::Awaitable<QueryAnswer> run_own_link_speed(QueryContext context, open_nap_session::SessionCommand command);
rt::Awaitable<QueryAnswer> run_own_data_port(QueryContext context, open_nap_session::SessionCommand command);
rt::Awaitable<QueryAnswer> run_motd_request(QueryContext context, open_nap_session::SessionCommand command);
rt::Awaitable<QueryAnswer> run_server_stats(QueryContext context);
rt::Awaitable<QueryAnswer> run_usage_stats(QueryContext context, open_nap_session::SessionCommand command);
rt::Awaitable<QueryAnswer> run_client_version_stats(QueryContext context, open_nap_session::SessionCommand command);
QueryAnswer run_server_version(const QueryContext& context, const open_nap_session::SessionCommand& command);

// Writes one diagnostic line through the context.
void write_query_line(const QueryContext& context, std::string_view line);

}  // namespace korvane::user_queries
