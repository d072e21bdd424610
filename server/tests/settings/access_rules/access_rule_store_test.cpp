#include "settings/access_rules/access_rule_store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::access_rules {
namespace {

PeerAddress stored_ip(std::string_view text) {
  auto parsed = bans::parse_ip_address(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(PeerAddress{});
}

class AccessRuleStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    connection_ = temp_.connect();
  }

  void add(std::string_view value, std::string_view kind, std::string_view action, bool enabled = true) {
    auto added = db::execute_statement(
        connection_, "INSERT INTO access_control_rules (value, kind, action, enabled) VALUES (?1, ?2, ?3, ?4)",
        {value, kind, action, enabled ? 1 : 0});
    ASSERT_TRUE(added.has_value());
  }

  AccessVerdict evaluate(std::string_view peer, std::ostream& lines) {
    return evaluate_access_rules(&*database_, stored_ip(peer), {}, lines);
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  db::Connection connection_;
};

// A login's peer may arrive as an IPv4-mapped address on a dual-stack socket; the rules for
// its IPv4 form apply to it all the same.
TEST_F(AccessRuleStoreTest, StoredRulesForPlainAndMappedPeers) {
  add("192.0.2.7", "ipv4", "deny-always");
  add("198.51.100.0/24", "cidr", "deny-bad-auth");
  add("198.51.100.9", "ipv4", "reflect-ban");
  add("203.0.113.0/255.255.255.0", "netmask", "clear-consent", false);  // disabled
  add("2001:db8::/32", "cidr", "clear-consent");
  AccessVerdict deny;
  deny.deny_always = true;
  AccessVerdict bad_auth_and_ban;
  bad_auth_and_ban.deny_bad_auth = true;
  bad_auth_and_ban.reflect_ban = true;
  AccessVerdict consent;
  consent.clear_consent = true;
  const struct {
    std::string_view peer;
    AccessVerdict verdict;
  } cases[] = {
      {"192.0.2.7", deny},
      {"::ffff:192.0.2.7", deny},
      {"192.0.2.8", {}},
      {"::ffff:192.0.2.8", {}},
      {"198.51.100.9", bad_auth_and_ban},
      {"::ffff:198.51.100.9", bad_auth_and_ban},
      {"203.0.113.5", {}},
      {"2001:db8::1", consent},
      {"::ffff:2001:db8", {}},
      {"::c000:207", {}},  // an IPv4-compatible address is not the IPv4 host
  };
  for (const auto& c : cases) {
    std::ostringstream lines;
    EXPECT_EQ(evaluate(c.peer, lines), c.verdict) << c.peer;
    EXPECT_EQ(lines.str(), "");
  }
}

TEST_F(AccessRuleStoreTest, UnreadableRulesDenyAlwaysOnly) {
  add("192.0.2.7", "ipv4", "reflect-ban");
  ASSERT_TRUE(db::execute_batch(connection_, "DROP TABLE access_control_rules").has_value());
  std::ostringstream lines;
  AccessVerdict deny;
  deny.deny_always = true;
  EXPECT_EQ(evaluate("192.0.2.7", lines), deny);
  EXPECT_EQ(lines.str(), "KORVANE_ACCESS_RULES_UNAVAILABLE denying-login\n");
  EXPECT_EQ(evaluate_access_rules(nullptr, stored_ip("192.0.2.7"), {}, lines), AccessVerdict{});
}

TEST(AccessRuleWords, KindsAndActions) {
  EXPECT_EQ(parse_access_rule_kind("netmask"), AccessRuleKind::netmask);
  EXPECT_EQ(parse_access_rule_kind("Netmask"), std::nullopt);
  EXPECT_EQ(parse_access_rule_action("reflect-ban"), AccessAction::reflect_ban);
  EXPECT_EQ(parse_access_rule_action("deny_always"), std::nullopt);
}

}  // namespace
}  // namespace korvane::access_rules

namespace korvane::access_rules {
namespace {

// The snapshot a login asks without the pool: none from a change of the rules on until a
// blocking evaluation has read them again, then the same answer as that evaluation.
TEST_F(AccessRuleStoreTest, TheInMemoryAnswerFollowsEveryChangeOfTheRules) {
  std::ostringstream lines;
  const PeerAddress peer = stored_ip("192.0.2.7");
  EXPECT_EQ(evaluate_access_rules_in_memory(&*database_, peer, {}), std::nullopt);  // never read
  EXPECT_EQ(evaluate(std::string_view("192.0.2.7"), lines), AccessVerdict{});
  EXPECT_EQ(evaluate_access_rules_in_memory(&*database_, peer, {}), AccessVerdict{});

  auto rule = insert_access_control_rule(*database_, "192.0.2.0/24", AccessAction::deny_always, true);
  ASSERT_TRUE(rule.has_value());
  AccessVerdict deny;
  deny.deny_always = true;
  const struct {
    const char* what;
    std::function<void()> change;
    AccessVerdict after;
  } steps[] = {
      {"added", [] {}, deny},
      {"disabled", [&] { ASSERT_EQ(set_access_control_rule_enabled(*database_, rule->id, false), true); },
       AccessVerdict{}},
      {"enabled", [&] { ASSERT_EQ(set_access_control_rule_enabled(*database_, rule->id, true), true); }, deny},
      {"deleted", [&] { ASSERT_TRUE(delete_access_control_rule(*database_, rule->id).has_value()); },
       AccessVerdict{}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(evaluate_access_rules_in_memory(&*database_, peer, {}), std::nullopt);
    EXPECT_EQ(evaluate(std::string_view("192.0.2.7"), lines), step.after);
    EXPECT_EQ(evaluate_access_rules_in_memory(&*database_, peer, {}), step.after);
  }
  EXPECT_EQ(evaluate_access_rules_in_memory(nullptr, peer, {}), AccessVerdict{});
  EXPECT_TRUE(lines.str().empty());
}

}  // namespace
}  // namespace korvane::access_rules
