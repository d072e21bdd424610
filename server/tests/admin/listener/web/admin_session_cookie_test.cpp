// Finding the administrator's session cookie among the Cookie header lines.

#include "admin/listener/web/admin_session_cookie.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::admin {
namespace {

TEST(AdminSessionCookie, FindsTheFirstCookieByItsExactName) {
  struct Case {
    const char* name;
    std::vector<std::string_view> lines;
    std::optional<std::string_view> value;
  };
  const std::vector<Case> cases = {
      {"pieces are trimmed before the split",
       {"a=1; korvane_admin_session=tok123 ; b=2"}, "tok123"},
      {"blank before '=' keeps the name from matching", {"korvane_admin_session =tok"}, std::nullopt},
      {"the name is case-sensitive", {"KORVANE_ADMIN_SESSION=tok"}, std::nullopt},
      {"a line with a byte 0x80 is skipped, a later line still searched",
       {"korvane_admin_session=first\x80", "x=1;korvane_admin_session=second"}, "second"},
      {"the first of two wins", {"korvane_admin_session=one; korvane_admin_session=two"}, "one"},
      {"the value is split at the first '=' only and kept quoted",
       {"korvane_admin_session=\"a=b\""}, "\"a=b\""},
      {"an empty value is a value", {"korvane_admin_session="}, ""},
      {"tabs count as blanks", {"\tkorvane_admin_session=t\t;x"}, "t"},
      {"pieces without '=' are skipped", {"flag; korvane_admin_session=v"}, "v"},
      {"a control byte skips the line", {"korvane_admin_session=v\r"}, std::nullopt},
      {"no lines", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_admin_session_cookie(c.lines);
    ASSERT_EQ(found.has_value(), c.value.has_value());
    if (found) {
      EXPECT_EQ(found->expose().view(), *c.value);
    }
  }
}

TEST(AdminSessionCookie, TheValuePrintsRedacted) {
  const std::vector<std::string_view> lines = {"korvane_admin_session=topsecret"};
  auto found = find_admin_session_cookie(lines);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(fmt::format("{}", *found), "[REDACTED]");
}

}  // namespace
}  // namespace korvane::admin
