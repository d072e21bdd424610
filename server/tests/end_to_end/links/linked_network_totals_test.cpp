// The network totals over two real linked servers: A (127.0.0.1) dials B (127.0.0.2). alice logs
// in to A once the link has formed and shares three files there; B's users are then told, by
// the statistics pushed to them and by the statistics they ask for (214), a network of B's
// own users and A's, with alice's three files, and B's console counts the same files in its
// linked network. A counts them once, as its own.

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "clients/loopback_admin.hpp"
#include "linked/linked_chain.hpp"
#include "settings/store/settings_sections_store.hpp"

namespace korvane::end_to_end {
namespace linked_network_totals_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::string_view kSecret = "totals-secret";
constexpr std::uint16_t kStatsType = 214;
constexpr std::uint16_t kShareDirectoryType = 870;
constexpr auto kLinkWait = 60s;
// The statistics reach the linked servers once a minute and the users every 15 s here: a push
// that counts alice's files comes within two rounds of both.
constexpr auto kTotalsWait = 150s;

constexpr std::string_view kAliceFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60 "
    "other.mp3 h 1000000 192 44100 60";

// The shortest push period, and shares taken at once.
void push_often(const db::MainDatabase& database) {
  adjust_stored_settings(database, [](open_nap_settings::OpenNapSettings& settings) {
    settings.stats_push_secs = 15;
    settings.force_enter.share_settle_secs = 1;
  });
}

// The users and files of a 214 payload ("<users> <files> <gigabytes>"); none when it is no such line.
std::optional<std::pair<long, long>> users_and_files(const std::string& payload) {
  static const std::regex shape(R"(^(\d+) (\d+) \d+$)");
  std::smatch match;
  if (!std::regex_match(payload, match, shape)) return std::nullopt;
  return std::pair{std::stol(match[1].str()), std::stol(match[2].str())};
}

class LinkedNetworkTotalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(a, scratch.path() / "a", "a", [&](const db::MainDatabase& database) {
      add_chain_link_row(database, b.ip, b.port(), kSecret, true);
      push_often(database);
    }, "watchera"));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(b, scratch.path() / "b", "b", [&](const db::MainDatabase& database) {
      add_chain_link_row(database, a.ip, a.port(), kSecret, false);
      push_often(database);
    }, "watcherb"));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b, "127.0.0.1:" + std::to_string(b_admin.port())));
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, a, kLinkWait, [this] { return all_stderr(); }));
  }

  void TearDown() override {
    alice.reset();
    for (LinkedServer* server : {&b, &a}) {
      if (server->process) stop_linked_server(*server);
    }
  }

  std::string all_stderr() const {
    std::string text;
    for (const LinkedServer* server : {&a, &b}) {
      if (server->process) text += server->ip + ": " + server->process->err_text() + "\n";
    }
    return text;
  }

  ScratchDir scratch;
  ReservedPort b_admin;
  LinkedServer a = linked_server_at("127.0.0.1");
  LinkedServer b = linked_server_at("127.0.0.2");
  std::unique_ptr<LoopbackFrameConnection> alice;
};

// The first 214 the client is pushed whose file count is `files`, within the bound; `last`
// keeps the last push read, for a failure.
std::optional<LoopbackFrame> push_counting(LoopbackFrameConnection& client, long files, std::string& last) {
  last = "(none)";
  return client.next_matching(
      [&](const LoopbackFrame& f) {
        if (f.type != kStatsType) return false;
        last = f.payload;
        const auto figures = users_and_files(f.payload);
        return figures && figures->second == files;
      },
      kTotalsWait);
}

std::optional<std::pair<long, long>> asked_totals(LoopbackFrameConnection& client) {
  if (!client.send(kStatsType, "")) return std::nullopt;
  const auto answer = client.next_matching([](const LoopbackFrame& f) { return f.type == kStatsType; }, 10s);
  if (!answer) return std::nullopt;
  return users_and_files(answer->payload);
}

TEST_F(LinkedNetworkTotalsTest, ALinkedServersUsersAndFilesCountInTheOtherServersTotals) {
  alice = log_in_to(a, "alice");
  ASSERT_TRUE(alice);
  ASSERT_TRUE(alice->send(kShareDirectoryType, kAliceFiles));

  // A counts alice's files as its own once they are written.
  std::string last;
  ASSERT_TRUE(push_counting(*a.observer, 3, last)) << "last push on A: " << last << "\n" << all_stderr();
  // B's users are told the network's totals, A's users and files with B's own.
  const auto counted = push_counting(*b.observer, 3, last);
  ASSERT_TRUE(counted) << "last push on B: " << last << "\n" << all_stderr();

  // Asked, both answer the same totals: A counts alice's files once, with nothing of them
  // coming back through B, and both count every user of the two servers.
  const auto on_a = asked_totals(*a.observer);
  const auto on_b = asked_totals(*b.observer);
  ASSERT_TRUE(on_a && on_b) << all_stderr();
  EXPECT_EQ(on_a->second, 3);
  EXPECT_EQ(on_b->second, 3);
  EXPECT_EQ(on_a->first, on_b->first);
  EXPECT_EQ(users_and_files(counted->payload)->first, on_b->first) << counted->payload;

  // B's console counts the same in its linked network.
  OpenHttpStream stream(b_admin.port(), "/api/v1/realtime/metrics", {});
  const std::string figures = "\"linkedNetwork\":{\"servers\":2,\"users\":" + std::to_string(on_b->first) + ",\"files\":3,";
  EXPECT_TRUE(stream.wait_for(figures, 30s)) << stream.received();
}

}  // namespace linked_network_totals_end_to_end
}  // namespace korvane::end_to_end
