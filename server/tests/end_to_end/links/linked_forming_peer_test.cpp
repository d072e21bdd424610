// A server that links with two others at once: the listener (127.0.0.2) has a peer played by
// the test still in its initial exchange (it has read the listener's state, which held no user
// of the dialer yet, and has not closed its own) when the dialer (127.0.0.1) links and the
// listener commits the dialer's state with the users already logged in there. Once the forming
// peer closes its state it hears every one of those users from the listener, and the channel one
// of them is in after that user, defined with its settings before the join into it; a user who
// left the dialer meanwhile is removed after its login, never before it.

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
#include "links/transport/link_text_codec.hpp"

namespace korvane::end_to_end {
namespace linked_forming_peer_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kFormingPort = 7002;
constexpr std::string_view kFormingHost = "forming.example";
constexpr std::string_view kFormingSecret = "forming-secret";
constexpr std::int32_t kFormingLinkId = 4747;
constexpr std::uint16_t kUserRecordType = 8012;
constexpr std::uint16_t kUserRemovalType = 8014;
constexpr std::uint16_t kChannelJoinType = 400;
constexpr std::uint16_t kChannelDefinitionType = 8008;
constexpr std::uint16_t kChannelTopicType = 410;
constexpr auto kWait = std::chrono::seconds(30);

using LinkedFormingPeerTest = LinkedPairFixture;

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
  std::vector<std::unique_ptr<LoopbackFrameConnection>> held;
  for (int i = 0; i < 5; ++i) {
    users.push_back("early" + std::to_string(i));
    held.push_back(log_in_to(dialer, users.back()));
  }
  ASSERT_FALSE(HasFailure()) << both_stderr();
  // The first of them is in a channel too.
  ASSERT_TRUE(held.front()->send(400, "#lobby"));
  ASSERT_TRUE(held.front()->frames_until(409, kWait)) << both_stderr();

  ScriptedLinkDialer forming(listener.ip, listener.port(), std::string(kFormingHost), kFormingPort, kFormingLinkId);
  ASSERT_TRUE(forming.read_server_state(kFormingSecret, kWait)) << both_stderr();
  ASSERT_NO_FATAL_FAILURE(start_dialing());
  ASSERT_TRUE(notice_heard(listener, "Server 127.0.0.1 linked.")) << both_stderr();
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

}  // namespace linked_forming_peer_end_to_end
}  // namespace korvane::end_to_end
