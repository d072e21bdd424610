#pragma once
// What the network arms ask of the link control: the control itself (none while no link layer
// runs, and the arms then answer as a server without links), a server of the network found by
// its name, a user's ping relayed to it, and the remote variable hook, which sends a variable
// request to one linked server or to all of them. Included by the arms under server_admin/ only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "commands/execution/command_arms.hpp"
#include "links/services/link_runtime_service.hpp"
#include "rt/awaitable.hpp"

namespace korvane::command_execution::server_admin {

std::shared_ptr<link_services::LinkRuntimeService> link_control(const ExecutionFrame& frame);

// The server of the link registry whose host, server name or alias is `name` (ASCII letters
// compared without case), with the generation of the link it came through; none for no such
// server.
std::optional<link_services::LinkRecipient> find_linked_server(const std::vector<link_services::LinkedServerRow>& rows,
                                                               std::string_view name);

// A user's 750 (its payload as the client sent it, UTF-8 when `utf8`, else CP932) towards the
// named server as "<nick> <payload>"; true when it went on that server's route.
rt::Awaitable<bool> relay_server_ping(std::shared_ptr<link_services::LinkRuntimeService> links, std::string server,
                                      std::string nick, protocol::Bytes payload, bool utf8);

// The link side of the remote-variable kinds: "<requester> <text>" as 8033 to one server or to
// every server of the network, one routed request each. The text is in the requester's encoding
// (UTF-8 when `utf8`, else CP932) and goes on the links in CP932.
class RemoteVariableHook {
 public:
  explicit RemoteVariableHook(std::shared_ptr<link_services::LinkRuntimeService> links) : links_(std::move(links)) {}

  // True when the request went on the route of the named server.
  rt::Awaitable<bool> send_to_server(std::string server, std::string requester, std::string text, bool utf8) const;
  rt::Awaitable<void> send_to_all(std::string requester, std::string text, bool utf8) const;

 private:
  std::shared_ptr<link_services::LinkRuntimeService> links_;
};

// The hook over the link control; none while no link layer runs.
std::optional<RemoteVariableHook> remote_variable_hook(const ExecutionFrame& frame);

}  // namespace korvane::command_execution::server_admin
