// The stored log-output settings: defaults of the later keys in both forms, the written text
// (expiry always, span only when there is one), and the refusals of the reader.

#include <gtest/gtest.h>

#include "base/json/records/log_output_settings.hpp"

namespace korvane::json {
namespace {

TEST(StoredLogOutputSettings, WritesEveryKeyButAnAbsentSpan) {
  StoredLogOutputSettings settings;
  settings.search_requests = false;
  settings.hidden_notice_modes = {"KILL", "MBAN"};
  EXPECT_EQ(serialize_stored_log_output_settings(settings).value(),
            R"({"loginLogout":true,"searchRequests":false,"fileTransfers":true,"browse":true,"adminActions":true,)"
            R"("hiddenNoticeModes":["KILL","MBAN"],"diagnosticLogExpiresAt":null})");
  settings.diagnostic_log_expires_at = 1700000000;
  settings.diagnostic_log_span = "6h";
  const std::string text = serialize_stored_log_output_settings(settings).value();
  EXPECT_TRUE(text.ends_with(R"("diagnosticLogExpiresAt":1700000000,"diagnosticLogSpan":"6h"})")) << text;
  EXPECT_EQ(read_stored_log_output_settings(text).value(), settings);
}

TEST(StoredLogOutputSettings, ReadsDefaultsAndRefusesBadShapes) {
  struct Case {
    std::string text;
    bool accepted;
    std::string refusal_part;  // a part of the refusal's text
  };
  const std::vector<Case> cases = {
      // The migration's document: the later keys take their defaults.
      {R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true})", true, ""},
      {R"([true,true,true])", true, ""},
      {R"([true,true,true,true,true,[],null])", true, ""},
      {R"({"searchRequests":true,"fileTransfers":true})", false, "missing field `loginLogout`"},
      {R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true,"extra":1})", false,
       "unknown field `extra`, expected one of `loginLogout`"},
      {R"({"loginLogout":true,"loginLogout":true,"searchRequests":true,"fileTransfers":true})", false,
       "duplicate field `loginLogout`"},
      {R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true,"hiddenNoticeModes":[1]})", false,
       "expected a string"},
      {R"([true,true])", false, "with 8 elements"},
      {R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true} x)", false, "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_stored_log_output_settings(c.text);
    if (c.accepted) {
      ASSERT_TRUE(read.has_value()) << read.error().text();
      EXPECT_EQ(*read, StoredLogOutputSettings{});
      continue;
    }
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().text().find(c.refusal_part), std::string::npos) << read.error().text();
  }
}

}  // namespace
}  // namespace korvane::json
