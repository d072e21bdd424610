// Two topics set in the same instant on the two ends of a chain of three real servers on loopback
// (A dials B, B dials C): every server ends with the same topic by itself, without a link forming
// again, and each member is last shown that topic, also the one whose own server first showed
// the other. Round after round, so that each server's own change is the later one it hears.

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"

namespace korvane::end_to_end {
namespace linked_chain_topic_race_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kChannelListType = 617;
constexpr std::uint16_t kChannelListEntryType = 618;
constexpr std::string_view kChannel = "#race";
constexpr auto kWait = std::chrono::seconds(60);
constexpr int kRounds = 4;

class LinkedChainTopicRaceTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    // The Moderators' accounts are A's; B and C take them with A's accounts as the links form.
    const auto moderators_on_a = [](const db::MainDatabase& database) {
      store_account(database, "moda", "mod-pass", 2);
      store_account(database, "modc", "mod-pass", 2);
    };
    ASSERT_NO_FATAL_FAILURE(start_chain(moderators_on_a, {}, {}));
  }

  // Joins the channel; a failure names every frame the client was sent instead of the answer.
  static void join(LoopbackFrameConnection& client) {
    ASSERT_TRUE(client.send(kJoinType, std::string(kChannel)));
    std::string sent_instead;
    const auto joined = client.next_matching(
        [&](const LoopbackFrame& f) {
          if (f.type == kJoinAckType) return true;
          sent_instead += " " + std::to_string(f.type) + " \"" + f.payload.substr(0, 80) + "\"";
          return false;
        },
        kWait);
    ASSERT_TRUE(joined) << "no answer to the join; sent instead:" << sent_instead;
  }

  // The channel's topic as the server's channel list shows it; none when it lists no such channel.
  static std::optional<std::string> listed_topic(LinkedServer& server) {
    if (!server.observer->send(kChannelListType, "")) return std::nullopt;
    const auto frames = server.observer->frames_until(kChannelListType, std::chrono::seconds(10));
    if (!frames) return std::nullopt;
    for (const auto& frame : *frames) {
      if (frame.type != kChannelListEntryType || !frame.payload.starts_with(std::string(kChannel) + " ")) continue;
      const auto count_end = frame.payload.find(' ', kChannel.size() + 1);
      if (count_end == std::string::npos) return std::string();
      return frame.payload.substr(count_end + 1);
    }
    return std::nullopt;
  }

  // The topics the three servers list, asked again until they agree on one of `candidates` (this
  // round's two; any topic when none is given) or the bound passes. The servers still agree on
  // the earlier topic for a moment after the two changes are sent.
  std::vector<std::optional<std::string>> topics_once_agreed(const std::vector<std::string>& candidates = {}) {
    std::vector<std::optional<std::string>> topics;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      topics = {listed_topic(a), listed_topic(b), listed_topic(c)};
      const bool agreed = topics[0] && topics[0] == topics[1] && topics[1] == topics[2];
      if (agreed && (candidates.empty() || std::ranges::find(candidates, *topics[0]) != candidates.end())) break;
    }
    return topics;
  }
};

TEST_F(LinkedChainTopicRaceTest, TwoTopicsSetAtOnceOnTheEndsEndTheSameEverywhere) {
  auto moda = log_in_to(a, "moda", "mod-pass");
  auto modc = log_in_to(c, "modc", "mod-pass");
  auto bea = log_in_to(b, "bea");
  ASSERT_FALSE(HasFailure());
  for (auto* client : {moda.get(), modc.get(), bea.get()}) ASSERT_NO_FATAL_FAILURE(join(*client));

  for (int round = 0; round < kRounds; ++round) {
    const std::string from_a = "from-a-" + std::to_string(round);
    const std::string from_c = "from-c-" + std::to_string(round);
    ASSERT_TRUE(moda->send(kTopicType, std::string(kChannel) + " " + from_a));
    ASSERT_TRUE(modc->send(kTopicType, std::string(kChannel) + " " + from_c));

    const auto topics = topics_once_agreed({from_a, from_c});
    ASSERT_TRUE(topics[0] && topics[0] == topics[1] && topics[1] == topics[2])
        << "round " << round << ": A " << topics[0].value_or("(none)") << ", B " << topics[1].value_or("(none)")
        << ", C " << topics[2].value_or("(none)") << "\n" << all_stderr();
    const std::string winner = *topics[0];
    ASSERT_TRUE(winner == from_a || winner == from_c) << winner;

    // Every member is shown the winning topic, after the losing one where it was shown that.
    const std::string shown = std::string(kChannel) + " " + winner;
    for (auto* member : {moda.get(), modc.get(), bea.get()}) {
      EXPECT_TRUE(member->next_matching(
          [&](const LoopbackFrame& f) { return f.type == kTopicType && f.payload == shown; }, kWait))
          << "round " << round << ": a member was never shown " << winner << "\n" << all_stderr();
    }
  }
  // Still the same everywhere once every change has been heard.
  const auto settled = topics_once_agreed();
  EXPECT_TRUE(settled[0] && settled[0] == settled[1] && settled[1] == settled[2]) << all_stderr();
}

}  // namespace linked_chain_topic_race_end_to_end
}  // namespace korvane::end_to_end
