// The log-output settings routes over a migrated database: the fresh reply, If-Match forms,
// notice-mode and span words, the kept window, the ignored request keys, refusals that change
// nothing, and two saves from one revision.

#include "admin/settings/log_settings/log_output_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::log_settings {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

constexpr std::uint64_t kNow = 1'800'000'000;

class LogOutputRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(std::move(*opened));
    LogOutputRouteState state{*database_, [this](std::uint64_t expiry) { published_.push_back(expiry); },
                              [this] { return now_; }};
    service_ = log_output_routes(std::move(state)).into_service();
  }

  AdminResponse call(std::string method, std::string body = {}, std::optional<std::string> if_match = {}) {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(kLogOutputPath);
    request.body = std::move(body);
    if (!request.body.empty()) request.headers.add("Content-Type", "application/json");
    if (if_match) request.headers.add("If-Match", *if_match);
    return rt::block_on(runtime_, service_(std::move(request)));
  }

  std::string stored_json() {
    auto sql = temp_.connect();
    return db::query_single_row(sql, "SELECT json_value FROM app_settings WHERE section = 'log_output'", {},
                                [](const db::Row& row) { return row.text(0); })
        .value();
  }

  static std::string body(std::string extra = {}) {
    return R"({"loginLogout":true,"searchRequests":false,"fileTransfers":true)" + extra + "}";
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  admin_http::AdminService service_;
  std::vector<std::uint64_t> published_;
  std::uint64_t now_ = kNow;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(LogOutputRoutesTest, FreshDatabaseAnswersEverySwitchOn) {
  const auto got = call("GET");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.headers.find("ETag"), std::optional<std::string_view>("\"1\""));
  EXPECT_EQ(got.body,
            R"({"revision":1,"loginLogout":true,"searchRequests":true,"browse":true,"fileTransfers":true,)"
            R"("hiddenNoticeModes":[],"availableNoticeModes":["MBAN","MBANCONN","SBAN","SBANCONN","CHANGE","KILL",)"
            R"("LEVEL","SERVER","MUZZLE","WALLOP","CLOAK","FLOOD","MFRIEND","CHANNEL","REGISTER","VAR","PING","LEECH"],)"
            R"("diagnosticLogExpiresAt":null,"diagnosticLogActiveSpan":null,"availableDiagnosticLogSpans":["1h","6h","24h"]})");
}

TEST_F(LogOutputRoutesTest, RefusalsAnswerTheirIdsAndChangeNothing) {
  struct Case {
    std::string body;
    std::optional<std::string> if_match;
    int status;
    std::string answer_part;
  };
  const std::vector<Case> cases = {
      {body(), std::nullopt, 428, "if_match_required"},
      {body(), "-1", 428, "if_match_required"},
      {body(), "1.0", 428, "if_match_required"},
      {body(), "", 428, "if_match_required"},
      {body(R"(,"hiddenNoticeModes":["PORT"])"), "1", 400, "unknown_notice_mode"},
      {body(R"(,"diagnosticLogSpan":"6H")"), "1", 400, "unknown_diagnostic_log_span"},
      {R"({"searchRequests":true,"fileTransfers":true})", "1", 422, "missing field `loginLogout`"},
      {body(R"(,"ninth":1)"), "1", 422, "unknown field `ninth`"},
      {body(), "2", 412, "revision_conflict"},
  };
  const std::string before = stored_json();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.if_match.value_or("(none)"));
    const auto got = call("PUT", c.body, c.if_match);
    EXPECT_EQ(got.status, c.status);
    EXPECT_NE(got.body.find(c.answer_part), std::string::npos) << got.body;
    EXPECT_EQ(stored_json(), before);
  }
  EXPECT_TRUE(published_.empty());
}

TEST_F(LogOutputRoutesTest, SavesModesSpansAndKeepsTheWindowWithoutAWord) {
  // Modes in any case collapse to their tokens; `adminActions` false and an expiry in the body
  // are ignored; a missing `browse` is stored as true.
  auto saved = call("PUT", body(R"(,"hiddenNoticeModes":["kill","KILL","Mban"],"adminActions":false,)"
                                R"("diagnosticLogExpiresAt":5,"diagnosticLogSpan":"6h")"),
                    "\"1\"");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.headers.find("ETag"), std::optional<std::string_view>("\"2\""));
  EXPECT_NE(saved.body.find(R"("searchRequests":false,"browse":true)"), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find(R"("hiddenNoticeModes":["KILL","MBAN"])"), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find(R"("diagnosticLogExpiresAt":1800021600,"diagnosticLogActiveSpan":"6h")"),
            std::string::npos)
      << saved.body;
  EXPECT_EQ(stored_json(),
            R"({"loginLogout":true,"searchRequests":false,"fileTransfers":true,"browse":true,"adminActions":true,)"
            R"("hiddenNoticeModes":["KILL","MBAN"],"diagnosticLogExpiresAt":1800021600,"diagnosticLogSpan":"6h"})");
  EXPECT_EQ(published_, (std::vector<std::uint64_t>{1800021600}));

  // Past the window: the expiry stays, the active span goes; no word keeps the run-out window.
  now_ = kNow + 30000;
  EXPECT_NE(call("GET").body.find(R"("diagnosticLogExpiresAt":1800021600,"diagnosticLogActiveSpan":null)"),
            std::string::npos);
  auto kept = call("PUT", body(), "+2");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_NE(kept.body.find(R"("diagnosticLogExpiresAt":1800021600)"), std::string::npos) << kept.body;

  // "off" closes the window and publishes 0.
  auto off = call("PUT", body(R"(,"diagnosticLogSpan":"off")"), "3");
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_NE(off.body.find(R"("diagnosticLogExpiresAt":null,"diagnosticLogActiveSpan":null)"), std::string::npos);
  EXPECT_EQ(published_.back(), 0u);

  // Two saves from one revision: the second is refused.
  EXPECT_EQ(call("PUT", body(), "4").status, 200);
  const auto second = call("PUT", body(), "4");
  EXPECT_EQ(second.status, 412);
  EXPECT_EQ(second.body, R"({"error":"revision_conflict"})");
}

TEST_F(LogOutputRoutesTest, StoredUnknownModesAreDroppedAndABrokenDocumentIsUnavailable) {
  auto sql = temp_.connect();
  ASSERT_TRUE(db::execute_statement(sql,
                                    "UPDATE app_settings SET json_value = ?1 WHERE section = 'log_output'",
                                    {R"({"loginLogout":true,"searchRequests":true,"fileTransfers":true,)"
                                     R"("hiddenNoticeModes":["nope","kill"]})"})
                  .has_value());
  EXPECT_NE(call("GET").body.find(R"("hiddenNoticeModes":["KILL"])"), std::string::npos);

  ASSERT_TRUE(
      db::execute_statement(sql, "UPDATE app_settings SET json_value = '{' WHERE section = 'log_output'").has_value());
  EXPECT_EQ(call("GET").status, 503);
  EXPECT_EQ(call("PUT", body(), "1").status, 503);
  // An explicit span still replaces it: the save checks only the revision.
  EXPECT_EQ(call("PUT", body(R"(,"diagnosticLogSpan":"off")"), "1").status, 200);
  EXPECT_EQ(call("GET").status, 200);
}

}  // namespace
}  // namespace korvane::log_settings
