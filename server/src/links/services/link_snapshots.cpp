#include "links/services/link_snapshots.hpp"

namespace korvane::link_services {

rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows(std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<LinkedServerRow>{};
}

rt::Awaitable<std::vector<LinkRegistryPair>> list_registry_pairs(std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<LinkRegistryPair>{};
}

rt::Awaitable<std::vector<std::string>> attached_user_keys(std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<std::string>{};
}

rt::Awaitable<std::vector<AttachedUserRecord>> attached_user_records(
    std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<AttachedUserRecord>{};
}

rt::Awaitable<std::vector<RegistrySessionRow>> registry_with_sessions(
    std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<RegistrySessionRow>{};
}

rt::Awaitable<std::vector<LinkRoutePair>> list_link_routes(std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<LinkRoutePair>{};
}

rt::Awaitable<std::vector<FilteredRegistryRow>> list_filtered_registry_rows(
    std::shared_ptr<server_link::LinkRuntime> runtime) {
  (void)runtime;
  co_return std::vector<FilteredRegistryRow>{};
}

}  // namespace korvane::link_services
