// A linked server's searches answered by the real binary, with the linked server played by the
// test: alice shares files here; users of the peer search them with 200 in a broadcast envelope,
// and the peer reads one 8018 per result and then exactly one 8019 for that requester. A Leech,
// a requester the peer never announced, a requester the server knows through another link and a
// search the caps refuse (a thousand terms) all get their 8019 alone, and the share database
// still answers the next search. A browse of alice from the peer reaches its requester.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "binary/io_thread_tripwire_log.hpp"
#include "linked/linked_server_rows.hpp"
#include "linked/linked_whois.hpp"
#include "links/transport/link_user_records.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/scripted_link_dialer.hpp"

namespace korvane::end_to_end {
namespace linked_search_answers_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kPeerPort = 7000;
constexpr std::string_view kPeerHost = "peer.example";
constexpr std::string_view kRemoteSecret = "remote-secret";
constexpr std::int32_t kPeerLinkId = 24545;
// A second linked server, through which the server knows "stray".
constexpr std::uint16_t kSecondPort = 7001;
constexpr std::string_view kSecondHost = "second.example";
constexpr std::int32_t kSecondLinkId = 24646;
constexpr auto kWait = 30s;

class LinkedSearchAnswers : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.server_fqdn = "127.0.0.1";
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.force_enter.share_settle_secs = 1;
        },
        [](const db::MainDatabase& database) {
          add_password_link_row(database, {.host = std::string(kPeerHost), .port = kPeerPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
          add_password_link_row(database, {.host = std::string(kSecondHost), .port = kSecondPort,
                                           .password = "link-secret", .remote_password = kRemoteSecret});
        }));
    ASSERT_NO_FATAL_FAILURE(serve());
    peer = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kPeerHost), kPeerPort, kPeerLinkId);
    ASSERT_TRUE(peer->link(kRemoteSecret, kWait)) << server->err_text();
    second = std::make_unique<ScriptedLinkDialer>("127.0.0.1", port, std::string(kSecondHost), kSecondPort,
                                                  kSecondLinkId);
    ASSERT_TRUE(second->link(kRemoteSecret, kWait)) << server->err_text();
    alice = log_in("alice");
    ASSERT_TRUE(alice);
    ASSERT_TRUE(alice->send(870, "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 "
                                 "\"quokka march.mp3\" h 1000000 192 44100 60 other.mp3 h 1000 128 44100 60"));
    for (const auto& [name, level, via] : {std::tuple{"carol", 1, peer.get()}, std::tuple{"lee", 0, peer.get()},
                                           std::tuple{"stray", 1, second.get()}}) {
      const std::int32_t link_id = via == peer.get() ? kPeerLinkId : kSecondLinkId;
      server_link_transport::LinkUserFields user;
      user.name = name;
      user.level = level;
      user.link_id = link_id;
      const protocol::SecretBytes credential(std::string_view("credential"));
      const auto record =
          server_link_transport::encode_user_record_8013(user, credential, server_link_transport::LinkDialect::Korvane);
      ASSERT_TRUE(record);
      ASSERT_TRUE(via->send_broadcast(link_id, record->type, record->payload.view()));
    }
    for (const std::string nick : {"carol", "lee", "stray"}) {
      ASSERT_TRUE(whois_until(*alice, nick, 604, kWait)) << nick << server->err_text();
    }
    ASSERT_TRUE(wait_for_files(2)) << server->err_text();
  }

  // Searches carol's query until both quokka files count (the share spool writes them a moment
  // after the list came).
  bool wait_for_files(std::size_t files) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      if (answer_of("carol", "FILENAME CONTAINS \"quokka\"").size() == files + 1) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  // What the peer reads back for the requester's search, up to its 8019: "8018 <payload>" and
  // "8019 <payload>" lines (8018s and 8019s of other requesters are skipped).
  std::vector<std::string> answer_of(std::string_view requester, std::string_view query) {
    std::vector<std::string> lines;
    const std::string payload = std::string(requester) + " " + std::string(query);
    if (!peer->send_broadcast(kPeerLinkId, 200, payload)) return lines;
    const std::string prefix = std::string(requester) + " ";
    while (true) {
      const auto frame = peer->connection().next_matching(
          [&](const LoopbackFrame& f) {
            return (f.type == 8018 && f.payload.starts_with(prefix)) || (f.type == 8019 && f.payload == requester);
          },
          kWait);
      if (!frame) {
        lines.push_back("(no end within the bound)");
        return lines;
      }
      lines.push_back(std::to_string(frame->type) + " " + frame->payload);
      if (frame->type == 8019) return lines;
    }
  }

  // Before the server starts: its reads of the share store on an io thread, if any, are reported here.
  IoThreadTripwireLog tripwire;
  std::unique_ptr<ScriptedLinkDialer> peer, second;
  std::unique_ptr<LoopbackFrameConnection> alice;
};

TEST_F(LinkedSearchAnswers, ResultsComeBackAs8018ThenOne8019) {
  const auto lines = answer_of("carol", "FILENAME CONTAINS \"quokka\"");
  ASSERT_EQ(lines.size(), 3u) << server->err_text();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(lines[i].starts_with("8018 carol \"music\\quokka ")) << lines[i];
    EXPECT_NE(lines[i].find(" alice "), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines[2], "8019 carol");
  EXPECT_EQ(answer_of("carol", "FILENAME CONTAINS \"wombat\""), std::vector<std::string>{"8019 carol"});
}

TEST_F(LinkedSearchAnswers, RefusedRequestersAndSearchesGetTheEndAlone) {
  // A thousand different words: no SQL is built for them. And a search whose words would find
  // both files, but with more keyword groups than the caps allow.
  std::string thousand_terms;
  for (int i = 0; i < 1000; ++i) thousand_terms += "FILENAME CONTAINS \"w" + std::to_string(i) + "\" ";
  std::string over_the_caps = "FILENAME CONTAINS \"quokka\"";
  for (int i = 0; i < 64; ++i) over_the_caps += " FILENAME EXCLUDES \"x" + std::to_string(i) + "\"";
  struct Case {
    std::string name;
    std::string requester;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"a Leech", "lee", "FILENAME CONTAINS \"quokka\""},
      {"a requester the peer never announced", "ghost", "FILENAME CONTAINS \"quokka\""},
      {"a requester known through another link", "stray", "FILENAME CONTAINS \"quokka\""},
      {"a thousand terms", "carol", thousand_terms},
      {"more keyword groups than the caps allow", "carol", over_the_caps},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_of(c.requester, c.query), std::vector<std::string>{"8019 " + c.requester}) << c.name;
  }
  // The share database is still healthy: the same requester's ordinary search finds the files.
  EXPECT_EQ(answer_of("carol", "FILENAME CONTAINS \"quokka\"").size(), 3u) << server->err_text();
}

// A browse of alice by a user of the peer: her files and then one end reach that user as user
// deliveries over the link; the end shows no address to a User, and neither is read from the
// share store on an io thread.
TEST_F(LinkedSearchAnswers, ABrowseFromTheLinkReachesItsRequester) {
  ASSERT_TRUE(peer->send(211, "carol alice"));
  std::vector<std::string> delivered;
  while (true) {
    const auto frame = peer->connection().next_matching([](const LoopbackFrame& f) { return f.type == 8100; }, kWait);
    ASSERT_TRUE(frame) << server->err_text();
    delivered.push_back(frame->payload);
    if (frame->payload.starts_with("213 ")) break;
  }
  ASSERT_EQ(delivered.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(delivered[i].starts_with("212 carol alice \"music\\")) << delivered[i];
  EXPECT_EQ(delivered[3], "213 carol alice 0");
  // alice's presence, with her share count, is read for the query and for the end.
  EXPECT_FALSE(tripwire.has_report()) << tripwire.text();
}

}  // namespace linked_search_answers_end_to_end
}  // namespace korvane::end_to_end
