#include "settings/sections/flag_sections.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::app_settings_sections {
namespace {

using db::testing::count;
using db::testing::TempDatabase;

constexpr FlagSection kOnByDefault{"network_ipv6", "listenIpv6", true, "IPV6_DEGRADED"};
constexpr FlagSection kOffByDefault{"multi_login", "enabled", false, "MULTI_DEGRADED"};

class FlagSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db::schema::open_main_database(db_.path()).has_value());
    c_ = db_.connect();
  }

  void store_text(std::string_view section, std::string_view text) {
    ASSERT_TRUE(upsert_app_settings_section(c_, section, text, "test").has_value());
  }

  std::string text_of(std::string_view section) {
    return db::query_single_row(c_, "SELECT json_value FROM app_settings WHERE section = ?1",
                                         {section}, db::read_text_column)
        .value_or("<none>");
  }

  std::int64_t revision_of(std::string_view section) {
    return db::query_single_row(c_, "SELECT revision FROM app_settings WHERE section = ?1",
                                         {section}, db::read_integer_column)
        .value_or(-1);
  }

  TempDatabase db_;
  db::Connection c_;
};

TEST_F(FlagSectionTest, ReadsTheSwitchOrFallsBack) {
  struct Case {
    std::optional<std::string> stored;
    bool on_by_default_reads;
    bool off_by_default_reads;
    bool degraded;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, false, false},
      {R"({})", true, false, false},
      {R"({"listenIpv6":false,"enabled":true,"other":[1]})", false, true, false},
      {R"( {"listenIpv6":true,"enabled":false} )", true, false, false},
      {R"({"listenIpv6":1,"enabled":1})", true, false, true},
      {R"({"listenIpv6":null,"enabled":null})", true, false, true},
      {R"(null)", true, false, true},
      {R"([1])", true, false, true},
      {R"([false])", true, false, true},
      {R"({"listenIpv6":false,"listenIpv6":false,"enabled":true,"enabled":true})", true, false, true},
      {R"({"listenIpv6":false,"enabled":true} x)", true, false, true},
      {R"(not json)", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<no row>"));
    db::testing::exec(c_, "DELETE FROM app_settings WHERE section IN ('network_ipv6', 'multi_login')");
    if (c.stored) {
      store_text("network_ipv6", *c.stored);
      store_text("multi_login", *c.stored);
    }
    std::ostringstream diagnostics;
    EXPECT_EQ(read_flag_section(c_, kOnByDefault, diagnostics), c.on_by_default_reads);
    EXPECT_EQ(read_flag_section(c_, kOffByDefault, diagnostics), c.off_by_default_reads);
    EXPECT_EQ(diagnostics.str(), c.degraded ? "IPV6_DEGRADED\nMULTI_DEGRADED\n" : "");
  }
}

TEST_F(FlagSectionTest, StoringKeepsOtherKeysAndCountsRevisions) {
  ASSERT_TRUE(store_flag_section(c_, kOffByDefault, true, "admin").has_value());
  EXPECT_EQ(text_of("multi_login"), R"({"enabled":true})");
  EXPECT_EQ(revision_of("multi_login"), 1);

  store_text("network_ipv6", R"({"keep":{"a":1},"listenIpv6":true})");
  ASSERT_TRUE(store_flag_section(c_, kOnByDefault, false, "admin").has_value());
  EXPECT_EQ(text_of("network_ipv6"), R"({"keep":{"a":1},"listenIpv6":false})");
  EXPECT_EQ(revision_of("network_ipv6"), 2);

  store_text("multi_login", "[1]");
  ASSERT_TRUE(store_flag_section(c_, kOffByDefault, true, "someone").has_value());
  EXPECT_EQ(text_of("multi_login"), R"({"enabled":true})");
  EXPECT_EQ(revision_of("multi_login"), 3);
  EXPECT_EQ(count(c_, "SELECT COUNT(*) FROM app_settings WHERE section = 'multi_login' AND "
                      "updated_by = 'someone'"),
            1);
}

}  // namespace
}  // namespace korvane::app_settings_sections
