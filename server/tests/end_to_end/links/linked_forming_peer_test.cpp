// A server that links with two others at once: the listener (127.0.0.2) has a peer played by
// the test still in its initial exchange (it has read the listener's state, which held no user
// of the dialer yet, and has not closed its own) when the dialer (127.0.0.1) links and the
// listener commits the dialer's state with the users already logged in there. Once the forming
// peer closes its state it hears every one of those users from the listener, and the channel one
// of them is in after that user, defined with its settings before the join into it; a user who
// left the dialer meanwhile is removed after its login, never before it. A peer's alias, which
// only its commit records, likewise reaches a link that read the listener's state before it.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_pair.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "linked/scripted_link_dialer.hpp"
#include "links/transport/link_server_messages.hpp"
#include "links/transport/link_text_codec.hpp"

namespace korvane::end_to_end {
namespace linked_forming_peer_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kFormingPort = 7002;
constexpr std::string_view kFormingHost = "forming.example";
constexpr std::string_view kFormingSecret = "forming-secret";
constexpr std::int32_t kFormingLinkId = 24747;
constexpr std::uint16_t kUserRecordType = 8012;
constexpr std::uint16_t kUserRemovalType = 8014;
constexpr std::uint16_t kChannelJoinType = 400;
constexpr std::uint16_t kChannelDefinitionType = 8008;
constexpr std::uint16_t kChannelTopicType = 410;
constexpr auto kWait = std::chrono::seconds(30);

using LinkedFormingPeerTest = LinkedPairFixture;

// Whether the scripted peer hears, within the wait, a broadcast of `type` whose inner message
// `holds`; what comes before it is passed over.
template <class Holds>
bool hears_inner(ScriptedLinkDialer& peer, std::uint16_t type, const Holds& holds) {
  for (const auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
    const auto frame = peer.connection().next(std::chrono::seconds(1));
    if (!frame) continue;
    const auto inner = ScriptedLinkDialer::unwrap(*frame);
    if (inner && inner->first == type && holds(protocol::WireMessage{type, protocol::Bytes::copy_of(inner->second)})) {
      return true;
    }
  }
  return false;
}

TEST_F(LinkedFormingPeerTest, ThePeersUsersReachALinkThatWasStillFormingWhenTheyWereCommitted) {
  ASSERT_NO_FATAL_FAILURE(prepare(dialer, "dialer", [&](const db::MainDatabase& database) {
    add_link_row(database, listener.ip, listener.port(), false, "pair-secret");
    store_seeded_channels(database, {{.name = "#lobby", .topic = "Lobby", .limit = 42}});
  }));
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_link_row(database, dialer.ip, dialer.port(), false, "pair-secret");
    add_password_link_row(database, {.host = std::string(kFormingHost), .port = kFormingPort,
                                     .password = "link-secret", .remote_password = kFormingSecret});
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  ASSERT_NO_FATAL_FAILURE(serve(dialer));
  std::vector<std::string> users;
  for (int i = 0; i < 5; ++i) users.push_back("early" + std::to_string(i));
  std::vector<std::unique_ptr<LoopbackFrameConnection>> held;
  // The users on the dialer, the first of them in a channel too.
  const auto on_dialer = [&] {
    held.clear();
    for (const std::string& nick : users) held.push_back(log_in_to(dialer, nick));
    ASSERT_FALSE(HasFailure()) << both_stderr();
    ASSERT_TRUE(held.front()->send(400, "#lobby"));
    ASSERT_TRUE(held.front()->frames_until(409, kWait)) << both_stderr();
  };
  ASSERT_NO_FATAL_FAILURE(on_dialer());

  ScriptedLinkDialer forming(listener.ip, listener.port(), std::string(kFormingHost), kFormingPort, kFormingLinkId);
  ASSERT_TRUE(forming.read_server_state(kFormingSecret, kWait)) << both_stderr();
  ASSERT_NO_FATAL_FAILURE(start_dialing());
  ASSERT_TRUE(dialer_linked(on_dialer)) << both_stderr();
  for (const std::string& nick : users) {
    ASSERT_TRUE(whois_until(*listener.observer, nick, 604, kWait)) << nick << "\n" << both_stderr();
  }
  // The last user leaves while the forming link still waits; the listener has taken the logout.
  const std::string leaver = users.back();
  held.pop_back();
  ASSERT_TRUE(whois_not_online_until(*listener.observer, leaver, kWait)) << both_stderr();

  ASSERT_TRUE(forming.end_own_state());
  // What the forming peer hears of the dialer's users, in order: logins and removals by name,
  // and channel joins by their whole text.
  std::vector<std::pair<std::uint16_t, std::string>> heard;
  const std::pair<std::uint16_t, std::string> join{kChannelJoinType, users.front() + " #lobby"};
  const auto heard_login = [&](const std::string& nick) {
    return std::ranges::find(heard, std::pair{kUserRecordType, nick}) != heard.end();
  };
  const auto heard_removal = [&](const std::string& nick) {
    return std::ranges::find(heard, std::pair{kUserRemovalType, nick}) != heard.end();
  };
  // The member rows of the dialer's state pass through before its users do; only a join that
  // comes after the user's login lists the user as a member.
  const auto join_after_login = [&] {
    const auto login = std::ranges::find(heard, std::pair{kUserRecordType, users.front()});
    return login != heard.end() && std::find(login, heard.end(), join) != heard.end();
  };
  // The channel's definition, with the topic and limit it has on the dialer, before that join:
  // a link that learnt the channel from the join alone would make it with default settings.
  const auto defined_before_join = [&] {
    const auto login = std::ranges::find(heard, std::pair{kUserRecordType, users.front()});
    const auto joined = std::find(login, heard.end(), join);
    return std::any_of(heard.begin(), joined, [](const auto& item) {
      if (item.first != kChannelDefinitionType) return false;
      const auto arguments = server_link_transport::split_link_arguments(item.second, server_link_transport::kLinkTextCp932);
      return arguments && arguments->size() >= 6 && (*arguments)[0] == "#lobby" && (*arguments)[2] == "Lobby" &&
             (*arguments)[3] == "42";
    });
  };
  const auto all_heard = [&] {
    return std::ranges::all_of(users, heard_login) && heard_removal(leaver) && join_after_login();
  };
  for (const auto until = std::chrono::steady_clock::now() + kWait;
       !all_heard() && std::chrono::steady_clock::now() < until;) {
    const auto frame = forming.connection().next(std::chrono::seconds(1));
    if (!frame) continue;
    const auto inner = ScriptedLinkDialer::unwrap(*frame);
    if (!inner) continue;
    if (inner->first == kChannelJoinType || inner->first == kChannelDefinitionType) {
      heard.emplace_back(inner->first, inner->second);
    }
    if (inner->first != kUserRecordType && inner->first != kUserRemovalType) continue;
    heard.emplace_back(inner->first, inner->second.substr(0, inner->second.find(' ')));
  }
  std::vector<std::string> missing;
  for (const std::string& nick : users) {
    if (!heard_login(nick)) missing.push_back(nick);
  }
  EXPECT_EQ(missing, std::vector<std::string>{}) << both_stderr();
  const auto login = std::ranges::find(heard, std::pair{kUserRecordType, leaver});
  const auto removal = std::ranges::find(heard, std::pair{kUserRemovalType, leaver});
  ASSERT_NE(removal, heard.end()) << "the leaver's logout never came\n" << both_stderr();
  EXPECT_LT(login, removal) << "the logout came before the login";
  EXPECT_TRUE(join_after_login()) << "no channel membership after the login: " << ::testing::PrintToString(heard);
  EXPECT_TRUE(defined_before_join()) << "the channel was not defined with its settings before the join: "
                                     << ::testing::PrintToString(heard);
  // The listener itself made the channel with the dialer's settings, not with those of a channel
  // a remote member joins unannounced.
  ASSERT_TRUE(listener.observer->send(kChannelJoinType, "#lobby"));
  const auto topic = listener.observer->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kChannelTopicType && frame.payload.starts_with("#lobby "); },
      kWait);
  ASSERT_TRUE(topic.has_value()) << both_stderr();
  EXPECT_EQ(topic->payload, "#lobby Lobby");
}

// A peer played by the test is in its initial exchange, its own alias already taken by the
// listener, when a second one reads the listener's state, which cannot hold that alias yet (the
// commit gives it); the first then closes its state and is committed. Once the second closes its
// own state it hears the first one's alias from the listener.
TEST_F(LinkedFormingPeerTest, ThePeersAliasReachesALinkThatReadItsStateBeforeTheCommit) {
  constexpr std::string_view kAliasedHost = "aliased.example";
  constexpr std::string_view kAliasedSecret = "aliased-secret";
  constexpr std::uint16_t kAliasedPort = 7003;
  constexpr std::int32_t kAliasedLinkId = 24848;
  ASSERT_NO_FATAL_FAILURE(prepare(listener, "listener", [&](const db::MainDatabase& database) {
    add_password_link_row(database, {.host = std::string(kAliasedHost), .port = kAliasedPort,
                                     .password = "link-secret", .remote_password = kAliasedSecret});
    add_password_link_row(database, {.host = std::string(kFormingHost), .port = kFormingPort,
                                     .password = "link-secret", .remote_password = kFormingSecret});
  }));
  ASSERT_NO_FATAL_FAILURE(serve(listener));
  const auto listener_stderr = [&] { return listener.process->err_text(); };

  ScriptedLinkDialer aliased(listener.ip, listener.port(), std::string(kAliasedHost), kAliasedPort, kAliasedLinkId);
  ASSERT_TRUE(aliased.read_server_state(kAliasedSecret, kWait)) << listener_stderr();
  const auto alias = server_link_transport::encode_server_alias(kAliasedHost, "Aliased", true,
                                                                server_link_transport::kLinkTextCp932);
  ASSERT_TRUE(alias.has_value());
  ASSERT_TRUE(aliased.send_broadcast(kAliasedLinkId, alias->type, alias->payload.view()));
  // A user row the listener calls its own is logged and dropped: once its line is written, the
  // alias before it has been taken.
  const std::string own_row =
      "stray cred t 1 0 0 0 0 0 0 0 0 0 0 " + std::to_string(aliased.server_link_id()) + " 0 0";
  ASSERT_TRUE(aliased.send(kUserRecordType, own_row));
  ASSERT_TRUE(listener.process->wait_for_err("KORVANE_SERVER_LINK_SYNC_DISCARDED code=8012 action=own-handle", kWait))
      << listener_stderr();

  ScriptedLinkDialer forming(listener.ip, listener.port(), std::string(kFormingHost), kFormingPort, kFormingLinkId);
  ASSERT_TRUE(forming.read_server_state(kFormingSecret, kWait)) << listener_stderr();
  ASSERT_TRUE(aliased.end_own_state());
  // The first peer's commit hands it what it missed meanwhile: the announcement of the second.
  const bool committed = hears_inner(aliased, 8011, [&](const protocol::WireMessage& message) {
    const auto server = server_link_transport::decode_server_announcement(message, server_link_transport::kLinkTextCp932);
    return server && server->host == kFormingHost;
  });
  ASSERT_TRUE(committed) << listener_stderr();

  ASSERT_TRUE(forming.end_own_state());
  const bool heard = hears_inner(forming, alias->type, [&](const protocol::WireMessage& message) {
    const auto record = server_link_transport::decode_server_alias(message, server_link_transport::kLinkTextCp932);
    return record && record->server_name == kAliasedHost && record->alias == "Aliased";
  });
  EXPECT_TRUE(heard) << "the first peer's alias never reached the second\n" << listener_stderr();
}

}  // namespace linked_forming_peer_end_to_end
}  // namespace korvane::end_to_end
