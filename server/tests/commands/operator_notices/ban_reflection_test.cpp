#include "../../storage/db/temp_database.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/bans/ban_store_lists.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"
#include "commands/operator_notices/bans/ban_reflection.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

constexpr std::int64_t kNow = 1'700'000'000;

class BanReflection : public testing::OnlineSessions {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    connection_ = temp_.connect();
  }

  void add_rule(std::string_view value, std::string_view kind, std::string_view action, bool enabled = true) {
    ASSERT_TRUE(db::execute_statement(
                    connection_,
                    "INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, ?3, ?4)",
                    {value, kind, action, enabled ? 1 : 0})
                    .has_value());
  }

  ReflectionContext reflection() {
    return ReflectionContext{.database = &*database_,
                             .notices = context(),
                             .server_ban_notices = notices_on,
                             .links = &links,
                             .resolver = [](std::int64_t) { return std::vector<access_rules::PeerAddress>{}; },
                             .now = kNow};
  }

  std::vector<bans::BanRecord> stored_bans() { return bans::list_active_bans(*database_, 0).value(); }

  static access_rules::PeerAddress ip(std::string_view text) { return bans::parse_ip_address(text).value(); }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  db::Connection connection_;
  testing::RecordingLinks links;
  std::shared_ptr<std::atomic<bool>> notices_on = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(BanReflection, TwoMatchingRulesMakeOneSevenDayBanOneNoticeAndOneLinkMessage) {
  online("mod", 1, {.level = 2});
  online("sbanhider", 2, {.level = 2, .hidden = notice_category::kSban});
  add_rule("198.51.100.9", "ipv4", "reflect-ban");
  add_rule("198.51.100.0/24", "cidr", "reflect-ban");
  reflect_access_rule_into_bans(reflection(), ip("198.51.100.9"));

  const auto stored = stored_bans();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].ip_address, "198.51.100.9");
  EXPECT_EQ(stored[0].admin, "server: hub.example");
  EXPECT_EQ(stored[0].reason, "access restriction rule");
  EXPECT_EQ(stored[0].banned_at, static_cast<std::uint64_t>(kNow));
  EXPECT_EQ(stored[0].expires_at, static_cast<std::uint64_t>(kNow + 604800));

  EXPECT_EQ(taken(1), std::vector<std::string>{
                          "<server hub.example> banned *!198.51.100.9 for 7d 0h 0m 0s: access restriction rule"});
  EXPECT_TRUE(taken(2).empty());
  ASSERT_EQ(log->events.size(), 1u);
  EXPECT_EQ(log->events[0].category, notice_category::kSban);
  ASSERT_TRUE(log->events[0].notice);
  EXPECT_EQ(log->events[0].notice->kind, NoticeKind::banAdd);
  EXPECT_EQ(log->events[0].notice->target, "*!198.51.100.9");
  EXPECT_EQ(links.relayed, std::vector<std::string>{
                               "8022||*!198.51.100.9 hub.example 604800 \"access restriction rule\" 0|2"});
  EXPECT_TRUE(lines.empty());
}

TEST_F(BanReflection, OnlyEnabledReflectRulesThatMatchBan) {
  online("mod", 1, {.level = 2});
  add_rule("198.51.100.9", "ipv4", "reflect-ban", false);
  add_rule("198.51.100.9", "ipv4", "deny-always");
  add_rule("198.51.100.10", "ipv4", "reflect-ban");
  add_rule("example.net", "hostname", "reflect-ban");  // resolved to nothing yet
  reflect_access_rule_into_bans(reflection(), ip("198.51.100.9"));
  EXPECT_TRUE(stored_bans().empty());
  EXPECT_TRUE(taken(1).empty());
  EXPECT_TRUE(links.relayed.empty());
}

TEST_F(BanReflection, WithNoticesOffTheBanStillReachesTheLinks) {
  online("mod", 1, {.level = 2});
  add_rule("2001:db8::/32", "cidr", "reflect-ban");
  notices_on->store(false);
  reflect_access_rule_into_bans(reflection(), ip("2001:db8::1"));
  EXPECT_EQ(stored_bans().size(), 1u);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(links.relayed.size(), 1u);
  EXPECT_EQ(keep_if_server_ban_notices_on("x", notices_on), std::nullopt);
  notices_on->store(true);
  EXPECT_EQ(keep_if_server_ban_notices_on("x", notices_on), "x");
}

TEST_F(BanReflection, DefaultBanTimeoutFallsBackWithoutStoredSettings) {
  EXPECT_EQ(read_ban_default_timeout(nullptr, {}), 2678400u);
  EXPECT_EQ(read_ban_default_timeout(&*database_, context().diagnostics), 2678400u);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace korvane::operator_notices
