#pragma once
// A registry whose sessions' queues the tests read, a remote-user directory with the users of
// one linked server (link id 10, known through link session 7), and the link events they send.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../../state/session_registry/online_sessions_support.hpp"
#include "links/events/link_event.hpp"
#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::linked_user_relay::testing {

using Lines = std::vector<std::string>;
using link_events::LinkEvent;
using link_events::LinkEventRoute;

inline constexpr std::uint32_t kServer = 10;
inline constexpr std::uint64_t kLinkSession = 7;

// How a local user's session is set up.
struct Local {
  std::uint8_t level = 1;
  bool cloaked = false;
  std::uint64_t hidden = 0;
  bool utf8 = false;
};

class UserRelayTest : public session_registry::testing::OnlineSessionQueues {
 protected:

  // Session n of the user (display name as given, key folded).
  session_registry::SessionHandle online(std::uint8_t n, std::string name, Local local = {}) {
    std::string key = name;
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Registered, so that a user may have more than one session.
    auto identity = session_registry::testing::identity_of(
        key, local.level, session_registry::AccountId{static_cast<std::uint8_t>(key.front())});
    identity.display_name = std::move(name);
    identity.cloaked = local.cloaked;
    identity.utf8_text = local.utf8;
    identity.set_hidden_categories(local.hidden);
    return commit_online(n, std::move(identity), std::nullopt, session_registry::testing::ipv4(192, 0, 2, n), 64000);
  }

  // A user of the linked server, as that server spells it.
  void remote(std::string nickname, std::uint64_t level = 1, std::uint64_t link_session = kLinkSession,
              std::uint32_t server = kServer) {
    if (!server_known) {
      ASSERT_TRUE(directory->record_remote_server({kServer, "far.example", "", kLinkSession, 0}));
    }
    server_known = true;
    remote_user_directory::RemoteUser user;
    user.nickname = std::move(nickname);
    user.level = level;
    user.link = link_session;
    user.server_id = static_cast<remote_user_directory::ServerId>(server);
    user.ipv4 = 0x01020304;
    user.data_port = 6699;
    ASSERT_TRUE(directory->record_remote_user(user).has_value());
  }

  static LinkEvent event(std::uint16_t type, std::string payload, LinkEventRoute route = LinkEventRoute::Relayed) {
    LinkEvent made;
    made.route = route;
    made.link_id = kServer;
    made.generation = kLinkSession;
    made.message = protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
    return made;
  }

  // What session n was sent, each frame as "<type> <payload>".
  Lines frames_of(std::uint8_t n) {
    Lines lines;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) {
        const std::string_view bytes = frame.view();
        const auto type = static_cast<unsigned>(static_cast<unsigned char>(bytes[2]) |
                                                static_cast<unsigned char>(bytes[3]) << 8);
        lines.push_back(std::to_string(type) + " " + std::string(bytes.substr(4)));
      }
    }
    return lines;
  }

  std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory =
      std::make_shared<remote_user_directory::RemoteUserDirectory>(registry->login_ownership_lock());
  Lines lines;
  bool server_known = false;
};

}  // namespace korvane::linked_user_relay::testing
