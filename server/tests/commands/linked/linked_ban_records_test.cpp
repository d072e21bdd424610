#include "commands/linked/linked_ban_records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "../operator_notices/operator_notices_test_support.hpp"
#include "protocol/text/text_helpers.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::linked_commands {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::uint64_t kNever = 0;

// What each record asks to keep, or that it keeps nothing.
TEST(LinkedBanRead, EachRecordKeepsTheBanItCarriesOrNothing) {
  const struct {
    const char* what;
    std::uint16_t type;
    std::string text;
    std::optional<LinkedBan> expected;
  } cases[] = {
      {"a permanent address ban from the past", kLinkedBanRowType, "10.0.0.1 Alice 1700000000 0 spam",
       LinkedBan{"10.0.0.1", "Alice", 1'700'000'000, kNever, "spam", std::nullopt}},
      {"a reason of several words, and times with a plus", kLinkedBanRowType,
       "bob!* op +1700000000 +1900000000 too many words",
       LinkedBan{"bob!*", "op", 1'700'000'000, 1'900'000'000, "too many words", std::nullopt}},
      {"no reason", kLinkedBanRowType, "bob op 1700000000 0", LinkedBan{"bob", "op", 1'700'000'000, kNever, "", {}}},
      {"an expiry already past", kLinkedBanRowType, "bob op 1700000000 1700000001 spam", std::nullopt},
      {"a creation time 0", kLinkedBanRowType, "bob op 0 0 spam", std::nullopt},
      {"a negative creation time", kLinkedBanRowType, "bob op -5 0 spam", std::nullopt},
      {"a time that is no number", kLinkedBanRowType, "bob op soon 0 spam", std::nullopt},
      {"too few arguments", kLinkedBanRowType, "bob op 1700000000", std::nullopt},
      {"a server's ban for an hour", kLinkedServerBanType, "Bob Hub1 3600 flooding",
       LinkedBan{"Bob", "server: Hub1", kNow, kNow + 3600, "flooding", 3600}},
      {"only the first word is a server ban's reason", kLinkedServerBanType, "Bob Hub1 +60 flooding the hub",
       LinkedBan{"Bob", "server: Hub1", kNow, kNow + 60, "flooding", 60}},
      {"the largest duration", kLinkedServerBanType, "Bob Hub1 9223372036854775807 x",
       LinkedBan{"Bob", "server: Hub1", kNow, kNow + 9'223'372'036'854'775'807ULL, "x", 9'223'372'036'854'775'807ULL}},
      {"a duration 0", kLinkedServerBanType, "Bob Hub1 0 flooding", std::nullopt},
      {"a negative duration", kLinkedServerBanType, "Bob Hub1 -60 flooding", std::nullopt},
      {"a server ban without reason", kLinkedServerBanType, "Bob Hub1 60", std::nullopt},
      {"a ban hit is no ban", kLinkedBanHitType, "Bob 10.0.0.7 x y", std::nullopt},
      {"another type", 8023, "Bob Hub1 60 x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_linked_ban(c.type, c.text, kNow);
    ASSERT_EQ(read.has_value(), c.expected.has_value());
    if (!read) continue;
    EXPECT_EQ(read->target, c.expected->target);
    EXPECT_EQ(read->actor, c.expected->actor);
    EXPECT_EQ(read->banned_at, c.expected->banned_at);
    EXPECT_EQ(read->expires_at, c.expected->expires_at);
    EXPECT_EQ(read->reason, c.expected->reason);
    EXPECT_EQ(read->duration, c.expected->duration);
  }
}

class LinkedBanRecords : public operator_notices::testing::OnlineSessions {
 protected:
  LinkedBanRecords() { database = db::schema::open_main_database(temp.path()).value(); }

  void apply(std::uint16_t type, std::string text, bool notices_on = true) {
    apply_with_switch(type, std::move(text), [notices_on] { return notices_on; });
  }

  void apply_with_switch(std::uint16_t type, std::string text, std::function<bool()> notices_on) {
    LinkedBanRecordContext c;
    c.database = database;
    c.notices = context();
    c.ban_notices_enabled = std::move(notices_on);
    c.now = [] { return static_cast<std::int64_t>(kNow); };
    rt::block_on(runtime_, apply_linked_ban_record(std::move(c), type, std::move(text)));
  }

  std::optional<bans::BanRecord> ban_of(std::string_view target) {
    return bans::find_bans_for_target(*database, target).value();
  }

  // Whether a login of the user from the address would be refused now, as the login asks.
  bool refused(std::string_view user, std::string_view address) {
    const auto in_memory = bans::ban_applies_in_memory(*database, user, address, static_cast<std::int64_t>(kNow));
    EXPECT_TRUE(in_memory.has_value()) << "the ban index is current";
    return in_memory.value_or(false);
  }

  rt::Runtime runtime_;
  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
};

TEST_F(LinkedBanRecords, ABanRowIsStoredAndRefusesTheNextLoginAtOnce) {
  ASSERT_TRUE(bans::refresh_ban_index(*database));
  EXPECT_FALSE(refused("anyone", "10.0.0.1"));
  apply(kLinkedBanRowType, "10.0.0.1 Alice 1700000000 0 spam");
  const auto stored = ban_of("10.0.0.1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "*");
  EXPECT_EQ(stored->ip_address, "10.0.0.1");
  EXPECT_EQ(stored->admin, "Alice");
  EXPECT_EQ(stored->reason, "spam");
  EXPECT_EQ(stored->banned_at, 1'700'000'000u);
  EXPECT_EQ(stored->expires_at, 0u);
  EXPECT_TRUE(refused("anyone", "10.0.0.1"));
  EXPECT_TRUE(log->events.empty()) << "a ban row tells no operator";
}

TEST_F(LinkedBanRecords, AKnownBanIsLeftAsItWas) {
  apply(kLinkedBanRowType, "bob!* Alice 1700000000 0 first");
  apply(kLinkedBanRowType, "bob!* Carol 1700000005 0 second");
  EXPECT_EQ(ban_of("bob")->reason, "first");
  EXPECT_EQ(ban_of("bob")->admin, "Alice");
}

TEST_F(LinkedBanRecords, AServersBanIsStoredForItsDurationAndToldToTheOperatorsWatchingServerBans) {
  const auto watcher = online("watcher", 1, {.level = 2});
  const auto hiding = online("hider", 2, {.level = 2, .hidden = operator_notices::notice_category::kSban});
  apply(kLinkedServerBanType, "Bob Hub1 3600 flooding");
  const auto stored = ban_of("Bob");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->admin, "server: Hub1");
  EXPECT_EQ(stored->expires_at, kNow + 3600);
  EXPECT_TRUE(refused("bob", "192.0.2.9"));
  const auto heard = taken(1);
  ASSERT_EQ(heard.size(), 1u);
  const std::string wallop = "<server Hub1> banned Bob for " +
                             protocol_text::format_duration_text(protocol_text::ProtocolLocale::En, 3600) +
                             ": flooding";
  EXPECT_NE(heard[0].find(wallop), std::string::npos) << heard[0];
  EXPECT_TRUE(taken(2).empty());
  ASSERT_EQ(log->events.size(), 1u);
  ASSERT_TRUE(log->events[0].notice);
  EXPECT_EQ(log->events[0].notice->actor, "Hub1");
  EXPECT_FALSE(log->events[0].notice->actor_is_user);
  (void)watcher;
  (void)hiding;
}

TEST_F(LinkedBanRecords, AServersBanTellsNobodyWhenServerBanNoticesAreOffOrItWasKnown) {
  (void)online("watcher", 1, {.level = 2});
  apply(kLinkedServerBanType, "Bob Hub1 3600 flooding", false);
  EXPECT_TRUE(ban_of("Bob"));
  EXPECT_TRUE(taken(1).empty());
  apply(kLinkedServerBanType, "Bob Hub2 60 again");
  EXPECT_TRUE(taken(1).empty()) << "a ban already stored is not announced";
  EXPECT_EQ(ban_of("Bob")->admin, "server: Hub1");
}

// The switch as it stood when the ban came is what counts: here it reads "on" only once the ban
// is stored, as when an operator turns it on while the store runs.
TEST_F(LinkedBanRecords, AServersBanThatCameWhileNoticesWereOffStaysUntoldWhenTheyTurnOnMeanwhile) {
  (void)online("watcher", 1, {.level = 2});
  apply_with_switch(kLinkedServerBanType, "Bob Hub1 3600 flooding", [this] { return ban_of("Bob").has_value(); });
  EXPECT_TRUE(ban_of("Bob"));
  EXPECT_TRUE(taken(1).empty());
}

TEST_F(LinkedBanRecords, ABanHitCountsATryOfTheBanItMatches) {
  apply(kLinkedBanRowType, "bob!* Alice 1700000000 0 spam");
  apply(kLinkedBanHitType, "Bob 10.0.0.7");
  auto stored = ban_of("bob");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->tries, 1u);
  EXPECT_EQ(stored->using_value, "10.0.0.7") << "a user-name ban records the address used";
  EXPECT_EQ(stored->last_attempt, kNow);

  apply(kLinkedBanHitType, "carol 10.0.0.8");
  apply(kLinkedBanHitType, "Bob");
  EXPECT_EQ(ban_of("bob")->tries, 1u) << "no match, and too few arguments, count nothing";
}

}  // namespace
}  // namespace korvane::linked_commands
