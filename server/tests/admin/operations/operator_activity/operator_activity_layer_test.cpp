#include "admin/operations/operator_activity/operator_activity_layer.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/listener/http/unchanged_secrets.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::admin_operator_activity {
namespace {

using admin_session_auth::SettingChangeNote;

boost::json::object object(std::string_view text) { return boost::json::parse(text).as_object(); }

TEST(SettingsFamilyOf, NamesTheFamilyOfEachSettingsPath) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/api/v1/admin/settings/login", "login"},
      {"/api/v1/admin/settings/admin-access", "admin-access"},
      {"/api/v1/settings/log-output", "log-output"},
      {"/api/v1/admin/link-settings", "link-settings"},
      {"/api/v1/admin/startup-registration", "startup-registration"},
      {"/api/v1/admin/settings/", ""},
      {"/api/v1/admin/channels/registered", ""},
      {"/api/v1/admin/link-settings/extra", ""},
  };
  for (const auto& [path, family] : cases) EXPECT_EQ(settings_family_of(path), family) << path;
}

TEST(SettingChanges, ListsChangedKeysWithOldAndNewValuesAndSkipsTheRevision) {
  const auto before = object(R"({"revision":1,"allowUnregistered":true,"levels":["a","b"],"limit":5,"gone":1})");
  const auto after = object(R"({"revision":2,"allowUnregistered":false,"levels":["a","b"],"limit":5,"added":{"b":1,"a":2}})");
  const std::vector<SettingChangeNote> expected = {
      {"allowUnregistered", "true", "false"},
      {"added", "null", R"({"a":2,"b":1})"},
      {"gone", "1", "null"},
  };
  EXPECT_EQ(setting_changes(before, after), expected);
}

TEST(SettingChanges, NothingForAnUnchangedDocumentOrItsSentPayload) {
  const auto before = object(R"({"revision":1,"body":"hi","sentPayload":{"size":2,"limit":9}})");
  const auto after = object(R"({"revision":2,"body":"hi","sentPayload":{"size":2,"limit":10}})");
  EXPECT_TRUE(setting_changes(before, after).empty());
}

// The layer over a stand-in router: a settings family whose PUT stores what it was sent (or
// refuses an empty body), the sign-in that takes one password, and a channel deletion.
class ActivityLayer : public ::testing::Test {
 protected:
  using Request = admin_http::AdminRequest;
  using Response = admin_http::AdminResponse;

  class Recording : public admin_session_auth::AdminAuditLog {
   public:
    void record_audit_action(std::string_view, std::string_view, std::string_view, admin_session_auth::AuditOutcome,
                             std::optional<bool>) override {}
    void record_operator_activity(admin_session_auth::OperatorActivityNote note) override { notes.push_back(note); }
    std::vector<admin_session_auth::OperatorActivityNote> notes;
  };

  void SetUp() override {
    admin_http::Router router;
    for (const std::string_view path : {"/api/v1/admin/settings/login", "/api/v1/admin/settings/admin-access"}) {
      router.route(path, "GET", [this](Request) -> rt::Awaitable<Response> { co_return Response::json(200, stored); });
      router.route(path, "PUT", [this](Request request) -> rt::Awaitable<Response> {
        if (request.body.empty()) co_return Response::json(400, R"({"error":"invalid_login_settings"})");
        // As the real replies: the admin-access one says only whether a password is set.
        const bool access = request.path().ends_with("admin-access");
        stored = access ? R"({"exposure":"loopback","passwordConfigured":true})" : request.body;
        co_return Response::json(200, stored);
      });
    }
    router.route("/api/v1/auth/login", "POST", [](Request request) -> rt::Awaitable<Response> {
      const bool right = request.body.find("right horse") != std::string::npos;
      co_return right ? Response::json(200, R"({"username":"op"})") : Response::empty(401);
    });
    router.route("/api/v1/admin/channels/registered", "DELETE", [](Request request) -> rt::Awaitable<Response> {
      if (request.body.find("#music") == std::string::npos) co_return Response::json(404, R"({"error":"channel_not_found"})");
      co_return Response::json(200, R"({"channel":"#Music"})");
    });
    router.layer(operator_activity_layer(log));
    service = std::move(router).into_service();
  }

  Response send(std::string method, std::string target, std::string body) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    request.peer.peer.ip.family = bans::IpAddress::Family::V4;
    request.peer.peer.ip.bytes[0] = 127;
    request.peer.peer.ip.bytes[3] = 1;
    request.request_extensions.insert(
        std::make_shared<const admin_http::AuthenticatedAdmin>(admin_http::AuthenticatedAdmin{"op"}));
    return rt::block_on(runtime, service(std::move(request)));
  }

  std::string stored = R"({"revision":1,"allowUnregistered":true})";
  std::shared_ptr<Recording> log = std::make_shared<Recording>();
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
  admin_http::AdminService service;
};

TEST_F(ActivityLayer, ASavedFamilyIsRecordedWithItsChangesAndARefusedOneNotAtAll) {
  EXPECT_EQ(send("PUT", "/api/v1/admin/settings/login", "").status, 400);
  EXPECT_TRUE(log->notes.empty());
  EXPECT_EQ(send("PUT", "/api/v1/admin/settings/login", R"({"revision":2,"allowUnregistered":false})").status, 200);
  ASSERT_EQ(log->notes.size(), 1u);
  EXPECT_EQ(log->notes[0].kind, admin_session_auth::OperatorActivity::SettingsSaved);
  EXPECT_EQ(log->notes[0].actor, "op");
  EXPECT_EQ(log->notes[0].target, "login");
  EXPECT_EQ(log->notes[0].changes, (std::vector<SettingChangeNote>{{"allowUnregistered", "true", "false"}}));
}

TEST_F(ActivityLayer, ANewConsolePasswordIsRecordedWithoutIt) {
  stored = R"({"exposure":"loopback","passwordConfigured":false})";
  const std::string body = R"({"exposure":"loopback","passwordEnabled":true,"username":"op","password":"right horse"})";
  EXPECT_EQ(send("PUT", "/api/v1/admin/settings/admin-access", body).status, 200);
  ASSERT_EQ(log->notes.size(), 2u);
  EXPECT_EQ(log->notes[0].changes, (std::vector<SettingChangeNote>{{"passwordConfigured", "false", "true"}}));
  EXPECT_EQ(log->notes[1].kind, admin_session_auth::OperatorActivity::ConsolePasswordChanged);
  EXPECT_EQ(log->notes[1].actor, "op");
  EXPECT_TRUE(log->notes[1].changes.empty());
}

TEST_F(ActivityLayer, SignInsAreRecordedWithTheNameAndAddressAndNeverThePassword) {
  EXPECT_EQ(send("POST", "/api/v1/auth/login", R"({"username":"op","password":"wrong horse"})").status, 401);
  EXPECT_EQ(send("POST", "/api/v1/auth/login", R"({"username":"op","password":"right horse"})").status, 200);
  ASSERT_EQ(log->notes.size(), 2u);
  EXPECT_EQ(log->notes[0].kind, admin_session_auth::OperatorActivity::SignInRefused);
  EXPECT_EQ(log->notes[1].kind, admin_session_auth::OperatorActivity::SignedIn);
  for (const auto& note : log->notes) {
    EXPECT_EQ(note.actor, "op");
    EXPECT_EQ(note.ip, "127.0.0.1");
    EXPECT_TRUE(note.changes.empty());
  }
}

TEST_F(ActivityLayer, AChannelDeletedIsRecordedByItsNameAndARefusedDeletionNotAtAll) {
  EXPECT_EQ(send("DELETE", "/api/v1/admin/channels/registered", R"({"name":"#other"})").status, 404);
  EXPECT_EQ(send("DELETE", "/api/v1/admin/channels/registered", R"({"name":"#music"})").status, 200);
  ASSERT_EQ(log->notes.size(), 1u);
  EXPECT_EQ(log->notes[0].kind, admin_session_auth::OperatorActivity::ChannelDeleted);
  EXPECT_EQ(log->notes[0].target, "#Music");
}


// The layer over a stand-in list of linked servers read in pages of one row (the row a change
// names is on the second page), whose PUT stores what it was sent.
class RowActivityLayer : public ActivityLayer {
 protected:
  void SetUp() override {
    admin_http::Router router;
    const std::string path = "/api/v1/admin/linked-servers";
    router.route(path, "GET", [this](Request request) -> rt::Awaitable<Response> {
      const bool second = request.target.find("cursor=next%3Apage") != std::string::npos;
      co_return Response::json(200, second ? R"({"rows":[)" + row + "]}"
                                           : R"({"rows":[{"hostname":"other.example","port":1,"enabled":true}],)"
                                             R"("nextCursor":"next:page"})");
    });
    router.route(path, "PUT", [this](Request request) -> rt::Awaitable<Response> {
      if (request.body.find("missing.example") != std::string::npos) co_return Response::json(404, "{}");
      // The store keeps a password sent again as "stored", and says so by its key.
      if (const auto unchanged = admin_http::unchanged_secrets(request)) {
        for (const std::string key : {"password", "remotePassword"}) {
          if (request.body.find("\"" + key + R"(":"stored")") != std::string::npos) unchanged->keys.push_back(key);
        }
      }
      row = request.body;
      co_return Response::json(200, R"({"restartRequired":false})");
    });
    router.route(path + "/connect", "POST", [](Request) -> rt::Awaitable<Response> { co_return Response::empty(204); });
    router.layer(operator_activity_layer(log));
    service = std::move(router).into_service();
  }

  std::string row = R"({"hostname":"peer.example","port":8888,"enabled":false,"comment":"","state":"lost"})";
};

TEST_F(RowActivityLayer, AChangeOfTheSwitchAloneIsAnEnableOrADisableAndAnyOtherIsAChangeWithWhatChanged) {
  using admin_session_auth::OperatorActivity;
  const std::string path = "/api/v1/admin/linked-servers";
  struct Case {
    std::string body;
    OperatorActivity kind;
    std::vector<SettingChangeNote> changes;
  };
  const std::vector<Case> cases{
      {R"({"hostname":"Peer.Example","port":8888,"enabled":true,"comment":"","state":"up"})",
       OperatorActivity::LinkedServerEnabled, {}},
      {R"({"hostname":"peer.example","port":8888,"enabled":true,"comment":"north","state":"up"})",
       OperatorActivity::LinkedServerChanged, {{"comment", R"("")", R"("north")"}}},
      {R"({"hostname":"peer.example","port":8888,"enabled":true,"comment":"north","password":"s"})",
       OperatorActivity::LinkedServerChanged, {{"password", R"("[REDACTED]")", R"("[REDACTED]")"}}},
      {R"({"hostname":"peer.example","port":8888,"enabled":true,"comment":"north","password":"stored",)"
       R"("remotePassword":"stored"})",
       OperatorActivity::LinkedServerChanged, {}},
      {R"({"hostname":"peer.example","port":8888,"enabled":true,"comment":"north","password":"stored",)"
       R"("remotePassword":"new"})",
       OperatorActivity::LinkedServerChanged, {{"remotePassword", R"("[REDACTED]")", R"("[REDACTED]")"}}},
      {R"({"hostname":"peer.example","port":8888,"enabled":false,"comment":"north"})",
       OperatorActivity::LinkedServerDisabled, {}},
      {R"({"hostname":"peer.example","port":8888,"enabled":false,"comment":"north"})",
       OperatorActivity::LinkedServerChanged, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body);
    log->notes.clear();
    EXPECT_EQ(send("PUT", path, test.body).status, 200);
    ASSERT_EQ(log->notes.size(), 1u);
    EXPECT_EQ(log->notes[0].kind, test.kind);
    EXPECT_EQ(log->notes[0].actor, "op");
    EXPECT_EQ(log->notes[0].target, "peer.example:8888");
    EXPECT_EQ(log->notes[0].changes, test.changes);
  }
  // A row pointed at another server name and port is told by the name it had, with the new ones
  // first among its changes.
  log->notes.clear();
  EXPECT_EQ(send("PUT", path,
                 R"({"hostname":"peer.example","port":8888,"newHostname":" Peer2.Example ","newPort":8899,)"
                 R"("enabled":false,"comment":"north"})")
                .status,
            200);
  ASSERT_EQ(log->notes.size(), 1u);
  EXPECT_EQ(log->notes[0].kind, OperatorActivity::LinkedServerChanged);
  EXPECT_EQ(log->notes[0].target, "peer.example:8888");
  EXPECT_EQ(log->notes[0].changes,
            (std::vector<SettingChangeNote>{{"hostname", R"("peer.example")", R"("peer2.example")"},
                                            {"port", "8888", "8899"}}));
  log->notes.clear();
  EXPECT_EQ(send("PUT", path, R"({"hostname":"missing.example","port":1,"enabled":true})").status, 404);
  EXPECT_TRUE(log->notes.empty());
  // Connecting the switched-off row turns it on, which is told first; an enabled row's connect is
  // told alone.
  const std::vector<std::pair<std::string, std::vector<OperatorActivity>>> connects{
      {R"({"hostname":"peer.example","port":8888,"enabled":false})",
       {OperatorActivity::LinkedServerEnabled, OperatorActivity::LinkedServerConnectAsked}},
      {R"({"hostname":"peer.example","port":8888,"enabled":true})", {OperatorActivity::LinkedServerConnectAsked}},
  };
  for (const auto& [stored, kinds] : connects) {
    row = stored;
    log->notes.clear();
    EXPECT_EQ(send("POST", path + "/connect", R"({"hostname":"peer.example","port":8888})").status, 204);
    std::vector<OperatorActivity> told;
    for (const auto& note : log->notes) told.push_back(note.kind);
    EXPECT_EQ(told, kinds) << stored;
  }
}

}  // namespace
}  // namespace korvane::admin_operator_activity
