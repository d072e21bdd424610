#include "app/runtime/periodic_tasks/forced_entry_confinement.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/session_registry/delivery/user_egress.hpp"
#include "test_sessions.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace forced_entry_confinement_test {

namespace sr = session_registry;
using open_nap_settings::ForceEnterLevel;

// Channels by name with their members; joins succeed unless the channel is full.
class FakeForcedChannels final : public ForcedEntryChannels {
 public:
  std::optional<std::set<sr::SessionHandle>> find_channel_members(const std::string& channel) override {
    ++lookups;
    auto found = members.find(channel);
    if (found == members.end()) return std::nullopt;
    return found->second;
  }
  bool force_enter_pending(const sr::SessionHandle& session) override { return pending.contains(session); }
  rt::Awaitable<void> force_join_channel(const sr::SessionSnapshot& session, const std::string& channel) override {
    joins.push_back(session.identity.name_key + ">" + channel);
    if (slow_join && joins.size() == 1) co_await slow_join->clock->sleep(slow_join->takes);
    if (!full.contains(channel)) members[channel].insert(session.share_key);
    co_return;
  }
  std::optional<bool> channel_has_session(const std::string& channel, const sr::SessionHandle& session) override {
    return members[channel].contains(session);
  }

  std::map<std::string, std::set<sr::SessionHandle>> members;
  std::set<std::string> full;
  std::set<sr::SessionHandle> pending;
  std::vector<std::string> joins;
  int lookups = 0;
  struct SlowJoin {
    std::shared_ptr<TaskClock> clock;
    rt::Clock::duration takes;
  };
  std::optional<SlowJoin> slow_join;  // the first join takes this long
};

class ForcedEntryTest : public VirtualTimeFixture {
 protected:
  ForcedEntryTest() {
    channels_->members["#lobby"];
    channels_->members["#news"];
    open_nap_settings::ForceEnterSettings settings;
    settings.enabled = true;
    settings.confinement_enabled = true;
    settings.rules = {{"#lobby", {ForceEnterLevel::leech, ForceEnterLevel::user}}};
    (void)settings_->with([&](auto& held) { held = settings; });
  }

  sr::SessionHandle log_in(std::string name, std::uint8_t n, std::uint8_t level) {
    TestClient client = log_in_client(*registry_, name, n, level);
    clients_.push_back(client);
    return client.handle;
  }
  void change(const std::function<void(open_nap_settings::ForceEnterSettings&)>& edit) {
    (void)settings_->with(edit);
  }
  void pass() { rt::block_on(runtime_, confine_forced_entry_once(confinement_, clock_->now())); }

  std::shared_ptr<sr::SessionRegistry> registry_ = sr::SessionRegistry::create();
  std::shared_ptr<rt::Mutex<open_nap_settings::ForceEnterSettings>> settings_ =
      std::make_shared<rt::Mutex<open_nap_settings::ForceEnterSettings>>();
  std::shared_ptr<FakeForcedChannels> channels_ = std::make_shared<FakeForcedChannels>();
  std::vector<TestClient> clients_;
  ForcedEntryConfinement confinement_{registry_, settings_, channels_};
};

TEST_F(ForcedEntryTest, OnlyTheRulesLevelsAreForcedIn) {
  (void)log_in("user", 1, 1);
  (void)log_in("moderator", 2, 2);
  (void)log_in("console", 3, 5);
  pass();
  EXPECT_EQ(channels_->joins, std::vector<std::string>{"user>#lobby"});
  pass();  // a member already: nothing more
  EXPECT_EQ(channels_->joins.size(), 1u);
}

TEST_F(ForcedEntryTest, NothingIsForcedWhenSwitchedOffOrWhileTheLoginEntryWaits) {
  const auto handle = log_in("user", 1, 1);
  change([](auto& settings) { settings.confinement_enabled = false; });
  pass();
  change([](auto& settings) {
    settings.confinement_enabled = true;
    settings.enabled = false;
  });
  pass();
  change([](auto& settings) { settings.enabled = true; });
  channels_->pending.insert(handle);
  pass();
  EXPECT_TRUE(channels_->joins.empty());
  channels_->pending.clear();
  pass();
  EXPECT_EQ(channels_->joins.size(), 1u);
}

TEST_F(ForcedEntryTest, AFailedJoinIsTriedAgainAfter30Seconds) {
  (void)log_in("user", 1, 1);
  channels_->full.insert("#lobby");
  pass();
  advance(std::chrono::seconds(1));
  pass();
  advance(std::chrono::seconds(28));
  pass();
  EXPECT_EQ(channels_->joins.size(), 1u);
  advance(std::chrono::seconds(1));
  pass();
  EXPECT_EQ(channels_->joins.size(), 2u);
}

TEST_F(ForcedEntryTest, TwoMatchingRulesJoinInRuleOrderAndAMissingChannelIsSkipped) {
  change([](auto& settings) {
    settings.rules = {{"#gone", {ForceEnterLevel::user}},
                      {"#news", {ForceEnterLevel::user}},
                      {"#lobby", {ForceEnterLevel::user}}};
  });
  (void)log_in("user", 1, 1);
  pass();
  EXPECT_EQ(channels_->joins, (std::vector<std::string>{"user>#news", "user>#lobby"}));
}

TEST_F(ForcedEntryTest, TheFirstPassRunsAtOnceAndRetriesWaitForTheBackOff) {
  (void)log_in("user", 1, 1);
  channels_->full.insert("#lobby");
  auto task = rt::spawn(runtime_, run_forced_entry_confinement_on(confinement_, clock_));
  settle();
  EXPECT_EQ(channels_->joins.size(), 1u);
  // The back-off keeps later passes from trying again before 30 s.
  for (int second = 0; second < 29; ++second) advance(std::chrono::seconds(1));
  EXPECT_EQ(channels_->joins.size(), 1u);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(channels_->joins.size(), 2u);
  task.abort();
}

TEST_F(ForcedEntryTest, APassThatOverrunsMovesTheScheduleInsteadOfCatchingUp) {
  (void)log_in("user", 1, 1);
  channels_->slow_join = FakeForcedChannels::SlowJoin{clock_, std::chrono::seconds(5)};
  auto task = rt::spawn(runtime_, run_forced_entry_confinement_on(confinement_, clock_));
  settle();
  for (int second = 0; second < 7; ++second) advance(std::chrono::seconds(1));
  // Passes at 0 (its join ends at 5), 5, 6 and 7; catching up would have run five at 5.
  EXPECT_EQ(channels_->lookups, 4);
  task.abort();
}

}  // namespace forced_entry_confinement_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
