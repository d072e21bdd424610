// An account's level given on both sides of a split of a chain of three real servers on loopback
// (A dials B, B dials C), then the split healed: every server ends with the later of the two
// levels, whichever side made it and whichever side dialled. A split by A's link to B disabled
// over A's console and enabled again; or by B, the middle, killed -9 and started again, its copy
// from before the split brought back from its store, which must never win over the newer level
// C gave meanwhile.

#include <signal.h>

#include <chrono>
#include <cstddef>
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

constexpr std::uint16_t kSetLevelType = 606;
constexpr std::uint16_t kNoticeType = 404;
constexpr std::uint16_t kWhoisOfflineType = 605;
constexpr std::string_view kTarget = "target";
// The bound within which every server of the healed chain shows one level: the links' initial
// exchanges and one pass along the chain, well past the reconnect pause of a second.
constexpr auto kHealed = 30s;
constexpr auto kWait = 60s;

enum class Split { disabled_link, middle_killed };

struct HealCase {
  const char* name;
  Split split;
  // Where the earlier level is given (0 A, 1 B, 2 C); the later one is given on C, or on A when
  // the earlier one was given on C.
  std::size_t earlier;
};
void PrintTo(const HealCase& heal, std::ostream* out) { *out << heal.name; }

class LinkedChainAccountHealTest : public LinkedChainFixture, public ::testing::WithParamInterface<HealCase> {
 protected:
  void SetUp() override {
    a.admin_bind = "127.0.0.1:" + std::to_string(a_console.port());
    const auto accounts_on_a = [](const db::MainDatabase& database) {
      store_account(database, "eliteone", "elite-pass", 4);
      store_account(database, "elitetwo", "elite-pass", 4);
      store_account(database, std::string(kTarget), "target-pass", 0);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(accounts_on_a, {}, {}));
  }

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

  ReservedPort a_console;
};

TEST_P(LinkedChainAccountHealTest, EveryServerShowsTheLaterLevelOnceTheSplitHeals) {
  const HealCase& heal = GetParam();
  const std::size_t later = heal.earlier == 2 ? 0 : 2;
  ASSERT_TRUE(shown_until({&a, &b, &c}, "Leech", kWait) == std::vector<std::optional<std::string>>(3, "Leech"))
      << all_stderr();

  if (heal.split == Split::disabled_link) {
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
    ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
    // Both sides change the level, the second one later in time.
    ASSERT_NO_FATAL_FAILURE(give_level(at(heal.earlier), "eliteone", "user", "User", 1));
    ASSERT_NO_FATAL_FAILURE(give_level(at(later), "elitetwo", "moderator", "Moderator", 2));
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
  } else {
    // Every server holds the earlier level before B goes; B keeps it in its store.
    ASSERT_NO_FATAL_FAILURE(give_level(at(heal.earlier), "eliteone", "user", "User", 1));
    const auto before = shown_until({&a, &b, &c}, "User", kWait);
    ASSERT_TRUE(before == std::vector<std::optional<std::string>>(3, "User")) << listed(before) << all_stderr();
    // A dials B again a second after it goes.
    ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
    b.process->signal(SIGKILL);
    (void)b.process->finish_within(30s);
    b.observer.reset();
    b.process.reset();
    ASSERT_NO_FATAL_FAILURE(give_level(at(later), "elitetwo", "moderator", "Moderator", 2));
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  }
  ASSERT_NO_FATAL_FAILURE(until_whole());
  const auto shown = shown_until({&a, &b, &c}, "Moderator", kHealed);
  EXPECT_TRUE(shown == std::vector<std::optional<std::string>>(3, "Moderator")) << listed(shown) << all_stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Splits, LinkedChainAccountHealTest,
    ::testing::Values(HealCase{"DisabledLinkLaterOnTheAcceptingSide", Split::disabled_link, 0},
                      HealCase{"DisabledLinkLaterOnTheDiallingSide", Split::disabled_link, 2},
                      HealCase{"MiddleKilledLaterBehindIt", Split::middle_killed, 0}),
    [](const ::testing::TestParamInfo<HealCase>& info) { return std::string(info.param.name); });

}  // namespace linked_chain_account_heal_end_to_end
}  // namespace korvane::end_to_end
