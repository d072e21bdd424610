#include "links/services/linked_server_control.hpp"

#include <utility>

namespace korvane::link_services {

rt::Awaitable<ConnectAnswer> connect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                   std::string target) {
  (void)runtime;
  co_return ConnectAnswer{ConnectOutcome::Failed, std::move(target)};
}

rt::Awaitable<RemoveOutcome> remove_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime, std::string host) {
  (void)runtime;
  (void)host;
  co_return RemoveOutcome::NotConfigured;
}

rt::Awaitable<DisconnectAnswer> disconnect_linked_server(std::shared_ptr<server_link::LinkRuntime> runtime,
                                                         std::string name, std::string actor, std::uint8_t kill) {
  (void)runtime;
  (void)actor;
  (void)kill;
  co_return DisconnectAnswer{DisconnectOutcome::Failed, std::move(name)};
}

}  // namespace korvane::link_services
