// A channel's operators and bans changed while a chain of three real servers on loopback (A dials
// B, B dials C) is split, then healed: a moderator on A and one on C share the channel. Once the
// links are back every server lists the same operators and bans within the heal bound, the later
// change of each entry standing: after B, the middle, is killed -9 and started again (it held
// nothing of the channel; a ban made before and an operator given while it was away must reach
// it, and the banned name is refused there); after B's link to C is disabled and enabled again
// with a ban on one side and its removal on the other; and with changes fired on both sides in
// the same instant as the link is enabled.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/chain_race_fixture.hpp"
#include "linked/console_channel_row.hpp"
#include "linked/link_lists.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace linked_chain_entry_heal_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kBanType = 422;
constexpr std::uint16_t kUnbanType = 423;
constexpr std::uint16_t kOpType = 10204;
constexpr std::uint16_t kDeopType = 10205;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::string_view kChannel = "#entries";
// Every server lists one value of each entry within this of the last link forming: the links'
// initial exchanges and one pass along the chain, well past the reconnect pause of a second.
constexpr auto kHealed = 30s;

struct Entries {
  std::vector<std::string> operators;
  std::vector<std::string> bans;
  std::string topic;
  friend bool operator==(const Entries&, const Entries&) = default;
};

bool holds(const std::vector<std::string>& list, std::string_view entry) {
  return std::ranges::find(list, entry) != list.end();
}

std::string joined(const std::vector<std::string>& list) {
  std::string text;
  for (const auto& entry : list) text += (text.empty() ? "" : ",") + entry;
  return text;
}

class LinkedChainEntryHealTest : public ChainRaceFixture<Entries> {
 protected:
  LinkedChainEntryHealTest() : ChainRaceFixture<Entries>(kChannel) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_racing());
    ASSERT_NO_FATAL_FAILURE(settle("start"));
  }

  std::optional<Entries> view_of(LinkedServer& server) override {
    if (!server.process) return std::nullopt;
    auto row = console_channel_row(admin_port_of(server), admin_session(server), kChannel);
    if (!row) return std::nullopt;
    return Entries{std::move(row->operators), std::move(row->bans), std::move(row->topic)};
  }

  std::string shown(const std::optional<Entries>& entries) const override {
    if (!entries) return "(none)";
    return "operators [" + joined(entries->operators) + "] bans [" + joined(entries->bans) + "]";
  }

  void send(LoopbackFrameConnection& client, std::uint16_t type, const std::string& arguments) {
    ASSERT_TRUE(client.send(type, std::string(kChannel) + " " + arguments));
  }

  // Until every server in `servers` shows entries for which `wanted` holds, within `bound`.
  void until_all(const std::vector<LinkedServer*>& servers, const std::function<bool(const Entries&)>& wanted,
                 Clock::duration bound, const std::string& what) {
    std::vector<std::optional<Entries>> views(servers.size());
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      bool all = true;
      for (std::size_t i = 0; i < servers.size(); ++i) {
        views[i] = view_of(*servers[i]);
        all = all && views[i] && wanted(*views[i]);
      }
      if (all) return;
    }
    std::string listed;
    for (std::size_t i = 0; i < servers.size(); ++i) listed += servers[i]->ip + " " + shown(views[i]) + "; ";
    FAIL() << what << ": " << listed << "\n" << all_stderr();
  }

  // The three servers list the same operators and bans, for which `wanted` holds, within the bound.
  void until_agreed(const std::function<bool(const Entries&)>& wanted, const std::string& what) {
    ASSERT_NO_FATAL_FAILURE(until_all({&a, &b, &c}, wanted, kHealed, what));
    // One more read of all three, compared list by list.
    const auto views = views_once([](const auto& v) {
      return v[0]->operators == v[1]->operators && v[1]->operators == v[2]->operators && v[0]->bans == v[1]->bans &&
             v[1]->bans == v[2]->bans;
    });
    ASSERT_TRUE(views[0] && views[1] && views[2] && views[0]->bans == views[2]->bans &&
                views[0]->operators == views[2]->operators && views[0]->bans == views[1]->bans &&
                views[0]->operators == views[1]->operators)
        << what << ": " << all_shown(views) << "\n" << all_stderr();
  }

  void until_whole() {
    ASSERT_TRUE(listed_until(a, c, kChainWait)) << all_stderr();
    ASSERT_TRUE(listed_until(c, a, kChainWait)) << all_stderr();
  }

  void split_at_b_to_c(bool enabled) {
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(admin_port_of(b), c, enabled));
    if (!enabled) {
      ASSERT_TRUE(linked_notice_heard(c, "Disconnected from " + b.ip, kChainWait)) << all_stderr();
    }
  }
};

TEST_P(LinkedChainEntryHealTest, AMiddleServerKilledAndStartedAgainTakesTheBansAndOperatorsItMissed) {
  // C's moderator bans a name; every server lists it.
  ASSERT_NO_FATAL_FAILURE(send(*second, kBanType, "outcast"));
  ASSERT_NO_FATAL_FAILURE(until_all({&a, &b, &c}, [](const Entries& e) { return holds(e.bans, "outcast!*"); }, kRaceWait,
                                    "the ban before B goes"));
  // A dials B again a second after it goes; B holds nothing of the channel once started again.
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(admin_port_of(a), b, true));
  b.process->signal(SIGKILL);
  (void)b.process->finish_within(30s);
  b.observer.reset();
  b.process.reset();
  // While B is away C's moderator makes a user who is in no channel an operator.
  ASSERT_NO_FATAL_FAILURE(send(*second, kOpType, "granted"));
  ASSERT_NO_FATAL_FAILURE(until_all({&c}, [](const Entries& e) { return holds(e.operators, "granted"); }, kRaceWait,
                                    "the operator on C"));
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  // B's console keeps its password across the restart: it is signed in again with it.
  std::string failure;
  sessions_[1] = sign_in_admin_again(admin_port_of(b), failure);
  ASSERT_FALSE(sessions_[1].empty()) << failure;
  ASSERT_NO_FATAL_FAILURE(until_whole());
  ASSERT_NO_FATAL_FAILURE(until_agreed(
      [](const Entries& e) { return holds(e.bans, "outcast!*") && holds(e.operators, "granted"); },
      "after B started again"));

  // The banned name is refused on B: its join is answered with a refusal, not the join's
  // acknowledgement.
  auto outcast = log_in_to(b, "outcast");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(outcast->send(kJoinType, std::string(kChannel)));
  std::string read;
  const auto answer = outcast->next_matching(
      [&](const LoopbackFrame& f) {
        read += " " + std::to_string(f.type) + " \"" + f.payload + "\"";
        return f.type == kJoinAckType || (f.type == kNoticeType && f.payload == "permission denied");
      },
      kRaceWait);
  ASSERT_TRUE(answer) << "read:" << read << "\n" << all_stderr();
  EXPECT_EQ(answer->type, kNoticeType) << "the banned name joined " << kChannel << " on the restarted server";
}

TEST_P(LinkedChainEntryHealTest, ABanOnOneSideAndItsRemovalOnTheOtherEndWithTheLaterEverywhere) {
  // Before the split: two bans and an operator everywhere.
  ASSERT_NO_FATAL_FAILURE(send(*first, kBanType, "both"));
  ASSERT_NO_FATAL_FAILURE(send(*first, kBanType, "gone"));
  ASSERT_NO_FATAL_FAILURE(send(*first, kOpType, "opped"));
  ASSERT_NO_FATAL_FAILURE(until_all(
      {&a, &b, &c},
      [](const Entries& e) { return holds(e.bans, "both!*") && holds(e.bans, "gone!*") && holds(e.operators, "opped"); },
      kRaceWait, "before the split"));
  ASSERT_NO_FATAL_FAILURE(split_at_b_to_c(false));
  // A's side takes back both bans and bans a third name; then C's side takes back "both" and
  // bans it again, later, and takes the operator's status.
  ASSERT_NO_FATAL_FAILURE(send(*first, kUnbanType, "both"));
  ASSERT_NO_FATAL_FAILURE(send(*first, kUnbanType, "gone"));
  ASSERT_NO_FATAL_FAILURE(send(*first, kBanType, "fresh"));
  ASSERT_NO_FATAL_FAILURE(until_all(
      {&a, &b},
      [](const Entries& e) { return !holds(e.bans, "both!*") && !holds(e.bans, "gone!*") && holds(e.bans, "fresh!*"); },
      kRaceWait, "A's side during the split"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kUnbanType, "both"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kBanType, "both"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kDeopType, "opped"));
  ASSERT_NO_FATAL_FAILURE(until_all(
      {&c},
      [](const Entries& e) { return holds(e.bans, "both!*") && holds(e.bans, "gone!*") && !holds(e.operators, "opped"); },
      kRaceWait, "C's side during the split"));
  ASSERT_NO_FATAL_FAILURE(split_at_b_to_c(true));
  ASSERT_NO_FATAL_FAILURE(until_whole());
  ASSERT_NO_FATAL_FAILURE(until_agreed(
      [](const Entries& e) {
        return holds(e.bans, "both!*") && !holds(e.bans, "gone!*") && holds(e.bans, "fresh!*") &&
               !holds(e.operators, "opped");
      },
      "after the heal"));
}

TEST_P(LinkedChainEntryHealTest, ChangesMadeInTheSameInstantAsTheHealEndTheSameEverywhere) {
  ASSERT_NO_FATAL_FAILURE(send(*first, kBanType, "racing"));
  ASSERT_NO_FATAL_FAILURE(until_all({&a, &b, &c}, [](const Entries& e) { return holds(e.bans, "racing!*"); },
                                    kRaceWait, "before the split"));
  ASSERT_NO_FATAL_FAILURE(split_at_b_to_c(false));
  ASSERT_NO_FATAL_FAILURE(send(*second, kBanType, "split"));
  // The link is enabled while both sides change the same entries and one each of their own.
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(admin_port_of(b), c, true));
  ASSERT_NO_FATAL_FAILURE(send(*first, kUnbanType, "racing"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kUnbanType, "racing"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kBanType, "racing"));
  ASSERT_NO_FATAL_FAILURE(send(*first, kOpType, "raceop"));
  ASSERT_NO_FATAL_FAILURE(send(*second, kBanType, "late"));
  ASSERT_NO_FATAL_FAILURE(until_whole());
  ASSERT_NO_FATAL_FAILURE(until_agreed(
      [](const Entries& e) { return holds(e.bans, "split!*") && holds(e.bans, "late!*") && holds(e.operators, "raceop"); },
      "after the heal"));
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainEntryHealTest, ::testing::Values(RacingPair{"TwoHopsApart", 0, 2}),
                         racing_pair_name);

}  // namespace linked_chain_entry_heal_end_to_end
}  // namespace korvane::end_to_end
