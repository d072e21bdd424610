// Users who log in while a link of a chain is still forming, across three real servers on
// loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data
// root. C is started once A-B stands, and users log in on C and on A from C's first moment on,
// through the initial exchange of B-C and past it. Every one of them reaches the far end of the
// chain: whois on A answers for each user of C, and whois on C for each user of A. Likewise every
// ban B's operator adds through that time is on C's ban list.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::end_to_end {
namespace linked_chain_forming_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kBanType = 612;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr std::uint16_t kWallopType = 627;
constexpr auto kWait = std::chrono::seconds(60);
// Rounds (logins, bans) go on until A has heard of C (at most the cap, after which the test only
// waits for the link), then this many rounds more, so that they also fall into the time right
// after the link's commit.
constexpr int kRoundCap = 100;
constexpr int kRoundsAfterLinked = 6;

class LinkedChainFormingTest : public LinkedChainFixture {
 protected:
  // Runs one round after another until A has heard of C (at most the cap, then it only waits),
  // then the rounds after it.
  void rounds_until_c_known_on_a(const std::function<void(int)>& one_round) {
    const auto c_known_on_a = [](const LoopbackFrame& f) {
      return f.type == 404 && f.payload.find("Server 127.0.0.3 linked thru 127.0.0.2.") != std::string::npos;
    };
    int round = 0;
    bool linked = false;
    while (!linked && round < kRoundCap) {
      one_round(round++);
      ASSERT_FALSE(HasFailure()) << all_stderr();
      linked = a.observer->next_matching(c_known_on_a, std::chrono::milliseconds(10)).has_value();
    }
    if (!linked) linked = a.observer->next_matching(c_known_on_a, kChainWait).has_value();
    ASSERT_TRUE(linked) << "A never heard of C\n" << all_stderr();
    for (const int last = round + kRoundsAfterLinked; round < last;) one_round(round++);
    ASSERT_FALSE(HasFailure()) << all_stderr();
  }
};

TEST_F(LinkedChainFormingTest, UsersWhoLogInWhileBAndCLinkReachTheOtherEnd) {
  ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, {}, {}, {}));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kChainWait, [&] { return all_stderr(); }));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));

  std::vector<std::unique_ptr<LoopbackFrameConnection>> held;
  std::vector<std::string> on_c;
  std::vector<std::string> on_a;
  ASSERT_NO_FATAL_FAILURE(rounds_until_c_known_on_a([&](int round) {
    on_c.push_back("cuser" + std::to_string(round));
    held.push_back(log_in_to(c, on_c.back()));
    on_a.push_back("auser" + std::to_string(round));
    held.push_back(log_in_to(a, on_a.back()));
  }));

  // One bound for all the answers (each still gets a short one of its own, so that a lost user
  // late in the list is told apart from a slow start).
  const auto until = std::chrono::steady_clock::now() + kWait;
  const auto left = [&] {
    return std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                         std::chrono::seconds(2));
  };
  std::vector<std::string> missing_on_a;
  for (const std::string& nick : on_c) {
    if (!whois_until(*a.observer, nick, kWhoisOnlineType, left())) missing_on_a.push_back(nick);
  }
  std::vector<std::string> missing_on_c;
  for (const std::string& nick : on_a) {
    if (!whois_until(*c.observer, nick, kWhoisOnlineType, left())) missing_on_c.push_back(nick);
  }
  EXPECT_EQ(missing_on_a, std::vector<std::string>{}) << all_stderr();
  EXPECT_EQ(missing_on_c, std::vector<std::string>{}) << all_stderr();
}

TEST_F(LinkedChainFormingTest, BansAddedOnBWhileBAndCLinkReachC) {
  // The Moderator's account is on A and B alike, whichever list B keeps as A-B forms.
  const auto moderator = [](const db::MainDatabase& database) { store_account(database, "modo", "mod-pass", 2); };
  // C's many bans of its own make its initial state long to read, so that B's link with C stays
  // forming for a while (B dials C, and B's bans replace them).
  const auto many_bans = [](const db::MainDatabase& database) {
    auto writer = database.writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(db::execute_statement(*writer,
                                      "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, reason) "
                                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                                      "SELECT randomblob(16), 'old' || i, NULL, '2024-01-01 00:00:00', 'r' FROM n")
                    .has_value());
    ASSERT_TRUE(db::execute_statement(*writer, "INSERT INTO ban_link_sync (ban_id) SELECT id FROM ban_entries").has_value());
  };
  ASSERT_NO_FATAL_FAILURE(
      prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, moderator, many_bans, moderator));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kChainWait, [&] { return all_stderr(); }));
  auto modo = log_in_to(b, "modo", "mod-pass");
  ASSERT_FALSE(HasFailure()) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));

  // B's Moderator bans one more name each round until A has heard of C, then a few rounds more:
  // A hears of C once B announces the link, while B still reads C's state, so those last bans are
  // made after B's own state went to C and before B's link with C is committed.
  std::vector<std::string> banned;
  ASSERT_NO_FATAL_FAILURE(rounds_until_c_known_on_a([&](int round) {
    banned.push_back("mallory" + std::to_string(round));
    ASSERT_TRUE(modo->send(kBanType, banned.back() + " spamming"));
  }));

  // A wallop made after the last ban travels behind the bans; once C's operator has it, C's ban
  // list is asked for once.
  ASSERT_TRUE(modo->send(kWallopType, "bans done"));
  const auto wallop = c.observer->next_matching(
      [](const LoopbackFrame& f) { return f.type == kWallopType && f.payload == "modo bans done"; }, kWait);
  ASSERT_TRUE(wallop) << all_stderr();
  ASSERT_TRUE(c.observer->send(kBanListType, ""));
  const auto frames = c.observer->frames_until(kBanListType, kWait);
  ASSERT_TRUE(frames) << all_stderr();
  std::vector<std::string> missing = banned;
  std::erase_if(missing, [&](const std::string& nick) {
    return std::ranges::any_of(*frames, [&](const LoopbackFrame& f) {
      return f.type == kBanListEntryType && f.payload.starts_with(nick + " ");
    });
  });
  EXPECT_EQ(missing, std::vector<std::string>{}) << all_stderr();
}

}  // namespace linked_chain_forming_end_to_end
}  // namespace korvane::end_to_end
