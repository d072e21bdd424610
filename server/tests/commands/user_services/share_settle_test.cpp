// The force-enter settle tables (deadline, pending work, stamps) on a fake clock, and the
// membership gate over a channel registry.

#include <gtest/gtest.h>

#include "../../state/channels/membership/registry_fixture.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::user_services {
namespace share_settle_tests {

using session_registry::SessionHandle;

SessionHandle settle_session(std::uint8_t n) { return channel_membership::testing::session(n); }

class ShareSettleTest : public ::testing::Test, protected channel_membership::testing::RegistryFixture {
 protected:
  ShareSettleTest() {
    open_nap_settings::ForceEnterSettings settings;
    settings.share_settle_secs = 10;
    context.settings = live_settings::new_force_enter_holder(settings);
    context.clock = [this] { return now; };
  }

  void set_settings(const std::function<void(open_nap_settings::ForceEnterSettings&)>& change) {
    auto settings = live_settings::read_force_enter_settings(*context.settings);
    change(settings);
    live_settings::replace_force_enter_settings(*context.settings, settings);
  }

  SettleClock::time_point now{std::chrono::hours(5)};
  ShareSettleContext context;
};

TEST_F(ShareSettleTest, TheTableHoldsTheDeadlineItself) {
  const auto s = settle_session(1);
  refresh_share_settle(context, s);
  EXPECT_FALSE(is_share_settling(context, s)) << "a refresh never starts a period";
  auto handle = start_share_settle(context, s);
  EXPECT_EQ(handle.session, s);
  EXPECT_EQ(share_settle_deadline(context, s), now + std::chrono::seconds(10));
  now += std::chrono::seconds(4);
  set_settings([](auto& settings) { settings.share_settle_secs = 30; });
  auto guard = open_share_settle_guard(context, s);
  EXPECT_EQ(guard.settle_secs, 30u);
  EXPECT_EQ(share_settle_deadline(context, s), now + std::chrono::seconds(30));

  (void)context.pending->with([&](auto& table) { table[s] = {"#jazz", "#rock"}; });
  EXPECT_EQ(finish_share_settle(context, s), (std::vector<std::string>{"#jazz", "#rock"}));
  EXPECT_FALSE(is_share_settling(context, s));
  EXPECT_TRUE(finish_share_settle(context, s).empty());
}

TEST_F(ShareSettleTest, KeywordJoinsWaitOnlyWhileSettlingAndUpToTheCap) {
  const auto s = settle_session(2);
  EXPECT_FALSE(defer_keyword_autojoin(context, s, {"jazz"}, 3)) << "not settling: the caller joins now";
  (void)start_share_settle(context, s);
  EXPECT_TRUE(defer_keyword_autojoin(context, s, {"jazz", "rock"}, 3));
  EXPECT_TRUE(defer_keyword_autojoin(context, s, {"rock", "blues", "pop", "folk"}, 3));
  EXPECT_EQ(finish_share_settle(context, s), (std::vector<std::string>{"jazz", "rock", "blues"}));
  EXPECT_FALSE(defer_keyword_autojoin(context, s, {"late"}, 3)) << "the period has ended";
  EXPECT_TRUE(finish_share_settle(context, s).empty());
}

TEST_F(ShareSettleTest, PoisonedSettingsSettleForTenSeconds) {
  try {
    (void)context.settings->with([](auto&) { throw std::runtime_error("poison"); });
  } catch (const std::runtime_error&) {
  }
  const auto s = settle_session(2);
  (void)start_share_settle(context, s);
  EXPECT_EQ(share_settle_deadline(context, s), now + std::chrono::seconds(10));
  EXPECT_EQ(check_membership_gate(context, nullptr, s, 0), MembershipGate::Pass) << "the gate is off";
}

TEST_F(ShareSettleTest, StampsExactlyMaxAgeOldSurviveAPurge) {
  const auto kept = settle_session(1);
  const auto dropped = settle_session(2);
  const auto future = settle_session(3);
  record_session_stamp(context, kept, 100);
  record_session_stamp(context, dropped, 99);
  record_session_stamp(context, future, 500);
  bool pruned = false;
  purge_session_stamps(context, 160, 60, [&] { pruned = true; });
  EXPECT_TRUE(pruned);
  auto left = context.stamps->with([](auto& table) { return table.size(); });
  EXPECT_EQ(left.value_or(0), 2u);
  EXPECT_TRUE(context.stamps->with([&](auto& table) { return table.contains(kept) && table.contains(future); })
                  .value_or(false));
}

TEST_F(ShareSettleTest, MembershipGate) {
  auto& channels = registry;
  const auto s = settle_session(7);
  add("#welcome");
  add("#chat");
  const auto enter = [&](std::string_view name) { join(name, channel_membership::testing::member("u", 7)); };
  set_settings([](auto& settings) {
    settings.membership_gate_enabled = true;
    settings.rules = {{"#welcome", {}}};
  });
  EXPECT_EQ(check_membership_gate(context, &channels, s, 1), MembershipGate::Fail) << "a User in no channel";
  EXPECT_EQ(check_membership_gate(context, nullptr, s, 1), MembershipGate::Fail) << "no channels run";
  EXPECT_EQ(check_membership_gate(context, &channels, s, 2), MembershipGate::Pass) << "a Moderator";
  enter("#welcome");
  EXPECT_EQ(check_membership_gate(context, &channels, s, 0), MembershipGate::Pass);
  set_settings([](auto& settings) { settings.exclude_from_membership_gate = true; });
  EXPECT_EQ(check_membership_gate(context, &channels, s, 1), MembershipGate::Fail) << "only in a rule channel";
  enter("#chat");
  EXPECT_EQ(check_membership_gate(context, &channels, s, 1), MembershipGate::Pass);
  set_settings([](auto& settings) { settings.rules.clear(); });
  EXPECT_EQ(check_membership_gate(context, &channels, s, 1), MembershipGate::Pass);
}

TEST(MembershipGateReply, FrameAndExemptions) {
  auto reply = membership_gate_reply(protocol_text::ProtocolLocale::En, false, 2048);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->view().substr(4), "Join a channel before searching or downloading.");
  const ExemptionRecord record{3, {"Friend"}};
  EXPECT_TRUE(level_or_listed_name(record, 3, "x"));
  EXPECT_FALSE(level_or_listed_name(record, 2, "friend")) << "the list is for Leech and User";
  EXPECT_TRUE(level_or_listed_name(record, 1, "FRIEND"));
  EXPECT_FALSE(level_or_listed_name(record, 0, "other"));
}

}  // namespace share_settle_tests
}  // namespace korvane::user_services
