#include "settings/store/operator_notice_settings.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "settings_store_fixture.hpp"

namespace korvane::open_nap_settings {
namespace {

using testing::SettingsStoreTest;
using ErrorKind = OperatorNoticeSettingsErrorKind;

std::optional<ErrorKind> error_of(const std::expected<void, OperatorNoticeSettingsError>& result) {
  return result ? std::nullopt : std::optional(result.error().kind());
}

TEST_F(SettingsStoreTest, OperatorNoticeSaves) {
  ASSERT_TRUE(save_operator_notice_settings(c_, false, "admin").has_value());
  EXPECT_EQ(section_row("operator_notices"), R"(1 admin {"wallopServerBans":false})");

  exec("UPDATE app_settings SET json_value = '{\"zeta\":[1,2],\"alpha\":{\"b\":1,\"a\":2}}' "
       "WHERE section = 'operator_notices'");
  ASSERT_TRUE(save_operator_notice_settings(c_, true, "root").has_value());
  EXPECT_EQ(section_row("operator_notices"),
            R"(2 root {"alpha":{"a":2,"b":1},"wallopServerBans":true,"zeta":[1,2]})");

  for (const char* stored : {"[1]", "7", "not json"}) {
    exec("UPDATE app_settings SET json_value = ?1 WHERE section = 'operator_notices'", {stored});
    EXPECT_EQ(error_of(save_operator_notice_settings(c_, true, "admin")), ErrorKind::InvalidDocument);
    EXPECT_EQ(text("SELECT json_value FROM app_settings WHERE section = 'operator_notices'"), stored);
  }
  EXPECT_EQ(error_of(save_operator_notice_settings(c_, true, "ad\nmin")), ErrorKind::InvalidUpdater);
  EXPECT_EQ(error_of(save_operator_notice_settings(c_, true, "")), ErrorKind::InvalidUpdater);

  std::ostringstream diagnostics;
  const auto wrapped = save_operator_notice_setting(c_, true, "", diagnostics);
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(wrapped.error().kind(), OpenNapSettingsErrorKind::InvalidStoredSettings);
  EXPECT_EQ(diagnostics.str(),
            "KORVANE_OPERATOR_NOTICE_SETTINGS_DEGRADED save error=operator notice settings "
            "updater is invalid\n");
}

}  // namespace
}  // namespace korvane::open_nap_settings
