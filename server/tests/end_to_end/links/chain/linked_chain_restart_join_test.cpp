// A chain of three real servers (A dials B, B dials C) whose middle server B is killed (-9) and
// started again while a channel lives on A and C: a Moderator of B who joins the channel as soon
// as B answers is shown the network's topic, not a fresh channel's welcome, and once B's links
// are back every server still shows that topic. The join waits for the links' first state
// instead of making the channel afresh (which would pass the fresh settings on to the network).

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linked/linked_chain.hpp"
#include "linked/race_answers.hpp"

namespace korvane::end_to_end {
namespace linked_chain_restart_join_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::string_view kChannel = "#keep";
constexpr std::string_view kTopic = "kept-by-the-network";
constexpr auto kWait = std::chrono::seconds(60);

class LinkedChainRestartJoinTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_chain(store_chain_moderators, {}, {}));
  }

  // The topics A, B and C list, asked again until all three list `wanted` or the bound passes.
  std::vector<std::optional<std::string>> topics_once(std::string_view wanted) {
    std::vector<std::optional<std::string>> topics;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      topics = {listed_topic(a, kChannel), listed_topic(b, kChannel), listed_topic(c, kChannel)};
      if (topics[0] == wanted && topics[1] == wanted && topics[2] == wanted) break;
    }
    return topics;
  }

  static std::string shown(const std::vector<std::optional<std::string>>& topics) {
    return "A " + topics[0].value_or("(none)") + ", B " + topics[1].value_or("(none)") + ", C " +
           topics[2].value_or("(none)");
  }
};

TEST_F(LinkedChainRestartJoinTest, AJoinRightAfterARestartTakesTheNetworksChannel) {
  auto keeper = log_in_to(a, "modfirst", "mod-pass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(keeper->send(kJoinType, std::string(kChannel)));
  ASSERT_TRUE(keeper->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kWait));
  ASSERT_TRUE(keeper->send(kTopicType, std::string(kChannel) + " " + std::string(kTopic)));
  const auto before = topics_once(kTopic);
  ASSERT_TRUE(before[0] == kTopic && before[1] == kTopic && before[2] == kTopic) << shown(before) << "\n"
                                                                                  << all_stderr();

  (void)b.process->finish_while_signalling(SIGKILL);
  b.observer.reset();
  b.process.reset();
  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  auto joiner = log_in_to(b, "modsecond", "mod-pass");
  ASSERT_FALSE(HasFailure());
  const auto sent_at = Clock::now();
  ASSERT_TRUE(joiner->send(kJoinType, std::string(kChannel)));
  const std::string prefix = std::string(kChannel) + " ";
  const auto topic = joiner->next_matching(
      [&](const LoopbackFrame& f) { return f.type == kTopicType && f.payload.starts_with(prefix); }, kWait);
  ASSERT_TRUE(topic) << "the joiner was shown no topic\n" << all_stderr();
  std::printf("the join on the restarted server was answered in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at).count()));
  EXPECT_EQ(topic->payload, prefix + std::string(kTopic));

  const auto after = topics_once(kTopic);
  EXPECT_TRUE(after[0] == kTopic && after[1] == kTopic && after[2] == kTopic) << shown(after) << "\n"
                                                                               << all_stderr();
}

}  // namespace linked_chain_restart_join_end_to_end
}  // namespace korvane::end_to_end
