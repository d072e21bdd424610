// Two real guild servers whose operators both press Connect now in the same instant: each dials
// the other, the two connections cross, and one of them is dropped as the duplicate on both
// sides. Round after round, each side must end on the same connection, show the peer connected
// and know the peer's users by whois, those a linked server brings in through the peer as well,
// and every private message written meanwhile must be read or answered.

#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/guild_linked_server.hpp"
#include "linked/guild_trio.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_crossing_dials_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kNotOnline = 404, kPrivateMessage = 205, kWhoisAnswer = 604,
                        kCloak = 652;
constexpr std::string_view kPeersPath = "/api/v1/admin/guild-peers";
constexpr std::string_view kLinkSecret = "crossing-link-secret";
constexpr int kRounds = 20;
const auto kWait = guild_event_bound();

class GuildCrossingDialsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (linked.process) stop_linked_server(linked);
  }

  void serve_guild() {
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
  }

  std::unique_ptr<LoopbackFrameConnection> log_in(std::string_view ip, std::uint16_t port, std::string_view nick) {
    auto client = std::make_unique<LoopbackFrameConnection>(ip, port);
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick)));
    const auto ack = client->next(login_answer_bound());
    EXPECT_TRUE(ack && ack->type == kLoginAck) << nick << "\n" << all_stderr();
    return client;
  }

  // The holder's row for the peer switched on or off (its key kept).
  void switch_row(std::size_t holder, std::size_t peer, bool enabled) {
    const std::string row = R"({"hostname":")" + trio[peer].name + R"(","port":)" +
                            std::to_string(trio[peer].client_port.port()) + R"(,"connectHost":"127.0.0.1","enabled":)" +
                            (enabled ? "true" : "false") + R"(,"autoReconnect":true,"comment":""})";
    const HttpAnswer changed = trio.admin(holder, "PUT", kPeersPath, row);
    ASSERT_EQ(changed.status, 200) << changed.body;
  }

  // Until the holder's list shows the peer's row in the state, within the bound.
  void wait_for_state(std::size_t holder, std::size_t peer, std::string_view state) {
    const std::string name = R"("hostname":")" + trio[peer].name + "\"";
    const std::string wanted = R"("state":")" + std::string(state) + "\"";
    std::string row;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      const HttpAnswer list = trio.admin(holder, "GET", kPeersPath);
      const auto at = list.body.find(name);
      if (list.status == 200 && at != std::string::npos) {
        const auto begin = list.body.rfind(R"({"autoReconnect")", at);
        const auto end = list.body.find(R"({"autoReconnect")", at);
        row = list.body.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (row.find(wanted) != std::string::npos) return;
      }
      ::usleep(50000);
    }
    ADD_FAILURE() << trio[holder].name << " never showed " << trio[peer].name << " " << state << ": " << row << "\n"
                  << all_stderr();
  }

  // Both rows of the pair switched off, and each side showing its row so.
  void switch_pair_off(std::size_t a, std::size_t b) {
    ASSERT_NO_FATAL_FAILURE(switch_row(a, b, false));
    ASSERT_NO_FATAL_FAILURE(switch_row(b, a, false));
    ASSERT_NO_FATAL_FAILURE(wait_for_state(a, b, "disabled"));
    ASSERT_NO_FATAL_FAILURE(wait_for_state(b, a, "disabled"));
  }

  // Both operators' Connect now for the other, sent in the same instant; the one of `first` a
  // moment sooner when `stagger` is not zero, so that the rounds meet the crossing in both orders.
  void connect_both_at_once(std::size_t first, std::size_t second, std::chrono::microseconds stagger) {
    std::latch ready(2);
    HttpAnswer answers[2];
    const auto press = [&](int slot, std::size_t holder, std::size_t peer, std::chrono::microseconds delay) {
      ready.arrive_and_wait();
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      answers[slot] = trio.admin(holder, "POST", "/api/v1/admin/guild-peers/connect",
                                 R"({"hostname":")" + trio[peer].name + "\"}");
    };
    std::thread other([&] { press(1, second, first, stagger); });
    press(0, first, second, 0us);
    other.join();
    EXPECT_EQ(answers[0].status, 204) << answers[0].body;
    EXPECT_EQ(answers[1].status, 204) << answers[1].body;
  }

  // Rounds of: both rows of the pair switched off until neither side knows the other's users,
  // then both Connect now at once; each side then shows the other connected and knows by whois
  // every name the other brings.
  void cross_rounds(std::size_t a, std::size_t b, LoopbackFrameConnection& watcher_a,
                    LoopbackFrameConnection& watcher_b, const std::vector<std::string>& seen_on_a,
                    const std::vector<std::string>& seen_on_b) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      ASSERT_NO_FATAL_FAILURE(switch_pair_off(a, b));
      for (const auto& nick : seen_on_a) ASSERT_TRUE(whois_not_online_until(watcher_a, nick, kWait)) << nick;
      for (const auto& nick : seen_on_b) ASSERT_TRUE(whois_not_online_until(watcher_b, nick, kWait)) << nick;

      const bool a_first = round % 2 == 0;
      connect_both_at_once(a_first ? a : b, a_first ? b : a, std::chrono::microseconds((round / 2) % 3 * 500));
      ASSERT_NO_FATAL_FAILURE(wait_for_state(a, b, "connected"));
      ASSERT_NO_FATAL_FAILURE(wait_for_state(b, a, "connected"));
      for (const auto& nick : seen_on_a) {
        ASSERT_TRUE(whois_until(watcher_a, nick, kWhoisAnswer, kWait))
            << trio[a].name << " does not know " << nick << "\n" << all_stderr();
      }
      for (const auto& nick : seen_on_b) {
        ASSERT_TRUE(whois_until(watcher_b, nick, kWhoisAnswer, kWait))
            << trio[b].name << " does not know " << nick << "\n" << all_stderr();
      }
      // Still connected once the users are known: the kept connection is not the one dropped.
      ASSERT_NO_FATAL_FAILURE(wait_for_state(a, b, "connected"));
      ASSERT_NO_FATAL_FAILURE(wait_for_state(b, a, "connected"));
    }
  }

  std::string all_stderr() { return guild_and_linked_stderr(trio, linked); }

  ScratchDir scratch;
  GuildTrio trio;
  LinkedServer linked = linked_server_at("127.0.0.4");
};

TEST_F(GuildCrossingDialsTest, PeersThatDialEachOtherAtOnceEndOnOneConnectionAndKnowEachOthersUsers) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare());
  ASSERT_NO_FATAL_FAILURE(serve_guild());
  auto ann = log_in("127.0.0.1", trio[kAlpha].client_port.port(), "ann");
  auto gus = log_in("127.0.0.1", trio[kGamma].client_port.port(), "gus");
  ASSERT_NO_FATAL_FAILURE(cross_rounds(kAlpha, kGamma, *ann, *gus, {"gus"}, {"ann"}));
}

// Messages written while the crossing connections settle: each one for gus reaches him or comes
// back to ann as not online, and each one for marta, a cloaked Moderator who takes none, comes
// back to ann as not online, whichever connection it and its answer went on.
TEST_F(GuildCrossingDialsTest, AMessageWrittenWhileCrossingConnectionsSettleIsReadOrAnswered) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare({}, [](std::size_t index, const db::MainDatabase& database) {
    if (index == kGamma) store_account(database, "marta", "secret-4", 2);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_guild());
  auto ann = log_in("127.0.0.1", trio[kAlpha].client_port.port(), "ann");
  auto gus = log_in("127.0.0.1", trio[kGamma].client_port.port(), "gus");
  auto marta = std::make_unique<LoopbackFrameConnection>(trio[kGamma].client_port.port());
  ASSERT_TRUE(marta->send(kLogin, client_login_payload("marta", "secret-4")));
  const auto ack = marta->next(login_answer_bound());
  ASSERT_TRUE(ack && ack->type == kLoginAck) << all_stderr();
  ASSERT_TRUE(marta->send(kCloak, ""));
  ASSERT_TRUE(marta->next_matching([](const LoopbackFrame& f) { return f.type == kNotOnline; }, kWait)) << all_stderr();
  constexpr int kMessages = 25;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(switch_pair_off(kAlpha, kGamma));
    ASSERT_TRUE(whois_not_online_until(*ann, "gus", kWait));
    const bool alpha_first = round % 2 == 0;
    std::thread pressing([&] {
      connect_both_at_once(alpha_first ? kAlpha : kGamma, alpha_first ? kGamma : kAlpha,
                           std::chrono::microseconds((round / 2) % 3 * 500));
    });
    // A message to each every 40 ms from the connect on, for a second.
    const std::string tag = "crossing-" + std::to_string(round) + "-";
    for (int k = 0; k < kMessages; ++k) {
      ASSERT_TRUE(ann->send(kPrivateMessage, "gus " + tag + std::to_string(k)));
      ASSERT_TRUE(ann->send(kPrivateMessage, "marta " + tag + std::to_string(k)));
      std::this_thread::sleep_for(40ms);
    }
    pressing.join();
    int read = 0;
    int gus_answered = 0;
    int marta_answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (read + gus_answered < kMessages || marta_answered < kMessages) {
      if (std::chrono::steady_clock::now() >= deadline) break;
      if (gus->next_matching(
              [&](const LoopbackFrame& f) { return f.type == kPrivateMessage && f.payload.starts_with("ann " + tag); },
              10ms)) {
        ++read;
        continue;
      }
      const auto notice = ann->next_matching([](const LoopbackFrame& f) { return f.type == kNotOnline; }, 10ms);
      if (notice && notice->payload.find("gus") != std::string::npos) ++gus_answered;
      if (notice && notice->payload.find("marta") != std::string::npos) ++marta_answered;
    }
    EXPECT_EQ(read + gus_answered, kMessages) << read << " read, " << gus_answered << " answered\n" << all_stderr();
    EXPECT_EQ(marta_answered, kMessages) << all_stderr();
    EXPECT_FALSE(marta->next_matching([](const LoopbackFrame& f) { return f.type == kPrivateMessage; }, 10ms));
  }
  // How often the two crossed: the connections either side ended or refused as the duplicate.
  std::printf("crossing rounds: %zu duplicates on alpha, %zu on gamma\n",
              count_of(trio[kAlpha].process->err_text_so_far(), " reason=6 "),
              count_of(trio[kGamma].process->err_text_so_far(), " reason=6 "));
}

// beta brings the users of the server it links to: they come to alpha in beta's announcements
// on the connection that stays.
TEST_F(GuildCrossingDialsTest, APeerWithALinkedServerThatDialsAtOnceBringsItsLinkedUsersToo) {
  ASSERT_NO_FATAL_FAILURE(prepare_guild_with_linked_beta(trio, linked, scratch.path() / "linked", kLinkSecret));
  ASSERT_NO_FATAL_FAILURE(serve_guild());
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(linked));
  ASSERT_NO_FATAL_FAILURE(until_linked(linked, "beta", linked, kWait, [&] { return all_stderr(); }));
  auto ann = log_in("127.0.0.1", trio[kAlpha].client_port.port(), "ann");
  auto bea = log_in("127.0.0.1", trio[kBeta].client_port.port(), "bea");
  auto lin = log_in(linked.ip, linked.port(), "lin");
  ASSERT_TRUE(whois_until(*bea, "lin", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(cross_rounds(kAlpha, kBeta, *ann, *bea, {"bea", "lin"}, {"ann"}));
}

}  // namespace
}  // namespace guild_crossing_dials_end_to_end
}  // namespace korvane::test_helpers
