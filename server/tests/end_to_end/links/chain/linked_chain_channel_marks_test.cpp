// The operator mark a member carries across a chain of three real servers on loopback (A dials B,
// B dials C): the moderated channel #stage is registered on all three, and only A lists alice
// among its operators. When alice joins it on A, her server tells the network she operates it;
// bob, in the channel on C, is told that A made her an operator there.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/linked_chain.hpp"

namespace korvane::end_to_end {
namespace linked_chain_channel_marks_end_to_end {

using namespace test_helpers;

constexpr std::uint16_t kJoinType = 400;
constexpr std::uint16_t kJoinAckType = 405;
constexpr std::uint16_t kJoinNoticeType = 406;
constexpr std::uint16_t kRelayedPublicType = 403;
constexpr auto kWait = std::chrono::seconds(60);

void store_stage(const db::MainDatabase& database, bool alice_operates) {
  store_seeded_channels(database, {{.name = "#stage",
                                    .topic = "the stage",
                                    .edit = [alice_operates](channel::RegisteredChannel& stage) {
                                      stage.is_moderated = true;
                                      if (alice_operates) stage.operators = {"alice"};
                                    }}});
}

class LinkedChainChannelMarksTest : public LinkedChainFixture {};

TEST_F(LinkedChainChannelMarksTest, AnOperatorJoiningOnTheFirstServerIsAnnouncedToTheMembersOnTheLast) {
  const auto operated = [](const db::MainDatabase& database) { store_stage(database, true); };
  const auto plain = [](const db::MainDatabase& database) { store_stage(database, false); };
  ASSERT_NO_FATAL_FAILURE(start_chain(operated, plain, plain));

  auto bob = log_in_to(c, "bob");
  auto alice = log_in_to(a, "alice");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(bob->send(kJoinType, "#stage"));
  ASSERT_TRUE(bob->next_matching([](const LoopbackFrame& f) { return f.type == kJoinAckType; }, kWait))
      << all_stderr();
  ASSERT_TRUE(alice->send(kJoinType, "#stage"));

  ASSERT_TRUE(bob->next_matching(
      [](const LoopbackFrame& f) { return f.type == kJoinNoticeType && f.payload.starts_with("#stage alice"); }, kWait))
      << all_stderr();
  const auto told = bob->next_matching(
      [](const LoopbackFrame& f) {
        return f.type == kRelayedPublicType && f.payload.starts_with("#stage Server Server ") &&
               f.payload.ends_with(" set alice as operator on channel #stage.");
      },
      kWait);
  EXPECT_TRUE(told) << all_stderr();
}

}  // namespace linked_chain_channel_marks_end_to_end
}  // namespace korvane::end_to_end
