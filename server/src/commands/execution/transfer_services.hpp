#pragma once
// What the transfer kinds of command execution work with: the transfer relay's shared handles,
// the actions against a user who floods transfer requests, and the test of a session whose
// initial share list is still arriving. Built once with the execution context.

#include <functional>
#include <memory>

#include "commands/private_messages/private_message_context.hpp"
#include "commands/transfer_relays/transfer_flood.hpp"
#include "commands/transfers/relay/transfer_relay.hpp"
#include "state/context/session_runtime_context.hpp"

namespace korvane::login_handlers {
struct LoginHandlerContext;
}

namespace korvane::command_execution {

struct TransferServices {
  p2p_transfer::TransferRelayContext relay;
  transfer_relays::TransferFloodContext flood;
  // Whether the session's initial share list is still arriving; empty: never.
  std::function<bool(const session_registry::SessionHandle&)> initial_shares_pending;
};

// The relay over the runtime context: its registry, directory, live level names and request
// limit, the point gate over its main database, the consent store while consent blocks transfers.
std::shared_ptr<TransferServices> make_transfer_services(const runtime_bootstrap::SessionRuntimeContext& runtime,
                                                         const login_handlers::LoginHandlerContext& handlers);

// The checks of a "//WantQueue" private message over the same services.
std::shared_ptr<private_messages::QueueRequestChecks> make_queue_request_checks(
    std::shared_ptr<const TransferServices> services, std::shared_ptr<login_auth::LoginAuthService> accounts);

// The flood action a verdict of the request limit calls for.
transfer_relays::TransferFloodAction flood_action_of(const p2p_transfer::TransferFloodVerdict& verdict, bool utf8);

}  // namespace korvane::command_execution
