// The list and channel routes over a read model double: the page reply and its cursor, the
// read model's stale and unavailable answers, and each channel change mapped to its status, with
// the payload size check and the force-enter refusal made before anything changes.

#include "admin/operations/management/routes/management_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_route_call.hpp"

namespace korvane::admin_management {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

// Online rows named by the test; the other lists answer what the test sets.
class ReadModelDouble final : public ManagementReadModel {
 public:
  std::expected<ManagementPage<OnlineUserRow>, PageError> online_users_page(const ListRequest& request) const override {
    requests.push_back(request);
    if (error) return std::unexpected(*error);
    ManagementPage<OnlineUserRow> page;
    page.context = context;
    std::size_t start = request.cursor_position ? std::stoul(*request.cursor_position) : 0;
    for (std::size_t i = start; i < online && page.rows.size() < request.limit; ++i) {
      OnlineUserRow row;
      row.id = std::to_string(i);
      row.name = "user" + std::to_string(i);
      page.rows.push_back(row);
    }
    page.total_count = online;
    if (start + page.rows.size() < online) page.next_position = std::to_string(start + page.rows.size());
    return page;
  }
  std::expected<ManagementPage<RegisteredUserRow>, PageError> registered_users_page(const ListRequest&) const override {
    return std::unexpected(PageError::Unavailable);
  }
  std::expected<ManagementPage<LinkedServerRow>, PageError> linked_servers_page(const ListRequest&) const override {
    return ManagementPage<LinkedServerRow>{{}, 0, "no-linked-server-runtime", std::nullopt};
  }
  std::expected<ManagementPage<ChannelRow>, PageError> channels_page(const ListRequest&) const override {
    return std::unexpected(PageError::Unavailable);
  }
  std::expected<ManagementPage<BanRow>, PageError> bans_page(const ListRequest&) const override {
    ManagementPage<BanRow> page;
    page.rows.push_back(BanRow{"0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt, "10.0.0.1",
                               "2024-05-01T09:03:07Z", std::nullopt, ""});
    page.total_count = 1;
    page.context = "bans:3";
    return page;
  }
  std::expected<std::string, ChannelChangeError> set_channel_motd(std::string_view name, std::string motd) override {
    calls.push_back("motd " + std::string(name) + " " + motd);
    if (change_error) return std::unexpected(*change_error);
    return std::string(name);
  }
  std::uint64_t payload_limit() const override { return limit; }
  std::expected<std::string, ChannelChangeError> channel_change(const ChannelChange& change) override {
    calls.push_back(std::string(change.create ? "create " : "update ") + change.name + " " + change.topic + " " +
                    std::to_string(change.min_level) + " " + std::to_string(change.member_limit) +
                    (change.is_private ? " private" : "") + (change.anonymous ? " anonymous" : ""));
    if (change_error) return std::unexpected(*change_error);
    return change.name;
  }
  std::expected<std::string, ChannelChangeError> channel_removal(std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    if (change_error) return std::unexpected(*change_error);
    return std::string(name);
  }
  std::expected<std::optional<std::vector<std::string>>, PageError> force_enter_channels() const override {
    if (!forced_readable) return std::unexpected(PageError::Unavailable);
    return forced;
  }

  std::size_t online = 0;
  std::string context = "1:0:0";
  std::optional<PageError> error;
  std::optional<ChannelChangeError> change_error;
  std::uint64_t limit = 40;
  std::optional<std::vector<std::string>> forced = std::vector<std::string>{"lobby", "bad\nname"};
  bool forced_readable = true;
  mutable std::vector<ListRequest> requests;
  std::vector<std::string> calls;
};

class ManagementRoutesTest : public ::testing::Test {
 protected:
  AdminResponse send(std::string method, std::string target, std::string body = {}, bool with_admin = true) {
    return testing::call_route(runtime, service, std::move(method), std::move(target), std::move(body),
                               with_admin ? std::optional(admin_http::AuthenticatedAdmin{}) : std::nullopt);
  }
  static std::string cursor_of(const std::string& body) {
    const auto at = body.find("\"nextCursor\":\"");
    if (at == std::string::npos) return {};
    return body.substr(at + 14, 104);
  }

  std::shared_ptr<ReadModelDouble> model = std::make_shared<ReadModelDouble>();
  std::shared_ptr<const ManagementState> state =
      std::make_shared<const ManagementState>(ManagementState{model, std::make_shared<CursorBook>()});
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service = management_list_router(state).into_service();
};

TEST_F(ManagementRoutesTest, PageReplyWithItsCursorUntilTheLastPage) {
  model->online = 201;
  const AdminResponse first = send("GET", "/api/v1/admin/users/online");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_TRUE(first.body.starts_with(R"({"rows":[{"id":"0","name":"user0","levelName":"","level":0,)")) << first.body;
  const std::string token = cursor_of(first.body);
  ASSERT_EQ(token.size(), 104u) << first.body;
  EXPECT_NE(first.body.find(R"(,"totalCount":201,"observedAtUtc":")"), std::string::npos);
  const AdminResponse second = send("GET", "/api/v1/admin/users/online?cursor=" + token);
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_TRUE(second.body.starts_with(R"({"rows":[{"id":"200",)")) << second.body;
  EXPECT_NE(second.body.find(R"("nextCursor":null,"totalCount":201,)"), std::string::npos) << second.body;
  // The same cursor again gives the same page; after a change of the data it is stale.
  EXPECT_EQ(send("GET", "/api/v1/admin/users/online?cursor=" + token).status, 200);
  model->context = "2:0:0";
  model->error = PageError::Stale;
  const AdminResponse stale = send("GET", "/api/v1/admin/users/online?cursor=" + token);
  EXPECT_EQ(stale.status, 400);
  EXPECT_EQ(stale.body, R"({"error":"expired_cursor"})");
  ASSERT_GE(model->requests.size(), 2u);
  EXPECT_EQ(model->requests[1].cursor_context, "1:0:0");
}

TEST_F(ManagementRoutesTest, ExactlyLimitRowsHaveNoNextCursor) {
  model->online = 100;
  const AdminResponse reply = send("GET", "/api/v1/admin/users/online?limit=100");
  EXPECT_NE(reply.body.find(R"("nextCursor":null,"totalCount":100)"), std::string::npos) << reply.body;
}

TEST_F(ManagementRoutesTest, RefusalsAndOtherLists) {
  const struct {
    std::string target;
    int status;
    std::string body;  // empty: only the start is checked
  } cases[] = {
      {"/api/v1/admin/users/online?limit=0", 400, R"({"error":"invalid_limit"})"},
      {"/api/v1/admin/bans?filter=abc", 400, R"({"error":"filter_not_supported"})"},
      {"/api/v1/admin/users/online?cursor=x.y", 400, R"({"error":"invalid_cursor"})"},
      {"/api/v1/admin/users/registered", 503, R"({"error":"management_unavailable"})"},
      {"/api/v1/admin/channels", 503, R"({"error":"management_unavailable"})"},
      {"/api/v1/admin/linked-servers", 200, ""},
      {"/api/v1/admin/bans", 200, ""},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = send("GET", c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.target;
    }
  }
  EXPECT_TRUE(send("GET", "/api/v1/admin/bans").body.starts_with(
      R"({"rows":[{"id":"0f8fad5b-d9cb-469f-a165-70867728950e","username":null,"ipAddress":"10.0.0.1",)"
      R"("bannedAtUtc":"2024-05-01T09:03:07Z","expiresAtUtc":null,"reason":""}],"nextCursor":null,"totalCount":1,)"));
  EXPECT_TRUE(send("GET", "/api/v1/admin/linked-servers")
                  .body.starts_with(R"({"rows":[],"nextCursor":null,"totalCount":0,"observedAtUtc":")"));
  const AdminResponse query_refused = send("GET", "/api/v1/admin/users/online?limit=abc");
  EXPECT_EQ(query_refused.status, 400);
  EXPECT_TRUE(query_refused.body.starts_with("Failed to deserialize query string: ")) << query_refused.body;
  model->error = PageError::Unavailable;
  EXPECT_EQ(send("GET", "/api/v1/admin/users/online").status, 503);
  const AdminResponse anonymous = send("GET", "/api/v1/admin/users/online", {}, false);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "");
  EXPECT_TRUE(model->calls.empty());
}

TEST_F(ManagementRoutesTest, ChannelChangesAndTheirAnswers) {
  const std::string registered = "/api/v1/admin/channels/registered";
  const std::string body = R"({"name":"Room","topic":"hi","private":true,"minLevel":"moderator"})";
  const AdminResponse created = send("POST", registered, body);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"channel":"Room"})");
  EXPECT_EQ(send("PUT", registered, R"({"name":"Room","topic":"t","private":false,"minLevel":"elite",)"
                                    R"("memberLimit":7,"anonymous":true})")
                .status,
            200);
  EXPECT_EQ(model->calls, (std::vector<std::string>{"create Room hi 2 100 private", "update Room t 4 7 anonymous"}));
  const struct {
    ChannelChangeError error;
    int status;
    std::string_view id;
  } errors[] = {
      {ChannelChangeError::InvalidChannel, 400, "invalid_channel"},
      {ChannelChangeError::ChannelExists, 409, "channel_exists"},
      {ChannelChangeError::ChannelNotFound, 404, "channel_not_found"},
      {ChannelChangeError::TooManyChannels, 409, "too_many_channels"},
      {ChannelChangeError::ChannelConflict, 409, "channel_conflict"},
      {ChannelChangeError::ChannelUnavailable, 503, "channel_unavailable"},
  };
  for (const auto& e : errors) {
    model->change_error = e.error;
    const AdminResponse reply = send("POST", registered, body);
    EXPECT_EQ(reply.status, e.status) << e.id;
    EXPECT_EQ(reply.body, "{\"error\":\"" + std::string(e.id) + "\"}");
  }
  model->change_error.reset();
  EXPECT_EQ(send("DELETE", registered, R"({"name":"Room"})").body, R"({"channel":"Room"})");
  EXPECT_EQ(model->calls.back(), "remove Room");
}

TEST_F(ManagementRoutesTest, PayloadLimitAndForceEnterAreCheckedBeforeAnyChange) {
  const std::string registered = "/api/v1/admin/channels/registered";
  // The limit is 40 bytes: "Room", a blank and the topic.
  const std::string at_limit = std::string(35, 'a');
  EXPECT_EQ(send("POST", registered, R"({"name":"Room","topic":")" + at_limit + R"(","private":false,"minLevel":"user"})")
                .status,
            201);
  // 33 ASCII bytes and one kana: 2 bytes in CP932 (40 in all), 3 in UTF-8 (41 in all).
  const std::string over_in_utf8 = std::string(33, 'a') + "\xE3\x81\x82";
  const AdminResponse too_large =
      send("POST", registered, R"({"name":"Room","topic":")" + over_in_utf8 + R"(","private":false,"minLevel":"user"})");
  EXPECT_EQ(too_large.status, 400);
  EXPECT_EQ(too_large.body, R"({"error":"payload_too_large","limit":40,"size":41})");
  const AdminResponse motd_too_large = send("PUT", "/api/v1/admin/channels/Room/motd",
                                            R"({"motd":")" + std::string(36, 'm') + R"("})");
  EXPECT_EQ(motd_too_large.status, 400);
  const AdminResponse forced = send("DELETE", registered, R"({"name":"LOBBY"})");
  EXPECT_EQ(forced.status, 409);
  EXPECT_EQ(forced.body, R"({"error":"channel_used_by_force_enter"})");
  EXPECT_EQ(send("DELETE", registered, R"({"name":""})").body, R"({"error":"invalid_channel"})");
  model->forced_readable = false;
  EXPECT_EQ(send("DELETE", registered, R"({"name":"Room"})").status, 503);
  EXPECT_EQ(model->calls, (std::vector<std::string>{"create Room " + at_limit + " 1 100"}));
}

TEST_F(ManagementRoutesTest, MotdAnswers) {
  const std::string path = "/api/v1/admin/channels/Room/motd";
  const AdminResponse set = send("PUT", path, R"({"motd":"welcome","other":1})");
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, R"({"channel":"Room"})");
  EXPECT_EQ(model->calls.back(), "motd Room welcome");
  model->change_error = ChannelChangeError::ChannelNotFound;
  EXPECT_EQ(send("PUT", path, R"({"motd":"x"})").body, R"({"error":"channel_not_found"})");
  model->change_error = ChannelChangeError::ChannelUnavailable;
  EXPECT_EQ(send("PUT", path, R"({"motd":"x"})").body, R"({"error":"channel_motd_unavailable"})");
  EXPECT_EQ(send("PUT", path, R"({})").status, 422);
  EXPECT_EQ(send("PUT", path, R"({"motd":"x"})", false).status, 401);
}

}  // namespace
}  // namespace korvane::admin_management
