// An account's level, or its password, given on both sides of a split of a chain of three real
// servers on loopback (A dials B, B dials C), then the split healed: every server ends with the
// later of the two, whichever side made it and whichever side dialled. A split by A's link to B
// disabled over A's console and enabled again; or by B, the middle, killed -9 and started again,
// its copy from before the split brought back from its store, which must never win over the newer
// one C gave meanwhile. The account's session on the side whose level lost takes the level that
// stands, and the operator there reads that the change made there did not stand.

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace linked_chain_account_heal_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kSetPasswordType = 753;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kWhoisOfflineType = 605;
constexpr std::string_view kTarget = "target";
// The bound within which every server of the healed chain shows one level: the links' initial
// exchanges and one pass along the chain, well past the reconnect pause of a second.
constexpr auto kHealed = 30s;
constexpr auto kWait = 60s;

// The chain with A's console open and the accounts every test here uses stored on A.
class HealChainFixture : public LinkedChainFixture {
 protected:
  void SetUp() override {
    a.admin_bind = "127.0.0.1:" + std::to_string(a_console.port());
    const auto accounts_on_a = [](const db::MainDatabase& database) {
      store_account(database, "eliteone", "elite-pass", 4);
      store_account(database, "elitetwo", "elite-pass", 4);
      store_account(database, std::string(kTarget), "target-pass", 0);
      store_account(database, "plain", "plain-pass", 0);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(accounts_on_a, {}, {}));
  }

  ReservedPort a_console;
};

enum class Split { disabled_link, middle_killed };

struct HealCase {
  const char* name;
  Split split;
  // Where the earlier level is given (0 A, 1 B, 2 C); the later one is given on C, or on A when
  // the earlier one was given on C.
  std::size_t earlier;
};
void PrintTo(const HealCase& heal, std::ostream* out) { *out << heal.name; }

class LinkedChainAccountHealTest : public HealChainFixture, public ::testing::WithParamInterface<HealCase> {
 protected:

  LinkedServer& at(std::size_t place) { return place == 0 ? a : place == 1 ? b : c; }

  // The level name the server's operator reads for the target, who is not online; none when no
  // answer comes.
  static std::optional<std::string> shown_level(LinkedServer& server) {
    const auto answer = whois_until(*server.observer, std::string(kTarget), kWhoisOfflineType, 10s);
    if (!answer) return std::nullopt;
    std::string field = whois_field(answer->payload, 1);
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    return field;
  }

  // Until each of `servers` shows `level` or the bound passes; the levels last shown.
  std::vector<std::optional<std::string>> shown_until(const std::vector<LinkedServer*>& servers,
                                                      const std::string& level, Clock::duration bound) {
    std::vector<std::optional<std::string>> shown(servers.size());
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      bool all = true;
      for (std::size_t i = 0; i < servers.size(); ++i) {
        shown[i] = shown_level(*servers[i]);
        all = all && shown[i] == level;
      }
      if (all) break;
    }
    return shown;
  }

  // An Elite on `server` gives the target `word` and reads its own change.
  void give_level(LinkedServer& server, const char* elite, const char* word, const char* name, int number) {
    auto client = log_in_to(server, elite, "elite-pass");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(client->send(kSetLevelType, std::string(kTarget) + " " + word));
    const std::string own = std::string(elite) + " set " + std::string(kTarget) + "'s user level to " + name + " (" +
                            std::to_string(number) + ").";
    ASSERT_TRUE(client->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(own) != std::string::npos; },
        kWait))
        << all_stderr();
  }

  // An Elite on `server` sets the target's password; the server answers a login with it.
  void give_password(LinkedServer& server, const char* elite, const std::string& password) {
    auto client = log_in_to(server, elite, "elite-pass");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(client->send(kSetPasswordType, std::string(kTarget) + " " + password));
    ASSERT_TRUE(logs_in_until(server, password, kWait)) << all_stderr();
  }

  // Whether the server, asked again until it does or the bound passes, admits the target with
  // `password`. An admitted login is closed and waited out on the server, so the next one finds
  // the name free.
  static bool logs_in_until(LinkedServer& server, const std::string& password, Clock::duration bound) {
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      LoopbackFrameConnection client(server.ip, server.port());
      if (!client.send(kLoginType, client_login_payload(kTarget, password))) continue;
      const auto answer = client.next_matching(
          [](const LoopbackFrame& f) { return f.type == kLoginAckType || f.type == 0; }, 10s);
      if (!answer || answer->type != kLoginAckType) continue;
      client.close();
      return whois_not_online_until(*server.observer, std::string(kTarget), kWait);
    }
    return false;
  }

  // Splits the chain as the case says, with `earlier` made on the earlier side before `later` on
  // the later side, then heals it and waits until the chain is whole again.
  template <class Earlier, class Later>
  void split_and_heal(const HealCase& heal, Earlier earlier, Later later) {
    if (heal.split == Split::disabled_link) {
      ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
      ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
      ASSERT_NO_FATAL_FAILURE(earlier());
      ASSERT_NO_FATAL_FAILURE(later());
      ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
    } else {
      // Every server holds the earlier change before B goes; B keeps it in its store.
      ASSERT_NO_FATAL_FAILURE(earlier());
      ASSERT_NO_FATAL_FAILURE(until_spread());
      // A dials B again a second after it goes.
      ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
      b.process->signal(SIGKILL);
      (void)b.process->finish_within(30s);
      b.observer.reset();
      b.process.reset();
      ASSERT_NO_FATAL_FAILURE(later());
      ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
    }
    ASSERT_NO_FATAL_FAILURE(until_whole());
  }

  // Set by a test: waits until the earlier change stands on every server.
  std::function<void()> until_spread = [] {};

  void until_whole() {
    ASSERT_TRUE(listed_until(a, c, kChainWait)) << link_list(a, 5s) << all_stderr();
    ASSERT_TRUE(listed_until(c, a, kChainWait)) << link_list(c, 5s) << all_stderr();
  }

  static std::string listed(const std::vector<std::optional<std::string>>& shown) {
    std::string text;
    const char* names[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < shown.size(); ++i) text += std::string(names[i]) + " " + shown[i].value_or("(none)") + ", ";
    return text;
  }
};

TEST_P(LinkedChainAccountHealTest, EveryServerShowsTheLaterLevelOnceTheSplitHeals) {
  const HealCase& heal = GetParam();
  const std::size_t later = heal.earlier == 2 ? 0 : 2;
  ASSERT_TRUE(shown_until({&a, &b, &c}, "Leech", kWait) == std::vector<std::optional<std::string>>(3, "Leech"))
      << all_stderr();
  until_spread = [&] {
    const auto before = shown_until({&a, &b, &c}, "User", kWait);
    ASSERT_TRUE(before == std::vector<std::optional<std::string>>(3, "User")) << listed(before) << all_stderr();
  };
  // Both sides change the level, the second one later in time.
  ASSERT_NO_FATAL_FAILURE(split_and_heal(
      heal, [&] { give_level(at(heal.earlier), "eliteone", "user", "User", 1); },
      [&] { give_level(at(later), "elitetwo", "moderator", "Moderator", 2); }));
  const auto shown = shown_until({&a, &b, &c}, "Moderator", kHealed);
  EXPECT_TRUE(shown == std::vector<std::optional<std::string>>(3, "Moderator")) << listed(shown) << all_stderr();
}

// Two passwords set on the two sides of the split: once it heals, the later one logs the target
// in on every server within the bound and the earlier one on none.
TEST_P(LinkedChainAccountHealTest, EveryServerTakesTheLaterPasswordOnceTheSplitHeals) {
  const HealCase& heal = GetParam();
  const std::size_t later = heal.earlier == 2 ? 0 : 2;
  for (LinkedServer* server : {&a, &b, &c}) ASSERT_TRUE(logs_in_until(*server, "target-pass", kWait)) << all_stderr();
  until_spread = [&] {
    for (LinkedServer* server : {&a, &b, &c}) ASSERT_TRUE(logs_in_until(*server, "earlier-pass", kWait)) << all_stderr();
  };
  ASSERT_NO_FATAL_FAILURE(split_and_heal(heal, [&] { give_password(at(heal.earlier), "eliteone", "earlier-pass"); },
                                         [&] { give_password(at(later), "elitetwo", "later-pass"); }));
  const char* names[] = {"A", "B", "C"};
  const auto until = Clock::now() + kHealed;
  for (std::size_t place = 0; place < 3; ++place) {
    EXPECT_TRUE(logs_in_until(at(place), "later-pass", until - Clock::now()))
        << names[place] << " never took the later password\n"
        << all_stderr();
  }
  // Every server took the later password: none still takes the earlier one.
  for (std::size_t place = 0; place < 3; ++place) {
    LoopbackFrameConnection client(at(place).ip, at(place).port());
    ASSERT_TRUE(client.send(kLoginType, client_login_payload(kTarget, "earlier-pass")));
    const auto answer =
        client.next_matching([](const LoopbackFrame& f) { return f.type == kLoginAckType || f.type == 0; }, kWait);
    EXPECT_TRUE(answer && answer->type == 0) << names[place] << " still takes the earlier password\n" << all_stderr();
  }
}

// The account logged in on the side whose level change lost: its session takes the level that
// stands (a command that needs the lost level is refused), and the operator who made the lost
// change reads that it did not stand and which server's change stands.
class LinkedChainAccountHealSessionsTest : public HealChainFixture {
 protected:

  // The level the server's observer reads for the target online, asked again until it reads
  // `level` or the bound passes; the last one read.
  std::optional<std::string> online_level_until(LinkedServer& server, const std::string& level, Clock::duration bound) {
    std::optional<std::string> shown;
    for (const auto until = Clock::now() + bound; Clock::now() < until && shown != level;) {
      const auto answer = whois_until(*server.observer, std::string(kTarget), kWhoisOnlineType, 10s);
      if (!answer) continue;
      // The field reads the level's name, then the user's points.
      shown = whois_field(answer->payload, 1);
      if (shown->size() >= 2 && shown->front() == '"') shown = shown->substr(1, shown->size() - 2);
      shown = shown->substr(0, shown->find(' '));
    }
    return shown;
  }
};

TEST_F(LinkedChainAccountHealSessionsTest, TheLosingSidesSessionTakesTheLevelThatStands) {
  auto operator_on_a = log_in_to(a, "eliteone", "elite-pass");
  auto target = log_in_to(a, kTarget, "target-pass");
  ASSERT_FALSE(HasFailure());
  // A's side is A alone once A's link to B is disabled.
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
  ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
  ASSERT_TRUE(operator_on_a->send(kSetLevelType, std::string(kTarget) + " moderator"));
  const auto reads = [](LoopbackFrameConnection& client, const std::string& text) {
    return client
        .next_matching([&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(text) != std::string::npos; },
                       kWait)
        .has_value();
  };
  ASSERT_TRUE(reads(*operator_on_a, "eliteone set target's user level to Moderator (2).")) << all_stderr();
  ASSERT_EQ(online_level_until(a, "Moderator", kWait), "Moderator") << all_stderr();
  // The later change, on the other side.
  {
    auto operator_on_c = log_in_to(c, "elitetwo", "elite-pass");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(operator_on_c->send(kSetLevelType, std::string(kTarget) + " user"));
    ASSERT_TRUE(reads(*operator_on_c, "elitetwo set target's user level to User (1).")) << all_stderr();
  }
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
  ASSERT_TRUE(listed_until(a, c, kChainWait)) << all_stderr();
  // The change that stands is C's: A's operator reads it was another server's, to User.
  const std::string lost = "The level change of \"target\" made on this server did not stand: ";
  const auto told = operator_on_a->next_matching(
      [&](const LoopbackFrame& f) { return f.type == kNoticeType && f.payload.find(lost) != std::string::npos; }, kWait);
  EXPECT_TRUE(told) << "the operator on A was never told its change did not stand\n" << all_stderr();
  if (told) {
    EXPECT_NE(told->payload.find(" changed it at the same time, later in the network's order, to User (1)."),
              std::string::npos)
        << told->payload;
  }
  // Within the bound, the target's session on A is a User again, and a command that needs a
  // Moderator is refused it.
  ASSERT_EQ(online_level_until(a, "User", kHealed), "User")
      << "the target's session on A kept the level that lost\n" << all_stderr();
  // The other servers know the target through their links as a User too.
  EXPECT_EQ(online_level_until(b, "User", kHealed), "User") << all_stderr();
  EXPECT_EQ(online_level_until(c, "User", kHealed), "User") << all_stderr();
  ASSERT_TRUE(target->send(kSetLevelType, "plain user"));
  const bool refused = reads(*target, "permission denied");
  EXPECT_TRUE(refused) << "the target's session on A kept the level that lost\n" << all_stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Splits, LinkedChainAccountHealTest,
    ::testing::Values(HealCase{"DisabledLinkLaterOnTheAcceptingSide", Split::disabled_link, 0},
                      HealCase{"DisabledLinkLaterOnTheDiallingSide", Split::disabled_link, 2},
                      HealCase{"MiddleKilledLaterBehindIt", Split::middle_killed, 0}),
    [](const ::testing::TestParamInfo<HealCase>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_account_heal_end_to_end
}  // namespace korvane::end_to_end
