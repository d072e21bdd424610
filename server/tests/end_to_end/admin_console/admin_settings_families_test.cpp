// The settings families over the real binary through the loopback bypass: the family revision
// survives another family's save, a stale one changes nothing, a saved login policy reaches the
// running client listener at once (the multi-login switch among it), and the reads of the running
// service follow it.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/deadline_poll.hpp"
#include "clients/admin_settings_http.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"

namespace korvane::end_to_end {
namespace admin_settings_families_end_to_end {

using namespace test_helpers;

class AdminSettingsFamiliesEndToEnd : public LoopbackServerTest {
 protected:
  HttpAnswer get(std::string_view family) { return get_settings_family(admin_port, family); }
  HttpAnswer put(std::string_view family, const std::string& revision, std::string_view body) {
    return put_settings_family(admin_port, family, revision, body);
  }
  static std::string revision_of(const HttpAnswer& answer) { return revision_in_body(answer.body); }
  // The first answer to an unregistered login of `nick` with `password`.
  std::optional<LoopbackFrame> login_answer(std::string_view nick, std::string_view password) {
    LoopbackFrameConnection client(port);
    if (!client.send(2, client_login_payload(nick, password))) return std::nullopt;
    return client.next(std::chrono::seconds(10));
  }

};

constexpr std::string_view kLoginClosed =
    R"({"allowUnregistered":false,"allowTwoByteUsername":false,"multiLoginEnabled":false,)"
    R"("unregisteredLevel":"user","commonPasswordEnabled":false,"commonPassword":""})";
constexpr std::string_view kLoginWithEntrance =
    R"({"allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,)"
    R"("unregisteredLevel":"user","commonPasswordEnabled":true,"commonPassword":"entrance"})";

TEST_F(AdminSettingsFamiliesEndToEnd, FamilyRevisionsAndTheLoginPolicyReachTheClientPort) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  // Open at first: an unregistered login is acknowledged.
  const auto open = login_answer("walker", "any");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, 3) << open->payload;

  const HttpAnswer login = get("login");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.body.substr(0, 30), R"({"allowTwoByteUsername":false,)");
  const std::string login_revision = revision_of(login);
  ASSERT_FALSE(login_revision.empty()) << login.body;

  // Another family's save in between leaves the login family's revision valid.
  const HttpAnswer ban = get("ban");
  ASSERT_EQ(ban.status, 200) << ban.body;
  const HttpAnswer ban_saved = put("ban", revision_of(ban), R"({"defaultBanTimeoutSecs":3600})");
  ASSERT_EQ(ban_saved.status, 200) << ban_saved.body;
  EXPECT_EQ(get("login").body, login.body);

  const HttpAnswer closed = put("login", login_revision, kLoginClosed);
  ASSERT_EQ(closed.status, 200) << closed.body;
  EXPECT_NE(closed.body.find(R"("allowUnregistered":false)"), std::string::npos) << closed.body;
  // The revision it was based on is stale now: 412, and nothing changes.
  const HttpAnswer stale = put("login", login_revision, kLoginWithEntrance);
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(get("login").body, closed.body);
  EXPECT_EQ(get("ban").body, ban_saved.body);

  const auto refused = login_answer("stranger", "any");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 0) << refused->payload;

  // The common entrance password: a login without it is refused, with it acknowledged.
  const HttpAnswer entrance = put("login", revision_of(closed), kLoginWithEntrance);
  ASSERT_EQ(entrance.status, 200) << entrance.body;
  EXPECT_NE(entrance.body.find(R"("commonPasswordEnabled":true,"commonPasswordSet":true)"), std::string::npos)
      << entrance.body;
  EXPECT_EQ(entrance.body.find("entrance"), std::string::npos) << entrance.body;
  const auto without = login_answer("visitor", "wrong");
  ASSERT_TRUE(without);
  EXPECT_EQ(without->type, 0) << without->payload;
  const auto with = login_answer("visitor", "entrance");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->type, 3) << with->payload;

  // Refused bodies answer the frame's texts, with the current revision or none at all.
  const std::string current = revision_of(get("ban"));
  const struct {
    std::string headers_if_match;
    std::string content_type;
    std::string body;
    int status;
  } refusals[] = {
      {current, "text/plain", "{}", 415},
      {"", "text/plain", "{}", 415},
      {current, "application/json", R"({"defaultBanTimeoutSecs":60,"x":1})", 422},
      {"", "application/json", "{}", 422},
      {current, "application/json", R"({"defaultBanTimeoutSecs":60}])", 400},
      {current, "application/json", R"({"defaultBanTimeoutSecs":59})", 400},
      {"", "application/json", R"({"defaultBanTimeoutSecs":60})", 428},
  };
  const std::string before = get("ban").body;
  for (const auto& r : refusals) {
    std::vector<std::string> lines = {"Origin: http://127.0.0.1:" + std::to_string(admin_port),
                                      "Content-Type: " + r.content_type};
    if (!r.headers_if_match.empty()) lines.push_back("If-Match: " + r.headers_if_match);
    const HttpAnswer answer = http_request(admin_port, "PUT", "/api/v1/admin/settings/ban", lines, r.body);
    EXPECT_EQ(answer.status, r.status) << r.body;
  }
  EXPECT_EQ(get("ban").body, before);
  // The reads of the families whose PUT lives elsewhere or beside them, and their lists.
  for (const auto* family : {"listener", "console", "transfer-request-limit", "password-rules"}) {
    EXPECT_EQ(get(family).status, 200) << family << " " << get(family).body;
  }
  // The listener family's save reads its document first: an empty one changes nothing.
  const std::string listener = get("listener").body;
  EXPECT_EQ(put("listener", revision_of(get("listener")), "{}").status, 422);
  EXPECT_EQ(get("listener").body, listener);
  EXPECT_EQ(http_request(admin_port, "DELETE", "/api/v1/admin/settings/ban",
                         {"Origin: http://127.0.0.1:" + std::to_string(admin_port)})
                .status,
            405);
  stop();
}

// The multi-login switch a save stores reaches the running logins: on, a registered user gets a
// second terminal; off again, a third login is a duplicate and the two terminals stay.
TEST_F(AdminSettingsFamiliesEndToEnd, ASavedMultiLoginSwitchDecidesTheNextLoginOfAnOnlineUser) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users,
                                  [](const db::MainDatabase& database) { store_account(database, "rita", "rpass", 1); }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  auto first = log_in("rita", "rpass");
  ASSERT_FALSE(HasFailure());
  const auto refused = login_answer("rita", "rpass");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 0) << refused->payload;

  const auto login_family = [](bool multi_login) {
    return std::string(R"({"allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":)") +
           (multi_login ? "true" : "false") +
           R"(,"unregisteredLevel":"user","commonPasswordEnabled":false,"commonPassword":""})";
  };
  const HttpAnswer on = put("login", revision_of(get("login")), login_family(true));
  ASSERT_EQ(on.status, 200) << on.body;
  EXPECT_NE(on.body.find(R"("multiLoginEnabled":true)"), std::string::npos) << on.body;
  auto second = log_in("rita", "rpass");
  ASSERT_FALSE(HasFailure());

  const HttpAnswer off = put("login", revision_of(on), login_family(false));
  ASSERT_EQ(off.status, 200) << off.body;
  const auto third = login_answer("rita", "rpass");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->type, 0) << third->payload;
  // Both terminals are still served.
  for (auto* terminal : {first.get(), second.get()}) {
    ASSERT_TRUE(terminal->send(603, "rita"));
    EXPECT_TRUE(next_of_type(*terminal, 604)) << server->err_text();
  }
  stop();
}

TEST_F(AdminSettingsFamiliesEndToEnd, ASavedClientBlockRuleRefusesTheNextLogin) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer before = get("client-blocklist");
  ASSERT_EQ(before.status, 200) << before.body;
  EXPECT_NE(before.body.find(R"("rules":[])"), std::string::npos) << before.body;

  // An empty pattern is refused and stores nothing.
  const HttpAnswer empty = put("client-blocklist", revision_of(before),
                               R"({"rules":[{"enabled":true,"pattern":"","matchMode":"exact",)"
                               R"("rejectionMessage":"","comment":""}]})");
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, R"({"error":"invalid_client_blocklist_settings"})");
  EXPECT_EQ(get("client-blocklist").body, before.body);
  const auto admitted = login_answer("first", "any");
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->type, 3) << admitted->payload;

  const HttpAnswer saved = put("client-blocklist", revision_of(before),
                               R"({"rules":[{"enabled":true,"pattern":"e2e-client","matchMode":"prefix",)"
                               R"("rejectionMessage":"test clients are not welcome","comment":"e2e"}]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // Sorted keys at every level.
  EXPECT_NE(saved.body.find(R"("rules":[{"comment":"e2e","enabled":true,"matchMode":"prefix","pattern":"e2e-client",)"),
            std::string::npos)
      << saved.body;
  const auto refused = login_answer("second", "any");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->type, 0) << refused->payload;
  EXPECT_NE(refused->payload.find("test clients are not welcome"), std::string::npos) << refused->payload;
  stop();
}

TEST_F(AdminSettingsFamiliesEndToEnd, TheRunningFamiliesReadTheServiceAndTheLoggingSaveReachesIt) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "keeper", "keeper-secret", 3);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  // The filename block list answers the live list's own revision, unsorted (not a tracked family).
  const HttpAnswer filenames = get("filename-blocklist");
  ASSERT_EQ(filenames.status, 200) << filenames.body;
  EXPECT_TRUE(filenames.body.starts_with(R"({"revision":1,"rules":[],"enabled":)")) << filenames.body;
  // An administrator's client command changes the live list; the read follows it.
  auto keeper = log_in("keeper", "keeper-secret");
  ASSERT_TRUE(keeper);
  ASSERT_TRUE(keeper->send(8105, "blocked-word"));
  HttpAnswer changed;
  const auto followed = [&] {
    changed = get("filename-blocklist");
    return changed.body.find("blocked-word") != std::string::npos;
  };
  (void)holds_within(answer_bound(std::chrono::seconds(5)), followed, std::chrono::milliseconds(100));
  EXPECT_TRUE(changed.body.starts_with(R"({"revision":2,"rules":["blocked-word"],"enabled":)")) << changed.body;

  const HttpAnswer channel = get("channel");
  ASSERT_EQ(channel.status, 200) << channel.body;
  EXPECT_TRUE(channel.body.starts_with(R"({"anonymousLeechIdentity":true,"anonymousUserCap":1000,)")) << channel.body;
  EXPECT_NE(channel.body.find(R"("policyRevision":1,)"), std::string::npos) << channel.body;

  const HttpAnswer logging = get("logging");
  ASSERT_EQ(logging.status, 200) << logging.body;
  EXPECT_EQ(logging.body, R"({"retentionDays":90,"revision":)" + revision_of(logging) + R"(,"wallopServerBans":true})");
  EXPECT_EQ(put("logging", revision_of(logging), R"({"retentionDays":0})").body,
            R"({"error":"invalid_logging_settings"})");
  const HttpAnswer saved = put("logging", revision_of(logging), R"({"retentionDays":14,"wallopServerBans":false})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, R"({"retentionDays":14,"revision":)" + revision_of(saved) + R"(,"wallopServerBans":false})");
  EXPECT_EQ(get("logging").body, saved.body);
  const HttpAnswer stale = put("logging", revision_of(logging), R"({"retentionDays":15,"wallopServerBans":true})");
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(get("logging").body, saved.body);
  keeper.reset();
  stop();
  // The switch and the retention were stored together: a new start reads both back.
  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_EQ(get("logging").body, saved.body);
  stop();
}

}  // namespace admin_settings_families_end_to_end
}  // namespace korvane::end_to_end
