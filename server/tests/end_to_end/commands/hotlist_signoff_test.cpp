// Over the real binary, what a hot list shows when a watched user goes: the watcher reads 210
// when the user quits, is killed, or stops answering and is reclaimed by a new login of his name
// (then 209 for the new session); a cloaked Moderator's departure reaches a Moderator watching
// him and never a User, who never saw him arrive.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace hotlist_signoff_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;

constexpr std::uint16_t kHotlistAddType = 207;
constexpr std::uint16_t kHotlistAckType = 301;
constexpr std::uint16_t kSignOnType = 209;
constexpr std::uint16_t kSignOffType = 210;
constexpr std::uint16_t kKillType = 610;
constexpr std::uint16_t kLivenessAnswerType = 752;
constexpr std::uint16_t kServerStatsType = 214;
constexpr std::int64_t kCloakedStateBit = 1 << 3;

class HotlistSignoffEndToEnd : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start(
        [](open_nap_settings::OpenNapSettings& settings) {
          admit_unregistered_users(settings);
          settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
          settings.server_liveness_probe_reply_timeout_ms = 1000;
        },
        [](const db::MainDatabase& database) {
          store_account(database, "mike", "mike-pw", 2);
          store_account(database, "carol", "carol-pw", 1);
          store_account(database, "mo", "mo-pw", 2, kCloakedStateBit);
        }));
  }

  // Puts `name` on the watcher's hot list and waits for the acknowledgement.
  static void watch(LoopbackFrameConnection& watcher, std::string_view name) {
    ASSERT_TRUE(watcher.send(kHotlistAddType, name));
    const auto ack = next_of_type(watcher, kHotlistAckType);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->payload, name);
  }

  // The payloads of the hot-list notices the watcher reads until the one for `last` signing off.
  static std::vector<std::string> notices_until_signoff_of(LoopbackFrameConnection& watcher, std::string_view last) {
    std::vector<std::string> seen;
    while (auto frame = watcher.next_matching(
               [](const LoopbackFrame& f) { return f.type == kSignOnType || f.type == kSignOffType; }, 10s)) {
      seen.push_back(std::to_string(frame->type) + " " + frame->payload);
      if (frame->type == kSignOffType && frame->payload == last) break;
    }
    return seen;
  }
};

TEST_F(HotlistSignoffEndToEnd, AWatcherReadsTheSignOffOfAUserWhoQuitsOrIsKilled) {
  auto alice = log_in("alice");
  auto mike = log_in("mike", "mike-pw");
  ASSERT_FALSE(HasFailure());
  struct Case {
    std::string name;
    bool killed;
  };
  const std::vector<Case> cases{{"bob", false}, {"dave", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto watched = log_in(c.name);
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(watch(*alice, c.name));
    EXPECT_TRUE(heard(*alice, kSignOnType, c.name + " 3")) << server->err_text();
    if (c.killed) {
      ASSERT_TRUE(mike->send(kKillType, c.name));
    } else {
      watched.reset();
    }
    EXPECT_TRUE(heard(*alice, kSignOffType, c.name)) << server->err_text();
  }
  stop();
}

// A client that stops answering is reclaimed by a new login of its name from its address: the
// old session's end is a sign-off, the new session a sign-on.
TEST_F(HotlistSignoffEndToEnd, AStoppedClientReclaimedByANewLoginSignsOffThenOn) {
  auto alice = log_in("alice");
  auto carol = log_in("carol", "carol-pw");
  ASSERT_FALSE(HasFailure());
  // The server learns that this client answers probes; from here on it reads nothing.
  ASSERT_TRUE(carol->send(kLivenessAnswerType, "server"));
  ASSERT_TRUE(carol->send(kServerStatsType, ""));
  ASSERT_TRUE(next_of_type(*carol, kServerStatsType));
  ASSERT_NO_FATAL_FAILURE(watch(*alice, "carol"));
  EXPECT_TRUE(heard(*alice, kSignOnType, "carol 3")) << server->err_text();

  LoopbackFrameConnection reclaiming(port);
  ASSERT_TRUE(reclaiming.send(2, client_login_payload("carol", "carol-pw")));
  EXPECT_TRUE(server->wait_for_err("KORVANE_GHOST_RECLAIM_NO_PONG user=carol", 15s)) << server->err_text();
  EXPECT_TRUE(heard(*alice, kSignOffType, "carol")) << server->err_text();
  EXPECT_TRUE(heard(*alice, kSignOnType, "carol 3")) << server->err_text();
  stop();
}

// The cloaked Moderator's departure: the Moderator watching him reads it, the User does not
// (the sign-off of a visible user both watch comes to each of them next).
TEST_F(HotlistSignoffEndToEnd, ACloakedUsersDepartureReachesOnlyModeratorWatchers) {
  auto alice = log_in("alice");
  auto mike = log_in("mike", "mike-pw");
  auto mo = log_in("mo", "mo-pw");
  auto bob = log_in("bob");
  ASSERT_FALSE(HasFailure());
  for (auto* watcher : {alice.get(), mike.get()}) {
    ASSERT_NO_FATAL_FAILURE(watch(*watcher, "mo"));
    ASSERT_NO_FATAL_FAILURE(watch(*watcher, "bob"));
  }
  mo.reset();
  ASSERT_TRUE(heard(*mike, kSignOffType, "mo")) << server->err_text();
  bob.reset();
  EXPECT_EQ(notices_until_signoff_of(*mike, "bob"), (std::vector<std::string>{"210 bob"}));
  EXPECT_EQ(notices_until_signoff_of(*alice, "bob"), (std::vector<std::string>{"209 bob 3", "210 bob"}));
  stop();
}

}  // namespace hotlist_signoff_end_to_end
}  // namespace korvane::end_to_end
