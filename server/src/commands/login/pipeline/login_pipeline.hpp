#pragma once
// The login command (kind 0): the whole admission of a client that sent its login message. It
// checks the connection, the name, the server's capacity and the duplicate rules, reserves the
// name, has the account looked up and the user authenticated, commits the session into the
// session registry, records the login, hands the session its answer on the login-answer queue
// and then sends the notices that follow a login.
//
// The answer is one LoginAnswer: Accepted with the registration and the welcome frames, Refused
// with a rejection code, or RefusedWithReply with one login-error frame (message 0). A fault of
// the shared state (a poisoned registry lock, a failed registry count) abandons the login
// without an answer: the queue closes when the request is dropped. Every refusal after the
// reservation removes the registry entry before the answer goes out. A banned login's refusal is
// followed by the operators' ban-connection wallop; a login refused for reconnecting too soon is
// sent on to a linked server with room (message 821 after the refusal) while redirection is on.

#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <vector>

#include "commands/handler_slot/handler_slot.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "network/client_session/commands/session_command.hpp"
#include "commands/operator_notices/wallops/unregistered_login_wallop.hpp"
#include "commands/login/pipeline/redirect_target.hpp"
#include "rt/awaitable.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::offline_messages {
class PendingLoginDeliveries;
struct OfflineMessageServices;
}  // namespace korvane::offline_messages

namespace korvane::login_pipeline {

// The switches of the login that no stored setting holds yet; their values are the server's
// behaviour until one does.
struct LoginSwitches {
  bool logins_closed = false;    // every login ends Refused(Infrastructure), nothing logged
  bool operators_only = false;   // below Moderator: LOGIN_ACCESS_DENIED
  bool same_address_reclaim = true;  // a holder at the login's own address is probed as a ghost
};

// The linked servers a client refused for reconnecting too soon may be sent on to.
using RedirectCandidateSource = std::function<std::vector<login_pipeline::RedirectCandidate>()>;

struct LoginOptions {
  LoginSwitches switches;
  // Empty while no link service runs: there is nowhere to redirect to.
  RedirectCandidateSource redirect_candidates;
  std::ostream* diagnostics = &std::cerr;  // the KORVANE_LOGIN_ABORTED and endpoint lines
  // The operators' wallop of a refused unregistered name, shared by every login; none: the
  // operators are not told.
  std::shared_ptr<const operator_notices::UnregisteredLoginWallop> unregistered_wallop;
  // Where an accepted login marks its delivery of offline messages as pending from before its
  // acknowledgement until the delivery ends, so that the session's own mailbox commands wait for
  // it. None: nothing waits.
  std::shared_ptr<offline_messages::PendingLoginDeliveries> offline_deliveries;
  // Where the messages the login delivered are deleted from the linked servers' copies; none:
  // they are not.
  std::shared_ptr<const offline_messages::OfflineMessageServices> offline_services;
};

// Runs the login of the command's request over the runtime context and the login handlers'
// view of it (whose recent-address window the reconnect cooldown consults). A command without
// a request does nothing (its session ends at its own login time limit). The context is the one
// every login shares, held, not copied; the forced-entry task of an accepted login holds it for
// its settle period.
rt::Awaitable<void> execute_login_command(std::shared_ptr<const runtime_bootstrap::SessionRuntimeContext> context,
                                          login_handlers::LoginHandlerContext handlers,
                                          open_nap_session::SessionCommand command,
                                          handler_slot::HandlerSlotScope* scope, LoginOptions options = {});

}  // namespace korvane::login_pipeline
