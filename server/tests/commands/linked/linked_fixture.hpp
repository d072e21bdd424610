#pragma once
// The bench of the linked command branches: this server (link id 3) linked to B (link id 7,
// session 41) with C (link id 9) behind it; local sessions whose frames the test reads, users
// the directory knows through B, and a route service that keeps what was sent to users of
// linked servers.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../../state/session_registry/online_sessions_support.hpp"
#include "commands/linked/linked_command_context.hpp"
#include "messages/links/link_envelope.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::linked_commands::testing {

inline constexpr std::int32_t kOwn = 3;
inline constexpr std::int32_t kB = 7;
inline constexpr std::int32_t kC = 9;
inline constexpr std::uint64_t kSession = 41;

// What deliveries handed the link route service.
class RecordingRoutes final : public session_registry::LinkRouteService {
 public:
  struct Routed {
    std::string user;
    session_registry::LegacyServerHandle server = 0;
    session_registry::LinkGeneration generation = 0;
    std::uint16_t type = 0;
    std::string payload;
    friend bool operator==(const Routed&, const Routed&) = default;
  };
  rt::Awaitable<bool> route_to_user(std::string user_name, session_registry::LegacyServerHandle server,
                                    session_registry::LinkGeneration generation,
                                    protocol::WireMessage message) override {
    routed.push_back(Routed{std::move(user_name), server, generation, message.type, message.payload.to_string()});
    co_return true;
  }
  std::vector<Routed> routed;
};

// One frame a session or a link was given.
struct Sent {
  std::uint16_t type = 0;
  std::string payload;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class LinkedCommandsTest : public session_registry::testing::OnlineSessionQueues {
 protected:
  LinkedCommandsTest() {
    link_runtime = std::make_shared<server_link::LinkRuntime>(server_link::LinkRuntimeParts{
        .identity = server_link::LinkIdentity("Korvane Server", "19", "", kOwn, [] { return "a.example"; }),
        .max_frame_length = 65535});
    auto [sender, receiver] = rt::mpsc::unbounded<server_link::LinkOutboundMessage>();
    server_link::LinkSession session = server_link::new_link_session(kSession, std::move(sender));
    session.state = server_link::LinkSessionState::Synchronized;
    server_link::LinkState& state = **link_runtime->link_state().try_lock();
    state.max_frame_length = 65535;
    state.sessions.insert_or_assign("b", std::move(session));
    state.topology.claimed_peer_names.insert("b");
    state.topology.server_name_by_link_id[kB] = "b";
    state.topology.link_id_by_peer_name["b"] = kB;
    state.topology.link_ids_by_peer["b"].insert(kB);
    state.topology.server_name_by_link_id[kC] = "b";
    state.topology.link_ids_by_peer["b"].insert(kC);
    b_queue.emplace(std::move(receiver));

    route_hook->install(routes);
    context.server.session_registry = registry;
    context.server.remote_users = directory;
    context.server.frame_limit = 65535;
    context.server.server_name = std::make_shared<const std::string>("a.example");
    context.server.protocol_locale = protocol_text::ProtocolLocale::En;
    context.link_runtime = link_runtime;
    context.notices.registry = registry;
    context.notices.server_name = open_nap_settings::SavedServerName("a.example");
    context.notices.max_payload = 65535;
    context.notices.locale = protocol_text::ProtocolLocale::En;
    context.link_route_hook = route_hook;
    context.log = [this](std::string_view line) { lines.emplace_back(line); };

    remote_user("bob", 1, kB);
    remote_user("carol", 4, kC);
    remote_server(kB, "b.example");
    remote_server(kC, "c.example");
  }

  void remote_user(std::string name, std::uint64_t level, std::int32_t server,
                   std::uint64_t generation = kSession) {
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(name);
    user.level = level;
    user.server_id = server;
    user.link = generation;
    ASSERT_TRUE(directory->record_remote_user(std::move(user)).has_value());
  }

  void remote_server(std::int32_t id, std::string name) {
    remote_user_directory::RemoteServer server;
    server.server_id = id;
    server.name = std::move(name);
    server.owning_link = kSession;
    ASSERT_TRUE(directory->record_remote_server(std::move(server)).has_value());
  }

  // A local session n of the user, at the level, showing every notice category unless hidden;
  // a registered user (its account numbered by the first letter) may have several.
  session_registry::SessionHandle local(const std::string& name, std::uint8_t n, std::uint8_t level = 1,
                                        std::uint64_t hidden = 0, bool utf8 = false) {
    auto identity = session_registry::testing::identity_of(
        name, level, session_registry::AccountId{static_cast<std::uint8_t>(name.front())});
    identity.hidden_categories = hidden;
    identity.utf8_text = utf8;
    return commit_online(n, std::move(identity), std::nullopt, session_registry::testing::ipv4(192, 0, 2, n), 64000);
  }

  // The frames session n was given, in order.
  std::vector<Sent> frames_of(std::uint8_t n) {
    std::vector<Sent> sent;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) {
        const std::string_view bytes = frame.view();
        const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                     (static_cast<unsigned char>(bytes[3]) << 8));
        sent.push_back(Sent{type, std::string(bytes.substr(4))});
      }
    }
    return sent;
  }

  // What B's link was given; a relay envelope is read as its inner frame, its destination and
  // source in front of the payload ("to 9 from 3: ...").
  std::vector<Sent> sent_to_b() {
    std::vector<Sent> sent;
    while (auto message = b_queue->try_recv()) {
      if (message->frame.type != 8007) {
        sent.push_back(Sent{message->frame.type, message->frame.payload.to_string()});
        continue;
      }
      auto relayed = protocol::decode_link_relay_envelope(message->frame, 65535);
      if (!relayed.ok()) {
        sent.push_back(Sent{8007, "undecodable"});
        continue;
      }
      sent.push_back(Sent{relayed->inner_type, "to " + std::to_string(relayed->destination) + " from " +
                                                   std::to_string(relayed->origin) + ": " +
                                                   relayed->inner_payload.to_string()});
    }
    return sent;
  }

  static link_events::LinkEvent event_of(std::uint16_t type, std::string payload,
                                         link_events::LinkEventRoute route = link_events::LinkEventRoute::Direct,
                                         std::uint32_t link_id = kB, std::uint64_t generation = kSession) {
    link_events::LinkEvent event;
    event.route = route;
    event.link_id = link_id;
    event.generation = generation;
    event.message = protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
    return event;
  }

  template <class Branch>
  link_events::LinkEventDisposition run(Branch branch, const link_events::LinkEvent& event) {
    return rt::block_on(runtime_, branch(context, event));
  }

  rt::Runtime runtime_;
  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>();
  std::shared_ptr<server_link::LinkRuntime> link_runtime;
  std::optional<server_link::LinkOutboundReceiver> b_queue;
  std::shared_ptr<RecordingRoutes> routes = std::make_shared<RecordingRoutes>();
  std::shared_ptr<session_registry::LinkRouteHook> route_hook = std::make_shared<session_registry::LinkRouteHook>();
  LinkedCommandContext context;
  std::vector<std::string> lines;
};

}  // namespace korvane::linked_commands::testing
