// A chain of three real servers (A dials B, B dials C) split by a kill -9 of its middle server B
// while a channel lives on A and C: A's operator sets one topic and +m, then C's operator another
// topic, +m and -m. B is started again on its data root; once its links are back every server
// shows C's topic and no MODERATED within the race bound (a minute). In the second case a user of
// B joins the channel as soon as B answers, before its links are back: the join never resets the
// channel (no welcome topic, no lost letter) anywhere. In the third the channel is registered on
// B, which brings back its stored topic: the later change made elsewhere meanwhile still wins
// there, and stays after every list reply. In the fourth A's and C's operators each set a topic in
// the same instant as B's links come back: every server ends with one of the two.

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/channel_mode_topic.hpp"
#include "linked/linked_chain.hpp"
#include "linked/race_answers.hpp"

namespace korvane::end_to_end {
namespace linked_chain_restart_heal_end_to_end {

using namespace test_helpers;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kTopicType = 410;
constexpr std::uint16_t kModeType = 10209;
constexpr auto kWait = std::chrono::seconds(60);

bool moderated(const ShownModesAndTopic& shown) {
  return (" " + shown.modes + " ").find(" +MODERATED ") != std::string::npos;
}

struct RestartCase {
  const char* name;
  const char* channel;
  bool join_on_restarted = false;
  bool registered_on_b = false;
  bool race_at_heal = false;
};

class LinkedChainRestartHealTest : public LinkedChainFixture, public ::testing::WithParamInterface<RestartCase> {
 protected:
  void SetUp() override {
    const RestartCase& restart = GetParam();
    ASSERT_NO_FATAL_FAILURE(start_chain(
        [](const db::MainDatabase& database) {
          store_chain_moderators(database);
          store_account(database, "modthird", "mod-pass", 2);
        },
        [&](const db::MainDatabase& database) {
          if (restart.registered_on_b) store_seeded_channels(database, {{restart.channel, "stored-on-b"}});
        },
        {}));
  }

  // A user of `server` in the channel, its join acknowledged.
  std::unique_ptr<LoopbackFrameConnection> member_of(LinkedServer& server, std::string_view nick,
                                                     std::string_view channel) {
    auto member = log_in_to(server, nick, "mod-pass");
    EXPECT_TRUE(member->send(kJoinType, std::string(channel)));
    EXPECT_TRUE(member->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kWait))
        << nick << " did not join\n" << all_stderr();
    return member;
  }

  // What A, B and C show, asked again until all three show `topic` (or, without one, the same
  // topic) without MODERATED or the bound passes.
  std::vector<std::optional<ShownModesAndTopic>> views_until(std::string_view channel,
                                                             std::optional<std::string_view> topic) {
    std::vector<std::optional<ShownModesAndTopic>> views;
    for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
      views.clear();
      for (LinkedServer* server : {&a, &b, &c}) views.push_back(shown_modes_and_topic(*server->observer, channel));
      if (agree(views, topic)) break;
    }
    return views;
  }

  static bool agree(const std::vector<std::optional<ShownModesAndTopic>>& views, std::optional<std::string_view> topic) {
    return views[0] && std::ranges::all_of(views, [&](const auto& v) {
             return v && v->topic == topic.value_or(views[0]->topic) && !moderated(*v);
           });
  }

  static std::string shown(const std::vector<std::optional<ShownModesAndTopic>>& views) {
    std::string text;
    const char* names[] = {"A", "B", "C"};
    for (std::size_t at = 0; at < views.size(); ++at) {
      text += std::string(names[at]) + ": " + (views[at] ? "[" + views[at]->modes + "] " + views[at]->topic : "(none)") +
              "; ";
    }
    return text;
  }
};

TEST_P(LinkedChainRestartHealTest, BothSidesChangeWhileTheMiddleIsDownAndEveryServerEndsWithTheLater) {
  const RestartCase& restart = GetParam();
  const std::string channel = restart.channel;
  auto on_a = member_of(a, "modfirst", channel);
  auto on_c = member_of(c, "modsecond", channel);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(a.observer->send(kTopicType, channel + " before-the-split"));
  const auto before = views_until(channel, "before-the-split");
  ASSERT_TRUE(std::ranges::all_of(before, [](const auto& v) { return v && v->topic == "before-the-split"; }))
      << shown(before) << "\n" << all_stderr();

  (void)b.process->finish_while_signalling(SIGKILL);
  b.observer.reset();
  b.process.reset();
  const std::string earlier = "split-earlier-on-a";
  const std::string later = "split-later-on-c";
  ASSERT_TRUE(a.observer->send(kTopicType, channel + " " + earlier));
  ASSERT_TRUE(a.observer->send(kModeType, channel + " +m"));
  std::optional<ShownModesAndTopic> on_a_view;
  for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
    on_a_view = shown_modes_and_topic(*a.observer, channel);
    if (on_a_view && on_a_view->topic == earlier && moderated(*on_a_view)) break;
  }
  ASSERT_TRUE(on_a_view && on_a_view->topic == earlier && moderated(*on_a_view)) << all_stderr();
  ASSERT_TRUE(c.observer->send(kTopicType, channel + " " + later));
  ASSERT_TRUE(c.observer->send(kModeType, channel + " +m"));
  ASSERT_TRUE(c.observer->send(kModeType, channel + " -m"));
  std::optional<ShownModesAndTopic> on_c_view;
  for (const auto until = Clock::now() + kWait; Clock::now() < until;) {
    on_c_view = shown_modes_and_topic(*c.observer, channel);
    if (on_c_view && on_c_view->topic == later && !moderated(*on_c_view)) break;
  }
  ASSERT_TRUE(on_c_view && on_c_view->topic == later && !moderated(*on_c_view)) << all_stderr();

  ASSERT_NO_FATAL_FAILURE(serve_linked_server(b));
  std::unique_ptr<LoopbackFrameConnection> on_b;
  if (restart.join_on_restarted) on_b = member_of(b, "modthird", channel);
  ASSERT_FALSE(HasFailure());
  if (restart.race_at_heal) {
    // Both sides change the topic in the same instant as the links come back.
    ASSERT_TRUE(a.observer->send(kTopicType, channel + " at-the-heal-on-a"));
    ASSERT_TRUE(c.observer->send(kTopicType, channel + " at-the-heal-on-c"));
    const auto after = views_until(channel, std::nullopt);
    EXPECT_TRUE(agree(after, std::nullopt) &&
                (after[0]->topic == "at-the-heal-on-a" || after[0]->topic == "at-the-heal-on-c"))
        << shown(after) << "\n" << all_stderr();
    return;
  }
  const auto after = views_until(channel, later);
  EXPECT_TRUE(agree(after, later)) << shown(after) << "\n" << all_stderr();
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkedChainRestartHealTest,
                         ::testing::Values(RestartCase{"Restart", "#mended"},
                                           RestartCase{"JoinOnTheRestarted", "#joined", true},
                                           RestartCase{"RegisteredOnTheRestarted", "#stored", false, true},
                                           RestartCase{"ChangesInTheInstantOfTheHeal", "#raced", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace linked_chain_restart_heal_end_to_end
}  // namespace korvane::end_to_end
