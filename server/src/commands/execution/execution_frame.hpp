#pragma once
// The execution of one session command: what every arm receives (the execution frame over the
// shared execution context), the one entry the pump calls, nested execution, the acting-session
// snapshot and the diagnostic line.
//
// The pump runs execute_session_command on each command as a task of its own; it looks the
// command's kind up in the command table (command_table.hpp) and runs its arm to the end, and
// that arm's end is the execution's end. An arm answers the acting session through the command's reply slot
// (reply_slot.hpp) and reaches every other user through their egress queues, never through the
// slot. A nested command (an in-chat command or a service verb that stands for another message)
// runs inside its outer arm, with the same frame one level deeper, to its end before the outer
// arm goes on.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/offline_messages/offline_message_commands.hpp"
#include "commands/private_messages/private_message_context.hpp"
#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "commands/login/handlers/own_password_change.hpp"
#include "commands/moderation/alter_password.hpp"
#include "commands/moderation/moderation_context.hpp"
#include "network/client_listener/session_pump.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "commands/user_lookup/reserved_nicknames.hpp"
#include "links/services/link_runtime_service.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"
#include "state/session_registry/snapshots.hpp"
#include "shares/submission/share_query_submission.hpp"
#include "state/channels/invitations/pending_invitations.hpp"

namespace korvane::server_link {
class PendingUserPublications;
}

namespace korvane::command_execution {

using open_nap_session::SessionCommand;
using open_nap_session::SessionCommandKind;

struct TransferServices;
struct ServerAdministration;

// One diagnostic line, without its line end.
using DiagnosticLine = std::function<void(std::string_view)>;

// What command execution acts on, shared read-only by every execution of a listener: the
// session runtime context (its clone for the listener) and the handler contexts derived from it.
// Fields that later kinds need are added here.
struct ExecutionContext {
  runtime_bootstrap::SessionRuntimeContext runtime;
  // The login handlers' view of the runtime context (registry, notices, lookups, link
  // hand-overs, the recent-address window and the login rate switches).
  login_handlers::LoginHandlerContext handlers;
  // What the user's own password change stores through (no store: a registered user's change
  // is answered as unchanged).
  login_handlers::PasswordChangeServices password_change;
  // The names nobody may take (console user, fixed words, level names, blacklist, guild).
  user_lookup::ReservedNameSources reserved_names;
  // The operators' wallop of a refused unregistered login, made once for every login of the
  // listener (the server links install their relay into it).
  std::shared_ptr<const operator_notices::UnregisteredLoginWallop> unregistered_wallop;
  // MsgServ's store, caps and relay, shared by every write, listing, delete and clear.
  offline_messages::SharedOfflineServices offline_messages;
  // What a queue request in a private message is checked against (membership gate, friends,
  // transfer request limit and its flood action); none: queue requests pass unchecked.
  std::shared_ptr<private_messages::QueueRequestChecks> queue_request_checks;
  // What searches, browses and hash finds are admitted and answered with: the share database
  // of this run (none without a share runtime), the query rate table and the worker places,
  // shared by every request of the server.
  std::optional<user_services::ShareQueryContext> share_query;
  // What registration, the ban commands and an operator's change of another user's password,
  // speed or port act on; none: those kinds answer nothing.
  std::shared_ptr<const moderation::ModerationContext> moderation;
  // Where an operator's new password for another user's account is written.
  std::shared_ptr<moderation::OperatorPasswordStore> operator_passwords;
  // The transfer relay, its flood actions and the initial-share test of the transfer kinds.
  std::shared_ptr<const TransferServices> transfers;
  // What the server administration kinds act on (variable stores, restart, host reboot); none:
  // those kinds answer as a server without them does.
  std::shared_ptr<ServerAdministration> administration;
  // The server's pending channel invitations, written by the invitation, read by a join that
  // names only digits, emptied of a user's entry by the forget message.
  std::shared_ptr<channel_invitations::PendingInvitations> invitations =
      std::make_shared<channel_invitations::PendingInvitations>();
  // The link layer's control and views (connect, disconnect, the linked servers and their
  // routes); none, or an empty slot, while no server link layer runs: the network kinds then
  // answer as a server without links.
  std::shared_ptr<link_services::LinkRuntimeServiceSlot> link_control;
  // This server's users whose login or logout is still on its way to the linked servers; none
  // while no server link layer runs. A client's command waits for its user's (command_executor).
  std::shared_ptr<const server_link::PendingUserPublications> user_publications;
  // Where diagnostic lines go; standard error when empty.
  DiagnosticLine write_line;
};

// Builds the execution context over a session runtime context: the handler contexts from its
// handles, a recent-address window of its own, the password policy from its live cells, and the
// administration the composition root holds.
std::shared_ptr<const ExecutionContext> make_execution_context(
    runtime_bootstrap::SessionRuntimeContext runtime, std::shared_ptr<ServerAdministration> administration = nullptr);

// How deep nested commands may go: an in-chat command may run a service verb that runs a
// channel command, three levels below the client's own; one more is refused.
inline constexpr std::uint8_t kMaxNestingDepth = 4;

// What an arm receives: the shared context, the command's handler slot (null where the command
// runs without one: logins, share-list frames, the capacity notice, console commands) and the
// nesting depth (0 for a command of the client).
struct ExecutionFrame {
  std::shared_ptr<const ExecutionContext> context;
  handler_slot::HandlerSlotScope* slot = nullptr;
  std::uint8_t depth = 0;

  const ExecutionContext& execution() const { return *context; }
  const runtime_bootstrap::SessionRuntimeContext& runtime() const { return context->runtime; }
};

// Runs one command to its end: its kind's row of the command table, the reply slot the row's
// reply shape names, then its arm (command_table.cpp). Never throws on its own; a fault inside
// an arm escapes, and the pump then ends.
rt::Awaitable<void> execute_session_command(ExecutionFrame frame, SessionCommand command);

// Runs a command that an arm built for the same acting session, inside the arm's own task, one
// level deeper. Past kMaxNestingDepth the command is dropped unexecuted, which releases its reply
// slot: the building arm sees the slot closed without an answer.
rt::Awaitable<void> execute_nested_command(ExecutionFrame outer, SessionCommand command);

// Command execution as the pump and the sessions call it, over one shared context. A command of a
// session whose user's login (or an earlier logout of the name) is still on its way to the linked
// servers first waits for it, without its handler slot: whatever the command sends a linked
// server then travels behind the login that makes its sender known there, where a message, a
// request, a search or a line that overtook it would be dropped as a stranger's. The login
// itself, and every command while nothing is on its way, runs at once.
open_nap_listener::ExecuteCommand command_executor(std::shared_ptr<const ExecutionContext> context);

// The acting-session snapshot: the committed entry of the command's handle, copied under the
// registry's lock. Absent: no handle, no entry, or its cleanup has begun; Failed: the registry's
// lock is poisoned.
enum class ActingSessionMissing : std::uint8_t { Absent, Failed };
using ActingSnapshot = std::expected<session_registry::SessionSnapshot, ActingSessionMissing>;
ActingSnapshot snapshot_acting_session(const ExecutionFrame& frame, const SessionCommand& command);

// Writes one diagnostic line through the context.
void write_execution_line(const ExecutionFrame& frame, std::string_view line);

}  // namespace korvane::command_execution
