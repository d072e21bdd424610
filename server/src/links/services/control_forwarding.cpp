// The control and snapshot operations of the services, over the runtime they serve.
#include "links/services/link_snapshots.hpp"
#include "links/services/linked_server_control.hpp"
#include "links/services/runtime_link_services.hpp"

namespace korvane::link_services {

rt::Awaitable<ConnectAnswer> RuntimeLinkServices::connect_linked_server(std::string target) {
  return link_services::connect_linked_server(runtime_, std::move(target));
}

rt::Awaitable<RemoveOutcome> RuntimeLinkServices::remove_linked_server(std::string host) {
  return link_services::remove_linked_server(runtime_, std::move(host));
}

rt::Awaitable<DisconnectAnswer> RuntimeLinkServices::disconnect_linked_server(std::string name, std::string actor,
                                                                              std::uint8_t kill) {
  return link_services::disconnect_linked_server(runtime_, std::move(name), std::move(actor), kill);
}

rt::Awaitable<std::vector<LinkRegistryPair>> RuntimeLinkServices::list_registry_pairs() {
  return link_services::list_registry_pairs(runtime_);
}
rt::Awaitable<std::vector<std::string>> RuntimeLinkServices::attached_user_keys() {
  return link_services::attached_user_keys(runtime_);
}
rt::Awaitable<std::vector<LinkedServerRow>> RuntimeLinkServices::linked_server_rows() {
  return link_services::linked_server_rows(runtime_);
}
rt::Awaitable<std::vector<AttachedUserRecord>> RuntimeLinkServices::attached_user_records() {
  return link_services::attached_user_records(runtime_);
}
rt::Awaitable<std::vector<RegistrySessionRow>> RuntimeLinkServices::registry_with_sessions() {
  return link_services::registry_with_sessions(runtime_);
}
rt::Awaitable<std::vector<LinkRoutePair>> RuntimeLinkServices::list_link_routes() {
  return link_services::list_link_routes(runtime_);
}
rt::Awaitable<std::vector<FilteredRegistryRow>> RuntimeLinkServices::list_filtered_registry_rows() {
  return link_services::list_filtered_registry_rows(runtime_);
}

}  // namespace korvane::link_services
