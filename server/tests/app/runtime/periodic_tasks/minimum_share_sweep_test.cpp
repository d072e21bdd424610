#include "app/runtime/periodic_tasks/minimum_share_sweep.hpp"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "test_sessions.hpp"
#include "virtual_task_clock.hpp"

namespace korvane::runtime_bootstrap::periodic_tasks::testing {
namespace minimum_share_sweep_test {

namespace sr = session_registry;
using open_nap_settings::MinShareCombination;
using open_nap_settings::OpenNapSettings;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(JudgeMinimumShare, TheBanRuleComesFirstAndNamesItsReason) {
  struct Case {
    const char* label;
    std::optional<std::uint64_t> ban_files, ban_bytes, leech_files, leech_bytes;
    MinShareCombination ban_combination;
    std::uint64_t files, bytes;
    MinimumShareVerdict expected;
  };
  const Case cases[] = {
      {"leech files missed", {}, {}, 10, {}, MinShareCombination::either, 9, 0,
       {MinimumShareAction::Leech, true, 10, 0}},
      {"leech files met", {}, {}, 10, {}, MinShareCombination::either, 10, 0, {}},
      {"and: one minimum met", 10, kGiB, {}, {}, MinShareCombination::both, 5, 2 * kGiB, {}},
      {"or: one minimum missed", 10, kGiB, {}, {}, MinShareCombination::either, 5, 2 * kGiB,
       {MinimumShareAction::Disconnect, true, 10, kGiB}},
      {"size only", {}, kGiB, {}, {}, MinShareCombination::either, 500, kGiB - 1,
       {MinimumShareAction::Disconnect, false, 0, kGiB}},
      {"both rules missed", 10, {}, 20, {}, MinShareCombination::either, 1, 0,
       {MinimumShareAction::Disconnect, true, 10, 0}},
  };
  for (const Case& c : cases) {
    OpenNapSettings settings;
    settings.min_share_ban_files = c.ban_files;
    settings.min_share_ban_bytes = c.ban_bytes;
    settings.min_share_leech_files = c.leech_files;
    settings.min_share_leech_bytes = c.leech_bytes;
    settings.min_share_ban_combination = c.ban_combination;
    EXPECT_EQ(judge_minimum_share(settings, c.files, c.bytes), c.expected) << c.label;
  }
}

sr::SessionSnapshot sweep_session(std::string name, std::uint8_t level, std::uint64_t login_time) {
  sr::CommittedIdentity identity;
  identity.name_key = name;
  identity.display_name = name;
  identity.level = level;
  return sr::SessionSnapshot{
      .identity = identity, .egress = sr::create_client_egress(64).egress, .login_time = login_time};
}

// A session's list counts as still changing until its (files, bytes) pair has stood for the settle
// window; pruned tracking starts over.
TEST(ShareRuntimeMinimumShareStorage, AChangingListIsLeftAloneUntilItStands) {
  ShareRuntimeMinimumShareStorage storage(nullptr);
  sr::SessionHandle session;
  session.generation = 1;
  struct Step {
    std::uint64_t files;
    std::uint64_t bytes;
    std::uint64_t now;
    bool active;
  };
  const Step steps[] = {
      {3, 300, 100, true},   // first seen
      {3, 300, 109, true},   // 9 s later, settle 10
      {3, 300, 110, false},  // has stood for the window
      {4, 400, 111, true},   // changed again
      {4, 400, 121, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(storage.check_minimum_share_activity(session, step.files, step.bytes, step.now, 10), step.active)
        << step.now;
  }
  storage.prune_minimum_share_tracking(200, 50);
  EXPECT_TRUE(storage.check_minimum_share_activity(session, 4, 400, 200, 10));
}

// With the share-activity stamps, a list whose pair changed within the settle window is still
// arriving only while its last share frame is less than 10 s old; a stamp table that cannot be
// read keeps the user waiting.
TEST(ShareRuntimeMinimumShareStorage, ARecentPairCountsOnlyWithRecentShareActivity) {
  auto stamps = std::make_shared<user_services::SessionStamps>();
  ShareRuntimeMinimumShareStorage storage(nullptr, stamps);
  sr::SessionHandle session;
  session.generation = 1;
  const auto stamp = [&](std::optional<std::uint64_t> at) {
    (void)stamps->with([&](auto& table) {
      table.erase(session);
      if (at) table.emplace(session, *at);
    });
  };
  struct Step {
    const char* name;
    std::uint64_t files;
    std::uint64_t now;
    std::optional<std::uint64_t> stamped;
    bool active;
  };
  const Step steps[] = {
      {"new pair, share frame 2 s ago", 3, 100, 98, true},
      {"same pair, share frame 9 s ago", 3, 107, 98, true},
      {"same pair, share frame exactly 10 s ago", 3, 108, 98, false},
      {"changed pair, no share frame recorded", 4, 120, std::nullopt, false},
      {"changed pair, a stamp ahead of the clock", 5, 130, 135, true},
      {"pair stood for the window", 5, 141, 140, false},
  };
  for (const auto& step : steps) {
    stamp(step.stamped);
    EXPECT_EQ(storage.check_minimum_share_activity(session, step.files, step.files * 100, step.now, 10), step.active)
        << step.name;
  }
  // A poisoned stamp table: the user waits.
  try {
    (void)stamps->with([](auto&) -> int { throw 1; });
  } catch (int) {
  }
  EXPECT_TRUE(storage.check_minimum_share_activity(session, 6, 600, 150, 10));
}

TEST(MinimumShareCandidates, OnlyLeechesAndUsersPastTheGraceTime) {
  const std::uint64_t now = 10'000;
  const std::uint64_t grace = 180;
  std::vector<sr::SessionSnapshot> sessions = {
      sweep_session("exactly", 1, now - grace),   // online exactly the grace time: not yet
      sweep_session("later", 1, now - grace - 1),  // one second later: a candidate
      sweep_session("future", 0, now + 50),        // a login in the future counts as 0 s
      sweep_session("moderator", 2, 0),
      sweep_session("leech", 0, 0),
      // Two terminals: the first session's level and the earliest login count.
      sweep_session("two", 1, now),
      sweep_session("two", 3, now - 1000),
  };
  std::vector<std::string> names;
  for (const auto& candidate : minimum_share_candidates(sessions, now, grace)) {
    names.push_back(candidate.name_key + "/" + std::to_string(candidate.sessions.size()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"later/1", "leech/1", "two/2"}));
}

// Share counts by user as the fake storage reports them.
class FakeShareStorage final : public MinimumShareStorage {
 public:
  rt::Awaitable<std::optional<std::pair<std::uint64_t, std::uint64_t>>> read_session_share_counts(
      std::vector<sr::SessionHandle> sessions) override {
    auto found = counts.find(sessions.front());
    if (found == counts.end()) co_return std::nullopt;
    co_return found->second;
  }
  bool check_minimum_share_activity(const sr::SessionHandle& session, std::uint64_t, std::uint64_t, std::uint64_t,
                                    std::uint64_t) override {
    return uploading.contains(session);
  }
  void prune_minimum_share_tracking(std::uint64_t, std::uint64_t) override {}

  std::map<sr::SessionHandle, std::pair<std::uint64_t, std::uint64_t>> counts;
  std::set<sr::SessionHandle> uploading;
};

class MinimumShareSweepTest : public VirtualTimeFixture {
 protected:
  using Client = TestClient;

  MinimumShareSweepTest() {
    settings_.min_share_leech_files = 10;
    sweep_.registry = registry_;
    sweep_.read_settings = [this]() -> rt::Awaitable<std::optional<OpenNapSettings>> { co_return settings_; };
    sweep_.storage = storage_;
    sweep_.friend_standing = [this](std::string name_key) -> rt::Awaitable<FriendStanding> {
      auto found = standings_.find(name_key);
      co_return found == standings_.end() ? FriendStanding::NotRegistered : found->second;
    };
    sweep_.notices.registry = registry_;
    sweep_.notices.server_name = open_nap_settings::SavedServerName("server");
    sweep_.notices.max_payload = 2048;
    sweep_.notices.locale = protocol_text::ProtocolLocale::En;
    // Everybody logged in long before the grace time ran out.
    sweep_.unix_now = [this] { return registry_->clock().unix_seconds() + 1000; };
    sweep_.diagnostics = &log_;
  }

  Client log_in(std::string name, std::uint8_t n, std::uint64_t files, std::uint8_t level = 1) {
    Client client = log_in_client(*registry_, name, n, level);
    storage_->counts[client.handle] = {files, 0};
    return client;
  }

  std::uint8_t level_of(const Client& client) {
    return registry_->snapshot_session(client.handle).value().value().identity.level;
  }
  bool stopped(const Client& client) { return client.receiver->stop_signal().borrow(); }
  std::uint64_t sweep() { return rt::block_on(runtime_, sweep_minimum_share_once(sweep_)); }

  std::shared_ptr<sr::SessionRegistry> registry_ = sr::SessionRegistry::create();
  std::shared_ptr<FakeShareStorage> storage_ = std::make_shared<FakeShareStorage>();
  OpenNapSettings settings_;
  std::map<std::string, FriendStanding> standings_;
  std::ostringstream log_;
  MinimumShareSweep sweep_;
};

TEST_F(MinimumShareSweepTest, AUserBelowTheLeechMinimumIsDemotedAndTold) {
  Client short_user = log_in("short", 1, 9);
  Client enough = log_in("enough", 2, 10);
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(level_of(short_user), 0);
  EXPECT_EQ(level_of(enough), 1);
  const auto told = short_user.receiver->try_take();
  ASSERT_TRUE(told.has_value());
  const auto text = protocol_text::render_min_share_files_text(protocol_text::ProtocolLocale::En, false, 10, 9).value();
  EXPECT_EQ(told->frames.at(0).to_string(), protocol::encode_error_message(text, 2048).value().to_string());
  EXPECT_FALSE(enough.receiver->try_take().has_value());
}

TEST_F(MinimumShareSweepTest, FriendsAndUsersWhoseStandingIsUnknownAreLeftAlone) {
  struct Case {
    FriendStanding standing;
    bool demoted;
  };
  const Case cases[] = {
      {FriendStanding::NotRegistered, true},
      {FriendStanding::NotFriend, true},
      {FriendStanding::Friend, false},
      // The account or friend check failed: tried again at the next pass, never acted on now.
      {FriendStanding::Unknown, false},
  };
  std::uint8_t n = 0;
  for (const Case& c : cases) {
    const std::string name = "user" + std::to_string(++n);
    Client client = log_in(name, n, 0);
    standings_[name] = c.standing;
    (void)sweep();
    EXPECT_EQ(level_of(client), c.demoted ? 0 : 1) << name;
  }
}

TEST_F(MinimumShareSweepTest, TheBanRuleDisconnectsEveryTerminal) {
  settings_.min_share_ban_files = 5;
  Client first = log_in("poor", 1, 1);
  Client second = log_in("poor", 2, 1);
  Client operator_user = log_in("op", 3, 0, 2);
  EXPECT_EQ(sweep(), 1u);
  EXPECT_TRUE(stopped(first));
  EXPECT_TRUE(stopped(second));
  EXPECT_FALSE(stopped(operator_user));
  EXPECT_EQ(level_of(first), 1);  // disconnected, not demoted
  EXPECT_EQ(log_.str(), "KORVANE_MIN_SHARE_SWEEP removed=1\n");
}

TEST_F(MinimumShareSweepTest, NothingHappensWhileSharesSettleOrWithoutStorage) {
  Client uploading = log_in("uploading", 1, 0);
  storage_->uploading.insert(uploading.handle);
  (void)sweep();
  EXPECT_EQ(level_of(uploading), 1);

  storage_->uploading.clear();
  sweep_.storage = nullptr;
  (void)sweep();
  EXPECT_EQ(level_of(uploading), 1);
  sweep_.storage = storage_;
  (void)sweep();
  EXPECT_EQ(level_of(uploading), 0);
}

TEST_F(MinimumShareSweepTest, TheGraceTimeCountsFromTheEarliestLogin) {
  Client fresh = log_in("fresh", 1, 0);
  const std::uint64_t login = registry_->snapshot_session(fresh.handle).value().value().login_time;
  sweep_.unix_now = [this, login] { return login + settings_.min_share_grace_secs; };
  (void)sweep();
  EXPECT_EQ(level_of(fresh), 1);
  sweep_.unix_now = [this, login] { return login + settings_.min_share_grace_secs + 1; };
  (void)sweep();
  EXPECT_EQ(level_of(fresh), 0);
}

TEST_F(MinimumShareSweepTest, PassesRunAtOnceAndCatchUp) {
  auto passes = std::make_shared<std::vector<std::int64_t>>();
  auto clock = clock_;
  const std::int64_t base = clock_->elapsed_seconds();
  sweep_.read_settings = [passes, clock, base]() -> rt::Awaitable<std::optional<OpenNapSettings>> {
    passes->push_back(clock->elapsed_seconds() - base);
    // The first pass takes 70 s: the ticks of 30 and 60 follow at once.
    if (passes->size() == 1) co_await clock->sleep(std::chrono::seconds(70));
    co_return std::nullopt;
  };
  auto task = rt::spawn(runtime_, run_minimum_share_sweep_on(sweep_, clock_));
  settle();
  for (int second = 0; second < 95; ++second) advance(std::chrono::seconds(1));
  EXPECT_EQ(*passes, (std::vector<std::int64_t>{0, 70, 70, 90}));
  task.abort();
}

}  // namespace minimum_share_sweep_test
}  // namespace korvane::runtime_bootstrap::periodic_tasks::testing
