#pragma once
// A link runtime over a temporary main database whose directory and link state the tests fill
// by hand: direct links with their sessions, servers announced through them, reservations.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "links/persistence/linked_server_admin.hpp"
#include "links/runtime/link_runtime.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::link_services::testing {

using server_link::LinkGeneration;
using server_link::ServerAnnouncement;

inline ServerAnnouncement announced(std::string host, std::int32_t link_id, std::int32_t parent_link_id = 0,
                                    std::uint16_t port = 8888) {
  ServerAnnouncement server;
  server.host = std::move(host);
  server.alias = "Alias-" + server.host;
  server.software = "Korvane Server";
  server.server_name = "name-" + server.host;
  server.link_id = link_id;
  server.parent_link_id = parent_link_id;
  server.port = port;
  return server;
}

class LinkedRuntimeTest : public ::testing::Test {
 protected:
  LinkedRuntimeTest() : database(db::schema::open_main_database(temp.path()).value()) {}

  // The runtime, built once the test has chosen its configured links.
  std::shared_ptr<server_link::LinkRuntime>& runtime() {
    if (!runtime_) {
      runtime_ = std::make_shared<server_link::LinkRuntime>(server_link::LinkRuntimeParts{
          .identity = server_link::LinkIdentity("Korvane Server", "19", "", 77, [] { return "hub.example"; }),
          .max_frame_length = 65535,
          .configured_links = configured,
          .database = database});
    }
    return runtime_;
  }

  void configure(const std::string& host, std::uint16_t port) {
    server_link_persistence::CreateLinkedServerRequest create;
    create.hostname = host;
    create.port = port;
    create.password = protocol::SecretBytes("link-secret");
    create.remote_password = protocol::SecretBytes("remote-secret");
    create.reconnect_seconds = 30;
    ASSERT_TRUE(server_link_persistence::create_linked_server({database, nullptr}, create, true).has_value());
    server_link_persistence::LinkTarget target;
    target.hostname = host;
    target.port = port;
    target.endpoint = "[" + host + "]:" + std::to_string(port);
    configured.push_back(target);
  }

  // A direct link under `key` with its session in `state` and its announcement in the directory.
  void link(const std::string& key, const ServerAnnouncement& server, LinkGeneration generation,
            server_link::LinkSessionState state = server_link::LinkSessionState::Synchronized,
            server_link::LinkClock::time_point registered = server_link::LinkClock::now()) {
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    server_link::LinkSession session = server_link::new_link_session(generation, std::move(sender), registered);
    session.state = state;
    session.text_mode = 0;
    auto locked = runtime()->link_state().try_lock();
    (*locked)->sessions.insert_or_assign(key, std::move(session));
    (*locked)->topology.claimed_peer_names.insert(key);
    (*locked)->topology.server_name_by_link_id[server.link_id] = key;
    (*locked)->topology.link_id_by_peer_name[key] = server.link_id;
    (*runtime()->directory().try_lock())->direct_servers[key] = server_link::DirectServerEntry{server, generation};
    queues.push_back(std::move(receiver));
  }

  // Servers announced through the direct link `key`, each routed through it.
  void behind(const std::string& key, std::vector<ServerAnnouncement> servers) {
    auto locked = runtime()->link_state().try_lock();
    for (const auto& server : servers) (*locked)->topology.server_name_by_link_id[server.link_id] = key;
    (*runtime()->directory().try_lock())->servers_via[key] = std::move(servers);
  }

  // A link being set up under `key` (beside a session of that name, if the test made one).
  void reserve(const std::string& key, LinkGeneration generation) {
    auto locked = runtime()->link_state().try_lock();
    (*locked)->topology.claimed_peer_names.insert(key);
    (*locked)->pending_peers[key] = server_link::PendingLinkPeer{std::nullopt, generation};
  }

  rt::Runtime threads;
  db::testing::TempDatabase temp;
  db::MainDatabase database;
  std::vector<server_link_persistence::LinkTarget> configured;
  std::vector<server_link::LinkOutboundReceiver> queues;

 private:
  std::shared_ptr<server_link::LinkRuntime> runtime_;
};

}  // namespace korvane::link_services::testing
