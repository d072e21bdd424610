// An operator's commands across three real servers in a chain on loopback: A (127.0.0.1) dials
// B (127.0.0.2) and B dials C (127.0.0.3), each on its own data root. A Moderator registered on
// A kills bob, who is on C: bob reads the kill notice and is disconnected by C, and the
// operators of the servers on the way read the kill's notice. The Moderator's nuke of carol,
// registered on A and on C with A's accounts, ends her on C and retires her account there; the
// Moderator's level change of bob reaches C. The Moderator's ban on A is stored on C, two hops
// away, and keeps the banned user out there.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_moderation_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginErrorType = 0;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kKillType = 610;
constexpr std::uint16_t kNukeType = 611;
constexpr std::uint16_t kBanType = 612;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainModerationTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    // The Moderator's account is A's; B and C take it with A's accounts as the links form.
    const auto moderator_on_a = [](const db::MainDatabase& database) {
      store_account(database, "modo", "mod-pass", 2);
      store_account(database, "carol", "carol-pass", 1);
      store_account(database, "watcherb", "watch-pass", 4);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(moderator_on_a, {}, {}));
  }

  // Whether the server's ban list, asked for again until it does within the limit, holds an
  // entry that names `target`.
  bool ban_listed(LinkedServer& server, std::string_view target) {
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      if (!server.observer->send(kBanListType, "")) return false;
      const auto frames = server.observer->frames_until(kBanListType, std::chrono::seconds(10));
      if (!frames) return false;
      for (const auto& frame : *frames) {
        if (frame.type == kBanListEntryType && frame.payload.find(target) != std::string::npos) return true;
      }
    }
    return false;
  }

  // Whether a whois of `nick` by the server's operator, asked again until it does within the
  // limit, shows the level name.
  static bool level_shown(LinkedServer& server, const std::string& nick, std::string_view level) {
    const std::string shown = nick + " \"" + std::string(level);
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      const auto answer = whois_until(*server.observer, nick, kWhoisOnlineType, std::chrono::seconds(5));
      if (!answer) return false;
      if (answer->payload.starts_with(shown)) return true;
    }
    return false;
  }
};

TEST_F(LinkedChainModerationTest, AModeratorOnAKillsBobOnC) {
  auto bob = log_in_to(c, "bob");
  auto modo = log_in_to(a, "modo", "mod-pass");
  ASSERT_FALSE(HasFailure());
  // A has heard of bob from C, two hops away.
  ASSERT_TRUE(whois_until(*modo, "bob", kWhoisOnlineType, kWait)) << all_stderr();

  ASSERT_TRUE(modo->send(kKillType, "bob \"bye now\""));
  const auto told = bob->next_matching(
      [](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload == "You were killed."; }, kWait);
  EXPECT_TRUE(told) << all_stderr();
  EXPECT_TRUE(bob->closed_within(kWait)) << all_stderr();
  // C's operators, who see KILL, read the kill; so do those of B, on the way.
  const std::string wallop = "modo killed bob: bye now";
  EXPECT_TRUE(linked_notice_heard(c, wallop, kWait)) << all_stderr();
  EXPECT_TRUE(linked_notice_heard(b, wallop, kWait)) << all_stderr();
  // bob is gone from the network.
  EXPECT_TRUE(whois_not_online_until(*modo, "bob", kWait)) << all_stderr();
}

TEST_F(LinkedChainModerationTest, AModeratorOnANukesCarolOnCWhoseAccountThereIsRetired) {
  auto carol = log_in_to(c, "carol", "carol-pass");
  auto modo = log_in_to(a, "modo", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*modo, "carol", kWhoisOnlineType, kWait)) << all_stderr();

  ASSERT_TRUE(modo->send(kNukeType, "carol"));
  const auto told = carol->next_matching(
      [](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload == "You were nuked."; }, kWait);
  EXPECT_TRUE(told) << all_stderr();
  EXPECT_TRUE(carol->closed_within(kWait)) << all_stderr();
  EXPECT_TRUE(linked_notice_heard(c, "modo nuked carol's account: ", kWait)) << all_stderr();
  // Without her account, C takes the name with any password.
  bool admitted = false;
  for (const auto until = Clock::now() + kWait; !admitted && Clock::now() < until;) {
    LoopbackFrameConnection again(c.ip, c.port());
    ASSERT_TRUE(again.send(2, client_login_payload("carol", "other-password")));
    const auto answer = again.next_matching(
        [](const LoopbackFrame& f) { return f.type == kLoginErrorType || f.type == kLoginAckType; }, kWait);
    ASSERT_TRUE(answer) << all_stderr();
    admitted = answer->type == kLoginAckType;
  }
  EXPECT_TRUE(admitted) << all_stderr();
}

TEST_F(LinkedChainModerationTest, AModeratorOnAMakesBobOnCALeechOnEveryServer) {
  auto bob = log_in_to(c, "bob");
  auto modo = log_in_to(a, "modo", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(whois_until(*modo, "bob", kWhoisOnlineType, kWait)) << all_stderr();
  ASSERT_TRUE(modo->send(kSetLevelType, "bob leech"));
  // Each server's operator reads bob's level as that server holds it: C his session's, A and B
  // their copies of the linked user.
  for (LinkedServer* server : {&c, &b, &a}) {
    EXPECT_TRUE(level_shown(*server, "bob", "Leech")) << server->ip << "\n" << all_stderr();
  }
}

TEST_F(LinkedChainModerationTest, AModeratorsBanOnAIsStoredOnCAndRefusesTheLoginThere) {
  auto modo = log_in_to(a, "modo", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(modo->send(kBanType, "mallory spamming"));
  ASSERT_TRUE(ban_listed(a, "mallory")) << all_stderr();
  EXPECT_TRUE(ban_listed(c, "mallory")) << all_stderr();

  auto mallory = std::make_unique<LoopbackFrameConnection>(c.ip, c.port());
  ASSERT_TRUE(mallory->send(2, client_login_payload("mallory", "any-password")));
  const auto answer = mallory->next_matching(
      [](const LoopbackFrame& f) { return f.type == kLoginErrorType || f.type == kLoginAckType; }, kWait);
  ASSERT_TRUE(answer) << all_stderr();
  EXPECT_EQ(answer->type, kLoginErrorType) << answer->payload;
}

}  // namespace linked_chain_moderation_end_to_end
}  // namespace korvane::end_to_end
