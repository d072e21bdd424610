#include "settings/log_output/log_output_settings.hpp"

#include <gtest/gtest.h>

namespace korvane::log_settings {
namespace {

TEST(HiddenNoticeModes, NamesMatchIgnoringCaseAndComeOutOnceInByteOrder) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::set<std::string>> modes;
  };
  const std::vector<Case> cases = {
      {{"kill", "Kill", "WALLOP"}, std::set<std::string>{"KILL", "WALLOP"}},
      {{"wallop", "mban", "Leech"}, std::set<std::string>{"LEECH", "MBAN", "WALLOP"}},
      {{}, std::set<std::string>{}},
      {{"kill", "ERROR"}, std::nullopt},  // a user mode that no administrator notice uses
      {{"KILL "}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.names));
    EXPECT_EQ(parse_hidden_notice_modes(c.names), c.modes);
  }
}

TEST(LogOutputView, CopiesTheSwitchesAndNamesTheSpan) {
  const std::set<std::string> hidden{"KILL", "CHANNEL"};
  const LogOutputView view = log_output_view(true, false, true, false, hidden, 1800000000, DiagnosticSpan::SixHours);
  EXPECT_TRUE(view.login_logout);
  EXPECT_FALSE(view.search_requests);
  EXPECT_TRUE(view.file_transfers);
  EXPECT_FALSE(view.browse);
  EXPECT_EQ(view.hidden_notice_modes, (std::vector<std::string>{"CHANNEL", "KILL"}));
  EXPECT_EQ(view.diagnostic_log_expires_at, 1800000000u);
  EXPECT_EQ(view.diagnostic_log_span, "6h");
  EXPECT_TRUE(view.admin_actions);

  const std::vector<std::pair<std::optional<DiagnosticSpan>, std::optional<std::string_view>>> spans = {
      {DiagnosticSpan::OneHour, "1h"}, {DiagnosticSpan::OneDay, "24h"}, {std::nullopt, std::nullopt}};
  for (const auto& [span, word] : spans) {
    EXPECT_EQ(log_output_view(true, true, true, true, {}, std::nullopt, span).diagnostic_log_span, word);
  }
}

}  // namespace
}  // namespace korvane::log_settings
