// A user ban and its unban made on the two sides of a split of a chain of three real servers on
// loopback (A dials B, B dials C), then the split healed: every server ends banned or every server
// ends free, as the later of the two changes left it, and the banned name is refused at login or
// admitted alike. A split by A's link to B disabled over A's console and enabled again; or by B,
// the middle, killed -9 and started again with its copy of the ban from before, which must not
// bring back a ban lifted while it was away. And a race: the two changes fired on the two sides
// in the same instant as the link is enabled again, which end the same on every server.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace linked_chain_ban_heal_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint16_t kLoginType = 2;
constexpr std::uint16_t kLoginAckType = 3;
constexpr std::uint16_t kBanAddType = 612;
constexpr std::uint16_t kBanRemoveType = 614;
constexpr std::uint16_t kBanListType = 615;
constexpr std::uint16_t kBanListEntryType = 616;
constexpr std::string_view kTarget = "mallory";
// The bound within which every server of the healed chain agrees: the links' initial exchanges
// and one pass along the chain, well past the reconnect pause of a second.
constexpr auto kHealed = 30s;
constexpr auto kWait = 60s;

enum class Split { disabled_link, middle_killed };
enum class Change { ban, unban };

struct HealCase {
  const char* name;
  Split split;
  // What each side changes during the split: `earlier` on A, then `later` on C.
  Change earlier;
  Change later;
  // Whether every server held the ban before the split.
  bool banned_before;
  // The two changes are fired at once with the link's enabling, each side's reaching the other
  // before or after the heal: every server ends with one answer, whichever.
  bool at_heal = false;
};
void PrintTo(const HealCase& heal, std::ostream* out) { *out << heal.name; }

class LinkedChainBanHealTest : public LinkedChainFixture, public ::testing::WithParamInterface<HealCase> {
 protected:
  void SetUp() override {
    a.admin_bind = "127.0.0.1:" + std::to_string(a_console.port());
    ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  }

  // Whether the server's ban list names the target; none when the list never ended.
  static std::optional<bool> lists_ban(LinkedServer& server) {
    if (!server.observer->send(kBanListType, "")) return std::nullopt;
    const auto frames = server.observer->frames_until(kBanListType, 10s);
    if (!frames) return std::nullopt;
    return std::ranges::any_of(*frames, [](const LoopbackFrame& f) {
      return f.type == kBanListEntryType &&
             (f.payload.starts_with(std::string(kTarget) + " ") || f.payload.starts_with(std::string(kTarget) + "!"));
    });
  }

  // Until each of `servers` answers `wanted` or the bound passes; the answers last read.
  static std::vector<std::optional<bool>> listed_until(const std::vector<LinkedServer*>& servers, bool wanted,
                                                       Clock::duration bound) {
    std::vector<std::optional<bool>> listed(servers.size());
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      bool all = true;
      for (std::size_t i = 0; i < servers.size(); ++i) {
        listed[i] = lists_ban(*servers[i]);
        all = all && listed[i] == wanted;
      }
      if (all) break;
    }
    return listed;
  }

  // The server's operator makes the change and reads the ban list it leaves.
  static void change(LinkedServer& server, Change what) {
    const bool ban = what == Change::ban;
    ASSERT_TRUE(server.observer->send(ban ? kBanAddType : kBanRemoveType, std::string(kTarget)));
    const auto listed = listed_until({&server}, ban, kWait);
    ASSERT_EQ(listed[0], ban) << server.ip;
  }

  // Whether the target's login on the server is admitted; none when no answer came.
  static std::optional<bool> admitted(LinkedServer& server) {
    LoopbackFrameConnection login(server.ip, server.port());
    if (!login.send(kLoginType, client_login_payload(kTarget, "any-password"))) return std::nullopt;
    const auto answer = login.next(10s);
    if (!answer) return std::nullopt;
    return answer->type == kLoginAckType;
  }

  // Asked again until the answer is `wanted` or the bound passes (an admitted login on the server
  // before may still be leaving the network); the last answer.
  static std::optional<bool> admitted_until(LinkedServer& server, bool wanted, Clock::duration bound) {
    std::optional<bool> answer;
    for (const auto until = Clock::now() + bound; Clock::now() < until;) {
      answer = admitted(server);
      if (answer == wanted) break;
    }
    return answer;
  }

  void until_whole() {
    ASSERT_TRUE(test_helpers::listed_until(a, c, kChainWait)) << all_stderr();
    ASSERT_TRUE(test_helpers::listed_until(c, a, kChainWait)) << all_stderr();
  }

  static std::string shown(const std::vector<std::optional<bool>>& listed) {
    std::string text;
    const char* names[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < listed.size(); ++i) {
      text += std::string(names[i]) + (listed[i] ? (*listed[i] ? " banned, " : " free, ") : " (no answer), ");
    }
    return text;
  }

  ReservedPort a_console;
};

TEST_P(LinkedChainBanHealTest, EveryServerEndsAsTheLaterChangeLeftIt) {
  const HealCase& heal = GetParam();
  if (heal.banned_before) {
    ASSERT_NO_FATAL_FAILURE(change(a, Change::ban));
    const auto before = listed_until({&a, &b, &c}, true, kWait);
    ASSERT_TRUE(before == std::vector<std::optional<bool>>(3, true)) << shown(before) << all_stderr();
  }
  if (heal.at_heal) {
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
    ASSERT_TRUE(a.observer->send(heal.earlier == Change::ban ? kBanAddType : kBanRemoveType, std::string(kTarget)));
    ASSERT_TRUE(c.observer->send(heal.later == Change::ban ? kBanAddType : kBanRemoveType, std::string(kTarget)));
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
    ASSERT_NO_FATAL_FAILURE(until_whole());
    std::vector<std::optional<bool>> listed;
    for (const auto until = Clock::now() + kHealed; Clock::now() < until;) {
      listed = {lists_ban(a), lists_ban(b), lists_ban(c)};
      if (listed[0] && listed[0] == listed[1] && listed[1] == listed[2]) break;
    }
    ASSERT_TRUE(listed[0] && listed[0] == listed[1] && listed[1] == listed[2]) << shown(listed) << all_stderr();
    for (LinkedServer* server : {&a, &b, &c}) {
      EXPECT_EQ(admitted_until(*server, !*listed[0], kWait), std::optional<bool>(!*listed[0])) << server->ip;
    }
    return;
  }
  if (heal.split == Split::disabled_link) {
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
    ASSERT_NO_FATAL_FAILURE(change(a, heal.earlier));
    ASSERT_NO_FATAL_FAILURE(change(c, heal.later));
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
  } else {
    // B goes with its copy in its store; A dials it again a second after it is back.
    b.process->signal(SIGKILL);
    (void)b.process->finish_within(30s);
    b.observer.reset();
    b.process.reset();
    ASSERT_NO_FATAL_FAILURE(change(a, heal.earlier));
    ASSERT_NO_FATAL_FAILURE(change(c, heal.later));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  }
  ASSERT_NO_FATAL_FAILURE(until_whole());
  const bool banned = heal.later == Change::ban;
  const auto listed = listed_until({&a, &b, &c}, banned, kHealed);
  EXPECT_TRUE(listed == std::vector<std::optional<bool>>(3, banned)) << shown(listed) << all_stderr();
  // The login answers as the lists do, on every server.
  for (LinkedServer* server : {&a, &b, &c}) {
    EXPECT_EQ(admitted_until(*server, !banned, kWait), std::optional<bool>(!banned)) << server->ip;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Splits, LinkedChainBanHealTest,
    ::testing::Values(HealCase{"DisabledLinkBanThenLaterUnban", Split::disabled_link, Change::ban, Change::unban, false},
                      HealCase{"DisabledLinkUnbanThenLaterBan", Split::disabled_link, Change::unban, Change::ban, false},
                      HealCase{"MiddleKilledBanLiftedWhileAway", Split::middle_killed, Change::unban, Change::unban,
                               true},
                      HealCase{"MiddleKilledUnbanThenLaterBan", Split::middle_killed, Change::unban, Change::ban,
                               false},
                      HealCase{"BanAndUnbanAtTheHeal", Split::disabled_link, Change::ban, Change::unban, true, true},
                      HealCase{"UnbanAndBanAtTheHeal", Split::disabled_link, Change::unban, Change::ban, true, true}),
    [](const ::testing::TestParamInfo<HealCase>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_ban_heal_end_to_end
}  // namespace korvane::end_to_end
