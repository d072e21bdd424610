// Users who log in while a link of a chain is still forming, across three real servers on
// loopback: A (127.0.0.1) dials B (127.0.0.2) and B dials C (127.0.0.3), each on its own data
// root. C is started once A-B stands, and users log in on C and on A from C's first moment on,
// through the initial exchange of B-C and past it. Every one of them reaches the far end of the
// chain: whois on A answers for each user of C, and whois on C for each user of A. Likewise every
// ban B's operator adds through that time is on C's ban list. And a user of C who messages A's
// operator from C's first moment on is never told that one not online whom whois just showed
// online, and every message not refused reaches A, in order.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
constexpr std::uint16_t kWhoisType = 603;
constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kNoticeType = 404;
constexpr auto kWait = std::chrono::seconds(60);
// Rounds (logins, bans) go on until A has heard of C (at most the cap, after which the test only
// waits for the link), then this many rounds more, so that they also fall into the time right
// after the link's commit.
constexpr int kRoundCap = 100;
constexpr int kRoundsAfterLinked = 6;
// The messages' rounds go on until whois has shown the recipient online in this many.
constexpr int kRoundsShown = 40;

class LinkedChainFormingTest : public LinkedChainFixture {
 protected:
  // A and B linked, then C started: B's dial of C comes within its redial time.
  void start_c_once_a_b_stands() {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_chain(a, b, c, scratch.path(), kChainSecret, {}, {}, {}));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(a));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    ASSERT_NO_FATAL_FAILURE(until_linked(b, a.ip, b, kChainWait, [&] { return all_stderr(); }));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(c));
  }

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
  ASSERT_NO_FATAL_FAILURE(start_c_once_a_b_stands());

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

// What one round of the sender was told: whether whois showed the recipient online, and whether
// the message after it was refused as one to a user not online.
struct MessageRound {
  bool shown_online = false;
  bool refused = false;
};

// One round: whois of `to`, a message to `to`, then whois of the sender itself, whose answer
// closes the round's answers (the server answers a client's commands in order). None when the
// answers do not come within the wait.
std::optional<MessageRound> message_round(LoopbackFrameConnection& sender, const std::string& self,
                                          const std::string& to, const std::string& text) {
  if (!sender.send(kWhoisType, to) || !sender.send(kPrivateMessageType, to + " " + text) ||
      !sender.send(kWhoisType, self)) {
    return std::nullopt;
  }
  MessageRound round;
  bool whois_answered = false;
  for (const auto until = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < until;) {
    const auto frame = sender.next(until - std::chrono::steady_clock::now());
    if (!frame) return std::nullopt;
    if (frame->type == kWhoisOnlineType && frame->payload.starts_with(self + " ")) return round;
    const bool names_recipient = frame->payload.find(to) != std::string::npos;
    if (!names_recipient) continue;
    if (!whois_answered) {
      whois_answered = true;
      round.shown_online = frame->type == kWhoisOnlineType;
    } else if (frame->type == kNoticeType) {
      round.refused = true;
    }
  }
  return std::nullopt;
}

TEST_F(LinkedChainFormingTest, MessagesFromCToAUserOfAWhileBAndCLinkAreHeard) {
  ASSERT_NO_FATAL_FAILURE(start_c_once_a_b_stands());
  const std::string self = "pumper";
  auto sender = log_in_to(c, self);
  ASSERT_FALSE(HasFailure()) << all_stderr();

  // What A's operator is sent while the rounds wait for its link notices is kept.
  std::vector<std::string> heard;
  const auto from_sender = [&](const LoopbackFrame& f) {
    return f.type == kPrivateMessageType && f.payload.starts_with(self + " ");
  };
  a.observer->on_skipped([&](const LoopbackFrame& f) {
    if (from_sender(f)) heard.push_back(f.payload);
  });

  // Round after round until A has heard of C, then more, so that rounds fall into C's commit of
  // B's state, when C has just learnt of A's users and the route to A is being installed.
  std::vector<std::string> expected;
  std::vector<int> refused_while_shown;
  int rounds = 0;
  int shown = 0;
  const auto one_round = [&](int) {
    const int round = rounds++;
    const std::string text = "m" + std::to_string(round);
    const auto told = message_round(*sender, self, a.observer_name, text);
    ASSERT_TRUE(told) << "round " << round;
    if (told->shown_online) ++shown;
    if (told->refused && told->shown_online) refused_while_shown.push_back(round);
    if (!told->refused) expected.push_back(self + " " + text);
  };
  ASSERT_NO_FATAL_FAILURE(rounds_until_c_known_on_a(one_round));
  // And rounds until whois has shown A's operator on C in that many of them.
  for (const int last = rounds + kRoundCap; shown < kRoundsShown && rounds < last;) {
    ASSERT_NO_FATAL_FAILURE(one_round(0));
  }
  EXPECT_EQ(refused_while_shown, std::vector<int>{}) << all_stderr();
  ASSERT_FALSE(expected.empty());

  // A's operator reads them, in the order sent, up to the last one.
  a.observer->on_skipped({});
  while (heard.empty() || heard.back() != expected.back()) {
    const auto frame = a.observer->next_matching(from_sender, kWait);
    if (!frame) break;
    heard.push_back(frame->payload);
  }
  EXPECT_EQ(heard, expected) << all_stderr();
}

}  // namespace linked_chain_forming_end_to_end
}  // namespace korvane::end_to_end
