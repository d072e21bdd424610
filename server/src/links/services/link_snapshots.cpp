#include "links/services/link_snapshots.hpp"

#include <map>
#include <utility>

namespace korvane::link_services {
namespace {

using server_link::LinkServerDirectory;
using server_link::ServerAnnouncement;

// Each direct link's row, then the rows of the servers announced through it.
std::vector<LinkedServerRow> directory_rows(const LinkServerDirectory& directory) {
  std::vector<LinkedServerRow> rows;
  for (const auto& [name, entry] : directory.direct_servers) {
    rows.push_back(LinkedServerRow{entry.announcement, entry.generation, std::nullopt});
    const auto behind = directory.servers_via.find(name);
    if (behind == directory.servers_via.end()) continue;
    std::map<std::int32_t, const ServerAnnouncement*> by_link_id{{entry.announcement.link_id, &entry.announcement}};
    for (const auto& server : behind->second) by_link_id.emplace(server.link_id, &server);
    for (const auto& server : behind->second) {
      const auto parent = by_link_id.find(server.parent_link_id);
      const bool known = parent != by_link_id.end() && parent->second != &server;
      rows.push_back(LinkedServerRow{server, entry.generation, known ? parent->second->host : entry.announcement.host});
    }
  }
  return rows;
}

}  // namespace

rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows(std::shared_ptr<server_link::LinkRuntime> runtime) {
  auto directory = co_await runtime->directory().lock();
  co_return directory_rows(*directory);
}

rt::Awaitable<std::vector<LinkRegistryPair>> list_registry_pairs(std::shared_ptr<server_link::LinkRuntime> runtime) {
  std::vector<LinkRegistryPair> pairs;
  auto directory = co_await runtime->directory().lock();
  for (const LinkedServerRow& row : directory_rows(*directory)) {
    pairs.push_back(LinkRegistryPair{row.server.host, row.server.server_name});
  }
  co_return pairs;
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
  std::vector<RegistrySessionRow> rows;
  auto directory = co_await runtime->directory().lock();
  auto state = co_await runtime->link_state().lock();
  for (const auto& [name, entry] : directory->direct_servers) {
    RegistrySessionRow row{LinkedServerRow{entry.announcement, entry.generation, std::nullopt}, std::nullopt};
    const auto session = state->sessions.find(name);
    if (session != state->sessions.end() && session->second.generation == entry.generation) {
      const server_link::LinkSession& held = session->second;
      row.session = LinkSessionView{held.generation, static_cast<std::uint8_t>(held.state), held.text_mode, held.dialect};
    }
    rows.push_back(std::move(row));
  }
  co_return rows;
}

rt::Awaitable<std::vector<LinkRoutePair>> list_link_routes(std::shared_ptr<server_link::LinkRuntime> runtime) {
  std::vector<LinkRoutePair> routes;
  auto state = co_await runtime->link_state().lock();
  for (const auto& [link_id, neighbour] : state->topology.server_name_by_link_id) {
    routes.push_back(LinkRoutePair{link_id, neighbour});
  }
  co_return routes;
}

rt::Awaitable<std::vector<FilteredRegistryRow>> list_filtered_registry_rows(
    std::shared_ptr<server_link::LinkRuntime> runtime) {
  std::vector<FilteredRegistryRow> rows;
  auto directory = co_await runtime->directory().lock();
  for (const auto& target : runtime->configured_links()) {
    FilteredRegistryRow row{target.endpoint, std::nullopt};
    const auto linked = directory->direct_servers.find(target.endpoint);
    if (linked != directory->direct_servers.end()) {
      row.entry = LinkedServerRow{linked->second.announcement, linked->second.generation, std::nullopt};
    }
    rows.push_back(std::move(row));
  }
  co_return rows;
}

}  // namespace korvane::link_services
