#include "commands/operator_notices/channels/membership_deferral.hpp"

#include <sstream>

#include "frame.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace membership_deferral_test {

using session_registry::SessionHandle;

class MembershipDeferral : public testing::OnlineSessions {
 protected:
  void SetUp() override {
    member = online("member", 1);
    joining = online("joiner", 2);
  }

  // One notice for the channel member.
  MembershipNotices notice(std::string_view text) {
    const auto snapshot = registry->snapshot_session(member).value().value();
    MembershipNotices notices;
    notices.push_back(channel_notifications::ChannelNotification{
        .frames = {protocol::encode_frame_bytes(406, text, 512).value()},
        .session = member,
        .egress = std::make_shared<const session_registry::UserEgress>(snapshot.egress)});
    return notices;
  }

  SessionHandle member;
  SessionHandle joining;
  std::shared_ptr<MembershipNoticeDeferral> deferral = MembershipNoticeDeferral::create();
  std::ostringstream diagnostics;
};

TEST_F(MembershipDeferral, NoticesOfASessionNotLoggingInComeStraightBack) {
  auto back = deferral->defer_membership_notices(joining, notice("#a joiner 0 0"));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 1u);
  auto window = deferral->open_login_window(joining);
  // Another session's notices are not held up by this login.
  EXPECT_TRUE(deferral->defer_membership_notices(member, notice("#a member 0 0")).has_value());
  EXPECT_EQ(deferral->kept_session_count(), 0u);
}

TEST_F(MembershipDeferral, ACommittedLoginDeliversWhatWasKeptInOrder) {
  auto window = deferral->open_login_window(joining);
  EXPECT_FALSE(deferral->defer_membership_notices(joining, notice("#a joiner 0 0")).has_value());
  EXPECT_FALSE(deferral->defer_membership_notices(joining, notice("#b joiner 0 0")).has_value());
  EXPECT_TRUE(taken(1).empty());
  {
    auto pending = window.commit(diagnostics);
    EXPECT_FALSE(pending.empty());
  }
  EXPECT_EQ(taken(1), (std::vector<std::string>{"#a joiner 0 0", "#b joiner 0 0"}));
  EXPECT_EQ(deferral->logging_in_count(), 0u);
  EXPECT_EQ(deferral->kept_session_count(), 0u);
  // After the commit notices go out at once again.
  EXPECT_TRUE(deferral->defer_membership_notices(joining, notice("#c joiner 0 0")).has_value());
}

TEST_F(MembershipDeferral, ALoginThatEndsWithoutCommitDropsWhatWasKept) {
  {
    auto window = deferral->open_login_window(joining);
    auto moved = std::move(window);
    EXPECT_FALSE(deferral->defer_membership_notices(joining, notice("#a joiner 0 0")).has_value());
    EXPECT_EQ(deferral->kept_session_count(), 1u);
  }
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(deferral->logging_in_count(), 0u);
  EXPECT_EQ(deferral->kept_session_count(), 0u);
  EXPECT_TRUE(diagnostics.str().empty());
}

}  // namespace membership_deferral_test
}  // namespace korvane::operator_notices
