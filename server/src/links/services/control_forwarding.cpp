// The control and snapshot operations of the services. Until their bodies land they answer as
// a link layer that can do nothing: every start or change fails, every list is empty.
#include "links/services/runtime_link_services.hpp"

namespace korvane::link_services {

rt::Awaitable<ConnectAnswer> RuntimeLinkServices::connect_linked_server(std::string target) {
  co_return ConnectAnswer{ConnectOutcome::Failed, std::move(target)};
}

rt::Awaitable<RemoveOutcome> RuntimeLinkServices::remove_linked_server(std::string host) {
  (void)host;
  co_return RemoveOutcome::NotConfigured;
}

rt::Awaitable<DisconnectAnswer> RuntimeLinkServices::disconnect_linked_server(std::string name, std::string actor,
                                                                              std::uint8_t kill) {
  (void)actor;
  (void)kill;
  co_return DisconnectAnswer{DisconnectOutcome::Failed, std::move(name)};
}

rt::Awaitable<std::vector<LinkRegistryPair>> RuntimeLinkServices::list_registry_pairs() {
  co_return std::vector<LinkRegistryPair>{};
}
rt::Awaitable<std::vector<std::string>> RuntimeLinkServices::attached_user_keys() {
  co_return std::vector<std::string>{};
}
rt::Awaitable<std::vector<LinkedServerRow>> RuntimeLinkServices::linked_server_rows() {
  co_return std::vector<LinkedServerRow>{};
}
rt::Awaitable<std::vector<AttachedUserRecord>> RuntimeLinkServices::attached_user_records() {
  co_return std::vector<AttachedUserRecord>{};
}
rt::Awaitable<std::vector<RegistrySessionRow>> RuntimeLinkServices::registry_with_sessions() {
  co_return std::vector<RegistrySessionRow>{};
}
rt::Awaitable<std::vector<LinkRoutePair>> RuntimeLinkServices::list_link_routes() {
  co_return std::vector<LinkRoutePair>{};
}
rt::Awaitable<std::vector<FilteredRegistryRow>> RuntimeLinkServices::list_filtered_registry_rows() {
  co_return std::vector<FilteredRegistryRow>{};
}

}  // namespace korvane::link_services
