// Two changes of one account, its level or its password, made in the same instant by Elites on two
// servers of a chain of three real servers on loopback (A dials B, B dials C), next to each other
// (A and B) and two hops apart (A and C): every server ends with the same level, or takes the same
// one password and refuses the other, by itself, without a link forming again; the operator whose
// change lost reads that it did not stand. Round after round (KORVANE_RACE_ROUNDS), so that each
// server's own change is the later one it hears.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/race_rounds.hpp"

namespace korvane::end_to_end {
namespace linked_chain_account_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kSetPasswordType = 753;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisOfflineType = 605;
constexpr std::string_view kTarget = "target";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;
// The levels the racers give, by number: Leech, User, Moderator.
constexpr const char* kLevelWords[] = {"leech", "user", "moderator"};
constexpr const char* kLevelNames[] = {"Leech", "User", "Moderator"};

struct RacingPair {
  const char* name;
  std::size_t first;  // places in the chain: 0 A, 1 B, 2 C
  std::size_t second;
};

class LinkedChainAccountRaceTest : public LinkedChainFixture, public ::testing::WithParamInterface<RacingPair> {
 protected:
  void SetUp() override {
    // A's accounts reach B and C as the links form; a Leech's account is sent even to servers
    // that take no plain User accounts.
    const auto accounts_on_a = [](const db::MainDatabase& database) {
      store_account(database, "elitefirst", "elite-pass", 4);
      store_account(database, "elitesecond", "elite-pass", 4);
      store_account(database, std::string(kTarget), "target-pass", 0);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(accounts_on_a, {}, {}));
  }

  // The level name the server's operator reads for the target, who is not online; none when no
  // answer comes.
  static std::optional<std::string> shown_level(LinkedServer& server) {
    const auto answer =
        whois_until(*server.observer, std::string(kTarget), kWhoisOfflineType, std::chrono::seconds(10));
    if (!answer) return std::nullopt;
    std::string field = whois_field(answer->payload, 1);
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    return field;
  }

  // Whether the server, asked again until it does within the bound, answers a login of the
  // target with the password by `wanted` (an acknowledgement, or the refusal of the password). An
  // admitted login is closed and waited out on every server, so the next one finds the name free.
  bool login_answered(LinkedServer& server, const std::string& password, std::uint16_t wanted) {
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      LoopbackFrameConnection client(server.ip, server.port());
      if (!client.send(kLoginType, client_login_payload(kTarget, password))) continue;
      const auto answer = client.next_matching(
          [](const LoopbackFrame& f) { return f.type == kLoginAckType || f.type == 0; }, std::chrono::seconds(10));
      if (!answer) continue;
      if (answer->type == kLoginAckType) {
        client.close();
        for (LinkedServer* each : {&a, &b, &c}) {
          if (!whois_not_online_until(*each->observer, std::string(kTarget), kWait)) return false;
        }
      }
      if (answer->type == wanted && (wanted == kLoginAckType || answer->payload.find("password") != std::string::npos)) {
        return true;
      }
    }
    return false;
  }

  // The levels the three servers show, asked again until they agree on one of `wanted` or the
  // bound passes.
  std::vector<std::optional<std::string>> levels_once_agreed(const std::vector<std::string>& wanted) {
    std::vector<std::optional<std::string>> levels;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      levels = {shown_level(a), shown_level(b), shown_level(c)};
      const bool awaited = levels[0] && std::ranges::find(wanted, *levels[0]) != wanted.end();
      if (awaited && levels[0] == levels[1] && levels[1] == levels[2]) break;
    }
    return levels;
  }
};

TEST_P(LinkedChainAccountRaceTest, TwoLevelChangesAtOnceEndTheSameEverywhere) {
  LinkedServer* const chain[] = {&a, &b, &c};
  LinkedServer& first_server = *chain[GetParam().first];
  LinkedServer& second_server = *chain[GetParam().second];
  auto first = log_in_to(first_server, "elitefirst", "elite-pass");
  auto second = log_in_to(second_server, "elitesecond", "elite-pass");
  ASSERT_FALSE(HasFailure());
  // Every server holds the target's account before the first round.
  const auto start = levels_once_agreed({"Leech"});
  ASSERT_TRUE(start[0] && start[0] == start[1] && start[1] == start[2]) << all_stderr();

  const int rounds = race_rounds(kRounds);
  std::size_t held = 0;  // the level every server shows, by number
  int kept_first = 0;    // rounds whose first server's level stood, for the printed figures
  for (int round = 0; round < rounds; ++round) {
    // Two levels, neither the one held: a round ends only once one of them stands everywhere.
    const std::size_t from_first = (held + 1 + round % 2) % 3;
    const std::size_t from_second = (held + 2 - round % 2) % 3;
    const auto set = [&](LoopbackFrameConnection& client, std::size_t level) {
      return client.send(kSetLevelType, std::string(kTarget) + " " + kLevelWords[level]);
    };
    // Each server sends first every other round.
    ASSERT_TRUE(round % 2 == 0 ? set(*first, from_first) && set(*second, from_second)
                               : set(*second, from_second) && set(*first, from_first));
    // Each racer reads its own change as its server makes it, so neither is still to come.
    for (auto [client, actor, level] : {std::tuple{first.get(), "elitefirst", from_first},
                                        std::tuple{second.get(), "elitesecond", from_second}}) {
      const std::string own = std::string(actor) + " set " + std::string(kTarget) + "'s user level to " +
                              kLevelNames[level] + " (" + std::to_string(level) + ").";
      EXPECT_TRUE(client->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(own) != std::string::npos; },
          kWait))
          << "round " << round << ": a racer never read its own change to " << kLevelNames[level] << "\n"
          << all_stderr();
    }

    const auto levels = levels_once_agreed({kLevelNames[from_first], kLevelNames[from_second]});
    ASSERT_TRUE(levels[0] && levels[0] == levels[1] && levels[1] == levels[2])
        << "round " << round << ": A " << levels[0].value_or("(none)") << ", B " << levels[1].value_or("(none)")
        << ", C " << levels[2].value_or("(none)") << "\n"
        << all_stderr();
    const bool first_stood = *levels[0] == kLevelNames[from_first];
    if (first_stood) ++kept_first;
    held = first_stood ? from_first : from_second;

    // The operator whose change lost is told so, in words.
    LoopbackFrameConnection& loser = first_stood ? *second : *first;
    const std::string lost = "The level change of \"" + std::string(kTarget) + "\" made on this server did not stand";
    EXPECT_TRUE(loser.next_matching(
        [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(lost) != std::string::npos; },
        kWait))
        << "round " << round << ": the losing operator was never told\n"
        << all_stderr();
  }
  std::printf("level race: %d rounds agreed, the first server's level kept in %d\n", rounds, kept_first);
}

TEST_P(LinkedChainAccountRaceTest, TwoPasswordsSetAtOnceLeaveOnePasswordEverywhere) {
  LinkedServer* const chain[] = {&a, &b, &c};
  auto first = log_in_to(*chain[GetParam().first], "elitefirst", "elite-pass");
  auto second = log_in_to(*chain[GetParam().second], "elitesecond", "elite-pass");
  ASSERT_FALSE(HasFailure());
  // Every server holds the target's account before the first round.
  for (LinkedServer* server : chain) ASSERT_TRUE(login_answered(*server, "target-pass", kLoginAckType)) << all_stderr();

  const int rounds = race_rounds(kRounds);
  int kept_first = 0;  // rounds whose first server's password stood, for the printed figures
  for (int round = 0; round < rounds; ++round) {
    const std::string from_first = "first-pass-" + std::to_string(round);
    const std::string from_second = "second-pass-" + std::to_string(round);
    const auto set = [&](LoopbackFrameConnection& client, const std::string& password) {
      return client.send(kSetPasswordType, std::string(kTarget) + " " + password);
    };
    // Each server sends first every other round.
    ASSERT_TRUE(round % 2 == 0 ? set(*first, from_first) && set(*second, from_second)
                               : set(*second, from_second) && set(*first, from_first));
    // The operator whose change lost is told so, in words; the other's password stands.
    const std::string lost = "The password change of \"" + std::string(kTarget) + "\" made on this server did not stand";
    std::optional<bool> first_stood;
    for (const auto until = Clock::now() + kWait; !first_stood && Clock::now() < until;) {
      const auto told = [&](LoopbackFrameConnection& client) {
        return client.next_matching(
                   [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(lost) != std::string::npos; },
                   std::chrono::milliseconds(200))
            .has_value();
      };
      if (told(*second)) first_stood = true;
      else if (told(*first)) first_stood = false;
    }
    ASSERT_TRUE(first_stood) << "round " << round << ": neither operator was told its change lost\n" << all_stderr();
    if (*first_stood) ++kept_first;
    const std::string& standing = *first_stood ? from_first : from_second;
    const std::string& refused = *first_stood ? from_second : from_first;
    for (LinkedServer* server : chain) {
      EXPECT_TRUE(login_answered(*server, refused, 0))
          << "round " << round << ": " << server->ip << " takes the password that lost\n" << all_stderr();
      EXPECT_TRUE(login_answered(*server, standing, kLoginAckType))
          << "round " << round << ": " << server->ip << " refuses the password that stood\n" << all_stderr();
    }
    ASSERT_FALSE(HasFailure());
  }
  std::printf("password race: %d rounds agreed, the first server's password kept in %d\n", rounds, kept_first);
}

INSTANTIATE_TEST_SUITE_P(Pairs, LinkedChainAccountRaceTest,
                         ::testing::Values(RacingPair{"Adjacent", 0, 1}, RacingPair{"TwoHopsApart", 0, 2}),
                         [](const ::testing::TestParamInfo<RacingPair>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_account_race_end_to_end
}  // namespace korvane::end_to_end
