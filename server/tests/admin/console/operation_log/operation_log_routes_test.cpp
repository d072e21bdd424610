// The log routes over a real store and a migrated database: the history's query refusals and
// pages (an old generation's cursor gives an empty page), the stream's first events and its
// Last-Event-ID forms, and the log output settings' filter.

#include "admin/console/operation_log/operation_log_routes.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../state/observability/operation_log/log_test_support.hpp"
#include "../../../storage/db/temp_database.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/time.hpp"
#include "state/observability/operation_log/operation_store.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_operation_log {
namespace {

using namespace std::chrono_literals;
using admin_http::AdminRequest;
using admin_http::AdminResponse;

constexpr std::uint64_t kRoutesPrefix = 8;

class OperationLogRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(std::move(*opened));
    auto store = operation_log::open_operation_store(dir_.path(), kRoutesPrefix, 4);
    ASSERT_TRUE(store.has_value());
    log_ = std::make_shared<operation_log::OperationLogState>(kRoutesPrefix, 64, std::nullopt, nullptr,
                                                              std::move(store->sender));
    log_->keep_store_thread(std::move(store->worker));
    // Five events: login, search, login, search, audit.
    for (const std::uint8_t category : {0, 2, 0, 2, 10}) {
      ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending("k", category), 1, 0, 0)
                      .has_value());
    }
  }
  void TearDown() override { operation_log::close_operation_store(*log_); }

  std::shared_ptr<const OperationLogRouteState> state(bool with_log = true) {
    return std::make_shared<const OperationLogRouteState>(
        OperationLogRouteState{with_log ? log_ : nullptr, *database_, 100ms, {}});
  }

  AdminResponse history(std::string query, bool with_log = true) {
    AdminRequest request;
    request.method = "GET";
    request.target = "/api/v1/logs/history" + query;
    return rt::block_on(runtime_, operation_log_history_service(state(with_log))(std::move(request)));
  }

  // The stream's first piece after its headers.
  std::string first_piece(std::optional<std::string> last_event_id) {
    AdminRequest request;
    request.method = "GET";
    request.target = "/api/v1/logs/stream";
    if (last_event_id) request.headers.add("Last-Event-ID", *last_event_id);
    auto reply = rt::block_on(runtime_, operation_log_stream_service(state())(std::move(request)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.find("content-type"), std::optional<std::string_view>("text/event-stream"));
    if (!reply.body_stream) return {};
    auto piece = rt::block_on(runtime_, rt::timeout(5s, reply.body_stream()));
    return piece && *piece ? **piece : std::string();
  }

  void switch_searches_off() {
    auto sql = temp_.connect();
    ASSERT_TRUE(db::execute_statement(sql,
                                      "UPDATE app_settings SET json_value = "
                                      "'{\"loginLogout\":true,\"searchRequests\":false,\"fileTransfers\":true}' "
                                      "WHERE section = 'log_output'")
                    .has_value());
  }

  static std::string ids(std::vector<int> sequences) {
    std::string out;
    for (int s : sequences) out += "\"id\":\"8:" + std::to_string(s) + "\"|";
    return out;
  }
  static std::string ids_in(const std::string& text) {
    std::string out;
    for (std::size_t at = text.find("\"id\":\""); at != std::string::npos; at = text.find("\"id\":\"", at + 1)) {
      out += text.substr(at, text.find('"', at + 6) + 1 - at) + "|";
    }
    return out;
  }

  db::testing::TempDatabase temp_;
  operation_log::testing::ScratchDir dir_;
  std::optional<db::MainDatabase> database_;
  operation_log::OperationLog log_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 2}};
};

TEST_F(OperationLogRoutesTest, HistoryRefusesBadQueriesAndPagesBackFromTheCursor) {
  struct Case {
    std::string query;
    int status;
    std::string body;  // the whole body, or for a page the ids it holds and hasEarlier
  };
  const std::vector<Case> cases = {
      {"?before=8:6&limit=1000", 200, ids({1, 2, 3, 4, 5}) + "false"},
      {"?before=8:6&limit=2", 200, ids({4, 5}) + "true"},
      {"?before=8:3&limit=%2B5&other=x", 200, ids({1, 2}) + "false"},
      {"?before=8:1&limit=5", 200, "false"},     // the oldest: nothing before it
      {"?before=7:1&limit=5", 200, "false"},     // an old generation: an empty page
      {"?before=8:6&limit=0", 400, R"({"error":"invalid_limit"})"},
      {"?before=8:6&limit=1001", 400, R"({"error":"invalid_limit"})"},
      {"?before=8:6", 400, R"({"error":"invalid_limit"})"},
      {"?limit=5", 400, R"({"error":"invalid_before"})"},
      {"?before=8&limit=5", 400, R"({"error":"invalid_before"})"},
      {"?before=8:6&limit=70000", 400,
       "Failed to deserialize query string: limit: number too large to fit in target type"},
      {"?before=8:6&limit=x", 400, "Failed to deserialize query string: limit: invalid digit found in string"},
      {"?before=8:6&limit=5&limit=6", 400, "Failed to deserialize query string: duplicate field `limit`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto got = history(c.query);
    EXPECT_EQ(got.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(got.headers.find("cache-control"), std::optional<std::string_view>("no-store"));
      EXPECT_TRUE(got.body.starts_with("{\"events\":[")) << got.body;
      EXPECT_EQ(ids_in(got.body) + (got.body.ends_with(",\"hasEarlier\":true}") ? "true" : "false"), c.body)
          << got.body;
    } else {
      EXPECT_EQ(got.body, c.body);
    }
  }
  EXPECT_EQ(history("?before=8:6&limit=5", false).body, R"({"error":"observability_unavailable"})");
  switch_searches_off();
  EXPECT_EQ(ids_in(history("?before=8:6&limit=5").body), ids({1, 3, 5}));
}

TEST_F(OperationLogRoutesTest, StreamStartsWithTheSnapshotAfterAWellFormedLastEventId) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ids({1, 2, 3, 4, 5})},
      {"8:3", ids({4, 5})},
      {"+8:3", ids({4, 5})},
      {"5", ids({1, 2, 3, 4, 5})},
      {"5:", ids({1, 2, 3, 4, 5})},
      {"a:1", ids({1, 2, 3, 4, 5})},
      {"-1:2", ids({1, 2, 3, 4, 5})},
      {"8:3\x7f", ids({1, 2, 3, 4, 5})},
  };
  for (const auto& [header, expected] : cases) {
    SCOPED_TRACE(header.value_or("(none)"));
    const std::string piece = first_piece(header);
    EXPECT_TRUE(piece.starts_with("event: log_snapshot\nretry: 2000\ndata: [{")) << piece;
    EXPECT_TRUE(piece.ends_with("}]\n\n")) << piece;
    EXPECT_EQ(ids_in(piece), expected);
  }
  switch_searches_off();
  EXPECT_EQ(ids_in(first_piece(std::nullopt)), ids({1, 3, 5}));
}

TEST_F(OperationLogRoutesTest, LiveEventsCarryTheirCursorAndQuietStreamsBeat) {
  AdminRequest request;
  request.method = "GET";
  auto reply = rt::block_on(runtime_, operation_log_stream_service(state())(std::move(request)));
  ASSERT_TRUE(reply.body_stream);
  ASSERT_TRUE(rt::block_on(runtime_, reply.body_stream()).has_value());
  ASSERT_TRUE(operation_log::append_operation_event(*log_, operation_log::testing::pending("k", 0), 1, 0, 0)
                  .has_value());
  const auto live = rt::block_on(runtime_, reply.body_stream()).value_or("");
  EXPECT_TRUE(live.starts_with("event: log\nid: 8:6\nretry: 2000\ndata: {\"id\":\"8:6\",")) << live;
  EXPECT_TRUE(live.ends_with("}\n\n")) << live;
  EXPECT_EQ(rt::block_on(runtime_, reply.body_stream()).value_or(""), ": heartbeat\n\n");
}

TEST(LogStreamEvents, EachItemIsOneEventAndTheEndPassesThrough) {
  using Kind = LogItem::Kind;
  struct Case {
    std::optional<LogItem> item;
    std::optional<std::string> event;
  };
  const std::vector<Case> cases = {
      {LogItem{Kind::Entry, R"({"id":"3:7"})", "3:7"}, "event: log\nid: 3:7\nretry: 2000\ndata: {\"id\":\"3:7\"}\n\n"},
      {LogItem{Kind::Snapshot, "[]", ""}, "event: log_snapshot\nretry: 2000\ndata: []\n\n"},
      // A data text with line feeds becomes one data field per line.
      {LogItem{Kind::Snapshot, "[1,\n2]", ""}, "event: log_snapshot\nretry: 2000\ndata: [1,\ndata: 2]\n\n"},
      {LogItem{Kind::Heartbeat, "", ""}, ": heartbeat\n\n"},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_log_stream_event(c.item), c.event);
}

}  // namespace
}  // namespace korvane::admin_operation_log
