// What the chain A-B-C (three real servers on loopback, A dialling B and B dialling C) tells of a
// user and a channel beyond what makes them online. Whois of a user of A on B and on C, once A's
// link to B has formed again, gives A's own figures for the transfers in progress and the totals,
// each in its own field, and names A's server in one form on its neighbour and two hops away. A
// channel B's operator makes while the links are up carries its topic to A and to C, as a channel
// that existed when the links formed does.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/link_lists.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"
#include "linked/network_topology.hpp"

namespace korvane::end_to_end {
namespace linked_chain_user_details_end_to_end {

using namespace test_helpers;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kWhoisOnlineType = 604;
constexpr std::uint16_t kDownloadStarted = 218;
constexpr std::uint16_t kDownloadFinished = 219;
constexpr std::uint16_t kUploadStarted = 220;
constexpr std::uint16_t kUploadFinished = 221;
constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kChannelListType = 617;
constexpr std::uint16_t kChannelListEntryType = 618;

// The places of the extended whois answer (from 0, the name): transfers in progress, the
// totals, and the user's server.
constexpr std::size_t kDownloadsField = 6;
constexpr std::size_t kUploadsField = 7;
constexpr std::size_t kTotalDownloadsField = 10;
constexpr std::size_t kTotalUploadsField = 11;
constexpr std::size_t kServerField = 16;

struct TransferFigures {
  std::string downloads, uploads, total_downloads, total_uploads;
  bool operator==(const TransferFigures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TransferFigures& figures) {
  return out << "in progress " << figures.downloads << " down, " << figures.uploads << " up; totals "
             << figures.total_downloads << " down, " << figures.total_uploads << " up";
}

TransferFigures figures_of(const std::string& answer) {
  return TransferFigures{whois_field(answer, kDownloadsField), whois_field(answer, kUploadsField),
                         whois_field(answer, kTotalDownloadsField), whois_field(answer, kTotalUploadsField)};
}

class LinkedChainUserDetailsTest : public LinkedChainFixture {
 protected:
  // The operator's whois answer for `nick` once its figures are `expected`, asked again until
  // then; the last answer otherwise.
  static std::string answer_with(LinkedServer& server, const std::string& nick, const TransferFigures& expected) {
    std::string last;
    for (const auto deadline = Clock::now() + kChainWait; Clock::now() < deadline;) {
      const auto answer = whois_until(*server.observer, nick, kWhoisOnlineType, deadline - Clock::now());
      if (!answer) break;
      last = answer->payload;
      if (figures_of(last) == expected) break;
    }
    return last;
  }

  // The topic a user logging in on `server` reads when joining `channel`, once the server's
  // channel list shows the channel (its creator is on another server).
  static std::optional<std::string> topic_on_joining(LinkedServer& server, const std::string& nick,
                                                     const std::string& channel) {
    bool listed = false;
    for (const auto deadline = Clock::now() + kChainWait; !listed && Clock::now() < deadline;) {
      if (!server.observer->send(kChannelListType, "")) return std::nullopt;
      while (auto row = server.observer->next_matching(
                 [](const LoopbackFrame& f) { return f.type == kChannelListEntryType || f.type == kChannelListType; },
                 kChainWait)) {
        if (row->type == kChannelListType) break;
        listed = listed || row->payload.starts_with(channel + " ");
      }
    }
    if (!listed) return std::nullopt;
    auto joiner = log_in_to(server, nick);
    if (!joiner->send(kJoinType, channel)) return std::nullopt;
    const auto topic = joiner->next_matching(
        [&](const LoopbackFrame& f) { return f.type == kTopicType && f.payload.starts_with(channel + " "); },
        kChainWait);
    if (!topic) return std::nullopt;
    return topic->payload;
  }

  ReservedPort a_console;
};

TEST_F(LinkedChainUserDetailsTest, WhoisAfterTheLinkFormsAgainGivesTheHomeServersFiguresAndOneServerName) {
  a.admin_bind = "127.0.0.1:" + std::to_string(a_console.port());
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  // dora finished one download and has a second one under way; uma finished one upload and has a
  // second one under way: every figure differs from its neighbour's.
  auto dora = log_in_to(a, "dora");
  auto uma = log_in_to(a, "uma");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(dora->send(kDownloadStarted, ""));
  ASSERT_TRUE(dora->send(kDownloadFinished, ""));
  ASSERT_TRUE(dora->send(kDownloadStarted, ""));
  ASSERT_TRUE(uma->send(kUploadStarted, ""));
  ASSERT_TRUE(uma->send(kUploadFinished, ""));
  ASSERT_TRUE(uma->send(kUploadStarted, ""));
  const TransferFigures dora_figures{"1", "0", "2", "0"};
  const TransferFigures uma_figures{"0", "1", "0", "2"};
  ASSERT_EQ(figures_of(answer_with(a, "dora", dora_figures)), dora_figures) << all_stderr();
  ASSERT_EQ(figures_of(answer_with(a, "uma", uma_figures)), uma_figures) << all_stderr();

  // A's link to B formed again: B and C learn dora and uma from A's initial state.
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, false));
  ASSERT_TRUE(linked_notice_heard(b, "Disconnected from " + a.ip, kChainWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(put_linked_server_enabled(a_console.port(), b, true));
  ASSERT_TRUE(listed_until(c, a, kChainWait)) << link_list(c, 5s) << all_stderr();

  std::vector<std::string> servers_named;
  for (LinkedServer* server : {&b, &c}) {
    const std::string dora_answer = answer_with(*server, "dora", dora_figures);
    EXPECT_EQ(figures_of(dora_answer), dora_figures) << server->ip << ": " << dora_answer << "\n" << all_stderr();
    const std::string uma_answer = answer_with(*server, "uma", uma_figures);
    EXPECT_EQ(figures_of(uma_answer), uma_figures) << server->ip << ": " << uma_answer;
    servers_named.push_back(whois_field(dora_answer, kServerField));
  }
  // A's neighbour and the server two hops away name dora's server alike: by its host.
  EXPECT_EQ(servers_named, (std::vector<std::string>{a.ip, a.ip})) << all_stderr();
}

TEST_F(LinkedChainUserDetailsTest, AChannelMadeWhileTheLinksAreUpCarriesItsTopicToTheOtherServers) {
  ASSERT_NO_FATAL_FAILURE(start_chain({}, {}, {}));
  // B's operator makes the channel (a User may not make one).
  ASSERT_TRUE(b.observer->send(kJoinType, "#bside"));
  const auto own =
      b.observer->next_matching([](const LoopbackFrame& f) { return f.type == kTopicType; }, kChainWait);
  ASSERT_TRUE(own) << all_stderr();
  EXPECT_EQ(own->payload, "#bside Welcome to the #bside channel.");
  // On B's neighbour and two hops away.
  for (LinkedServer* server : {&a, &c}) {
    const auto topic = topic_on_joining(*server, "joiner" + server->ip.substr(server->ip.size() - 1), "#bside");
    EXPECT_EQ(topic, own->payload) << server->ip << "\n" << all_stderr();
  }
}

}  // namespace linked_chain_user_details_end_to_end
}  // namespace korvane::end_to_end
