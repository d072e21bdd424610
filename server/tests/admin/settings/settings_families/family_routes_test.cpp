// The settings families over a real main database, with and without the revision layer in
// front: the order of checks (body, If-Match, setter, save), what each refusal answers, that no
// refusal stores anything, that another family's save leaves a family revision valid, and the
// families that read the running service's handles.

#include "admin/settings/settings_families/family_routes.hpp"

#include <gtest/gtest.h>

#include "family_routes_fixture.hpp"

namespace korvane::admin_settings_families {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

constexpr std::string_view kLoginBody =
    R"({"allowUnregistered":false,"allowTwoByteUsername":true,"multiLoginEnabled":true,)"
    R"("unregisteredLevel":"leech","commonPasswordEnabled":false,"commonPassword":""})";

std::string login_body(bool enabled, std::string password, std::string level = "user") {
  return R"({"allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,"unregisteredLevel":")" +
         level + R"(","commonPasswordEnabled":)" + (enabled ? "true" : "false") + R"(,"commonPassword":")" + password +
         "\"}";
}

using fixture::FamilyRoutesTest;

TEST_F(FamilyRoutesTest, RepliesCarryTheRecordRevisionFirst) {
  const std::string revision = record_revision();
  const AdminResponse login = call(handlers, "GET", kRouteLogin);
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, R"({"revision":)" + revision +
                            R"(,"allowUnregistered":false,"allowTwoByteUsername":false,"multiLoginEnabled":false,)"
                            R"("unregisteredLevel":"user","commonPasswordEnabled":false,"commonPasswordSet":false})");
  const AdminResponse ban = call(handlers, "GET", kRouteBan);
  EXPECT_EQ(ban.body, R"({"revision":)" + revision + R"(,"defaultBanTimeoutSecs":2678400})");
  // Through the layer: keys sorted, the family revision in place of the record revision.
  const AdminResponse tracked = call(layered, "GET", kRouteLogin);
  EXPECT_EQ(tracked.body.substr(0, 60), R"({"allowTwoByteUsername":false,"allowUnregistered":false,"com)");
  EXPECT_NE(tracked.body.find(R"("unregisteredLevel":"user"})"), std::string::npos) << tracked.body;
  EXPECT_EQ(call(handlers, "GET", kRouteBan, {}, std::nullopt, false).status, 401);
}

TEST_F(FamilyRoutesTest, RefusalsAnswerInTheFrameOrderAndStoreNothing) {
  const std::string revision = record_revision();
  struct Case {
    std::string name;
    std::string_view target;
    std::string body;
    std::optional<std::string> if_match;
    int status;
    std::string reply;  // checked when not empty
  };
  const std::vector<Case> cases = {
      {"a missing key before If-Match", kRouteBan, "{}", std::nullopt, 422,
       "Failed to deserialize the JSON body into the target type: missing field `defaultBanTimeoutSecs` at line 1 "
       "column 2"},
      {"an unknown key", kRouteBan, R"({"defaultBanTimeoutSecs":60,"x":1})", revision, 422, ""},
      {"a capitalised level", kRouteLogin, login_body(false, "", "Leech"), std::nullopt, 422, ""},
      {"a null password", kRouteLogin,
       R"({"allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,"unregisteredLevel":"user","commonPasswordEnabled":false,"commonPassword":null})",
       revision, 422, ""},
      {"trailing data", kRouteBan, R"({"defaultBanTimeoutSecs":60} 1)", revision, 400, ""},
      {"no If-Match, value out of range", kRouteBan, R"({"defaultBanTimeoutSecs":59})", std::nullopt, 428,
       R"({"error":"if_match_required"})"},
      {"a weak tag", kRouteBan, R"({"defaultBanTimeoutSecs":60})", "W/\"" + revision + "\"", 428,
       R"({"error":"if_match_required"})"},
      {"59 s", kRouteBan, R"({"defaultBanTimeoutSecs":59})", revision, 400, R"({"error":"invalid_ban_settings"})"},
      {"2^31 s", kRouteBan, R"({"defaultBanTimeoutSecs":2147483648})", revision, 400,
       R"({"error":"invalid_ban_settings"})"},
      {"a stale revision", kRouteBan, R"({"defaultBanTimeoutSecs":60})", std::to_string(stored().revision - 1), 412,
       R"({"error":"revision_conflict"})"},
      {"enabled without any password", kRouteLogin, login_body(true, ""), revision, 400,
       R"({"error":"invalid_login_settings"})"},
      {"a 1025-byte password", kRouteLogin, login_body(true, std::string(1025, 'p')), revision, 400,
       R"({"error":"invalid_login_settings"})"},
      {"a tab in the password", kRouteLogin, login_body(true, "a\\tb"), revision, 400,
       R"({"error":"invalid_login_settings"})"},
  };
  const auto before = stored();
  for (const auto& c : cases) {
    const AdminResponse reply = call(handlers, "PUT", c.target, c.body, c.if_match);
    EXPECT_EQ(reply.status, c.status) << c.name;
    if (!c.reply.empty()) {
      EXPECT_EQ(reply.body, c.reply) << c.name;
    }
  }
  const auto after = stored();
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(call(handlers, "PUT", kRouteBan, R"({"defaultBanTimeoutSecs":60})", revision, false).status, 401);
}

TEST_F(FamilyRoutesTest, SavesAndTheCommonPasswordSwitchesBackOn) {
  struct Step {
    std::string_view target;
    std::string body;
    std::string expected;  // the reply after its revision
  };
  const std::vector<Step> steps = {
      {kRouteBan, R"({"defaultBanTimeoutSecs":60})", R"("defaultBanTimeoutSecs":60})"},
      {kRouteBan, R"({"defaultBanTimeoutSecs":2147483647})", R"("defaultBanTimeoutSecs":2147483647})"},
      {kRouteLogin, login_body(false, std::string(1024, 'p')),
       R"("allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,"unregisteredLevel":"user","commonPasswordEnabled":false,"commonPasswordSet":true})"},
      {kRouteLogin, login_body(true, ""),
       R"("allowUnregistered":true,"allowTwoByteUsername":false,"multiLoginEnabled":false,"unregisteredLevel":"user","commonPasswordEnabled":true,"commonPasswordSet":true})"},
      {kRouteLogin, std::string(kLoginBody),
       R"("allowUnregistered":false,"allowTwoByteUsername":true,"multiLoginEnabled":true,"unregisteredLevel":"leech","commonPasswordEnabled":false,"commonPasswordSet":true})"},
  };
  for (const auto& step : steps) {
    const std::string revision = record_revision();
    const AdminResponse reply = call(handlers, "PUT", step.target, step.body, "\"" + revision + "\"");
    ASSERT_EQ(reply.status, 200) << step.body << reply.body;
    const std::string next = std::to_string(std::stoll(revision) + 1);
    EXPECT_EQ(reply.body, R"({"revision":)" + next + "," + step.expected);
    // A GET right after answers the same document.
    EXPECT_EQ(call(handlers, "GET", step.target).body, reply.body);
  }
  const auto saved = stored().settings;
  EXPECT_TRUE(saved.multi_login_enabled);
  EXPECT_TRUE(saved.allow_two_byte_username);
  EXPECT_EQ(saved.default_ban_timeout_secs, 2147483647u);
  EXPECT_FALSE(saved.common_password);
}

std::string search_body(std::uint32_t owner_cap, bool owner_on, std::uint32_t rate, bool rate_on,
                        std::uint32_t remote_max = 10000, bool remote_on = true) {
  return R"({"searchDefaultResults":4294967295,"searchPerOwnerResultCapEnabled":)" +
         std::string(owner_on ? "true" : "false") + R"(,"searchPerOwnerResultCap":)" + std::to_string(owner_cap) +
         R"(,"remoteSearchEnabled":)" + (remote_on ? "true" : "false") + R"(,"remoteSearchMaxResults":)" +
         std::to_string(remote_max) + R"(,"combinedQueryRateLimitEnabled":)" + (rate_on ? "true" : "false") +
         R"(,"combinedQueryRateLimit":)" + std::to_string(rate) +
         R"(,"browseMaxResultsEnabled":true,"browseMaxResults":5,"remoteBrowseMaxResultsEnabled":false,)"
         R"("remoteBrowseMaxResults":0})";
}

TEST_F(FamilyRoutesTest, NewRecordsReadBackWithTheirDefaults) {
  const std::string r = R"({"revision":)" + record_revision() + ",";
  const struct {
    std::string_view target;
    std::string body;
  } cases[] = {
      {kRouteSearch,
       r + R"("searchDefaultResults":10000,"searchPerOwnerResultCapEnabled":true,"searchPerOwnerResultCap":1000,)"
           R"("remoteSearchEnabled":true,"remoteSearchMaxResults":10000,"combinedQueryRateLimitEnabled":true,)"
           R"("combinedQueryRateLimit":6,"browseMaxResultsEnabled":false,"browseMaxResults":10000,)"
           R"("remoteBrowseMaxResultsEnabled":false,"remoteBrowseMaxResults":10000})"},
      {kRouteShareLimits, r + R"("perUserCap":null,"serverTotalCap":null,"shareSearchPaused":false})"},
      {kRouteMinimumShare, r + R"("banMinFiles":null,"banMinBytes":null,"leechMinFiles":null,"leechMinBytes":null,)"
                               R"("graceSecs":180,"banCombination":"or","leechCombination":"or"})"},
      {kRoutePrivateMessage, r + R"("byteLimit":8192})"},
      {kRouteMsgServ, r + R"("enabled":true})"},
      {kRouteClientBlocklist, r + R"("rules":[]})"},
      {kRouteUserIdBlacklist, r + R"("enabled":true,"fragments":["ab","c"]})"},
      {kRoutePasswordRules, r + R"("minimumLengthEnabled":true,"minimumLength":5,"deniedPasswords":[]})"},
      {kRouteListener, r + R"("endpoints":[{"address":"0.0.0.0","port":8888}],"maxSessions":1000,)"
                           R"("loginTimeoutSeconds":60,"maxConnectionsPerIp":3,"maxNewLoginsPerMinute":0,)"
                           R"("reconnectCooldownEnabled":true,"listenIpv6":true})"},
      {kRouteTransferRequest, r + R"("enabled":false,"windowMinutes":3,"requestCount":60,"blockDuration":1,)"
                                  R"("blockUnit":"hours","method":"block","banMinutes":60})"},
  };
  for (const auto& c : cases) {
    const AdminResponse reply = call(handlers, "GET", c.target);
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  EXPECT_EQ(call(handlers, "GET", kRouteMinimumShare, {}, std::nullopt, false).status, 401);
  EXPECT_EQ(call(handlers, "GET", kRouteMsgServ, {}, std::nullopt, false).status, 401);
  EXPECT_EQ(call(handlers, "GET", kRouteUserIdBlacklist, {}, std::nullopt, false).status, 401);
  // Without the live list's handle the read cannot be answered.
  EXPECT_EQ(call(layered, "GET", kRoutePasswordRules).status, 500);
  EXPECT_EQ(call(handlers, "GET", kRouteSearch, {}, std::nullopt, false).status, 200);
  // The console family's PUT is mounted with the console session, not here.
  EXPECT_EQ(call(handlers, "PUT", kRouteConsole, "{}", record_revision()).status, 405);
  // The listener PUT without the running listeners' handle saves nothing.
  const std::string revision = record_revision();
  const AdminResponse unbound = call(
      handlers, "PUT", kRouteListener,
      R"({"endpoints":[{"address":"127.0.0.1","port":9000}],"maxSessions":10,"loginTimeoutSeconds":5,)"
      R"("maxConnectionsPerIp":1,"maxNewLoginsPerMinute":0,"reconnectCooldownEnabled":false})",
      "\"" + revision + "\"");
  EXPECT_EQ(unbound.status, 500);
  EXPECT_EQ(record_revision(), revision);
  const AdminResponse console = call(handlers, "GET", kRouteConsole);
  EXPECT_EQ(console.status, 200);
  EXPECT_NE(console.body.find(R"(,"consoleSpeed":0})"), std::string::npos) << console.body;
}

TEST_F(FamilyRoutesTest, LimitFamiliesCheckTheirValues) {
  struct Case {
    std::string_view target;
    std::string body;
    int status;
    std::string reply;  // after the revision, for 200; the whole body otherwise (when not empty)
  };
  const std::vector<Case> cases = {
      {kRouteSearch, search_body(1000, true, 20, true), 200,
       R"("searchDefaultResults":4294967295,"searchPerOwnerResultCapEnabled":true,"searchPerOwnerResultCap":1000,)"
       R"("remoteSearchEnabled":true,"remoteSearchMaxResults":10000,"combinedQueryRateLimitEnabled":true,)"
       R"("combinedQueryRateLimit":20,"browseMaxResultsEnabled":true,"browseMaxResults":5,)"
       R"("remoteBrowseMaxResultsEnabled":false,"remoteBrowseMaxResults":10000})"},
      // Switched-off limits show their display values whatever was sent.
      {kRouteSearch, search_body(0, false, 0, false), 200,
       R"("searchDefaultResults":4294967295,"searchPerOwnerResultCapEnabled":false,"searchPerOwnerResultCap":1000,)"
       R"("remoteSearchEnabled":true,"remoteSearchMaxResults":10000,"combinedQueryRateLimitEnabled":false,)"
       R"("combinedQueryRateLimit":6,"browseMaxResultsEnabled":true,"browseMaxResults":5,)"
       R"("remoteBrowseMaxResultsEnabled":false,"remoteBrowseMaxResults":10000})"},
      {kRouteSearch, search_body(1000, true, 21, true), 400, R"({"error":"invalid_search_settings"})"},
      {kRouteSearch, search_body(1000, true, 0, true), 400, R"({"error":"invalid_search_settings"})"},
      {kRouteSearch, search_body(0, true, 6, true), 400, R"({"error":"invalid_search_settings"})"},
      {kRouteSearch, search_body(1000, true, 6, true, 0, false), 400, R"({"error":"invalid_search_settings"})"},
      {kRouteShareLimits, R"({"perUserCap":5,"serverTotalCap":2,"shareSearchPaused":true})", 200,
       R"("perUserCap":5,"serverTotalCap":2,"shareSearchPaused":true})"},
      {kRouteShareLimits, "{}", 200, R"("perUserCap":null,"serverTotalCap":null,"shareSearchPaused":false})"},
      {kRouteShareLimits, R"({"perUserCap":0,"serverTotalCap":7})", 400, R"({"error":"invalid_share_limit_settings"})"},
      {kRouteShareLimits, R"({"perUserCap":1,"other":7})", 422, ""},
      {kRouteMinimumShare, R"({"banMinFiles":0,"graceSecs":1,"banCombination":"and","leechCombination":"or"})", 200,
       R"("banMinFiles":0,"banMinBytes":null,"leechMinFiles":null,"leechMinBytes":null,"graceSecs":1,)"
       R"("banCombination":"and","leechCombination":"or"})"},
      {kRouteMinimumShare, R"({"graceSecs":0,"banCombination":"or","leechCombination":"or"})", 422,
       R"({"error":"invalid_minimum_share_grace"})"},
      {kRouteMinimumShare, R"({"graceSecs":5,"banCombination":"AND","leechCombination":"or"})", 422, ""},
      {kRoutePrivateMessage, R"({"byteLimit":65535})", 200, R"("byteLimit":65535})"},
      {kRoutePrivateMessage, R"({"byteLimit":1})", 200, R"("byteLimit":1})"},
      {kRoutePrivateMessage, R"({"byteLimit":0})", 400, R"({"error":"invalid_private_message_settings"})"},
      {kRoutePrivateMessage, R"({"byteLimit":65536})", 422, ""},
      {kRouteMsgServ, R"({"enabled":false})", 200, R"("enabled":false})"},
      // A pattern of one space and two identical rules are kept as sent, in order.
      {kRouteClientBlocklist,
       R"({"rules":[{"enabled":true,"pattern":" ","matchMode":"prefix","rejectionMessage":"","comment":"c"},)"
       R"({"enabled":false,"pattern":"x","matchMode":"contains","rejectionMessage":"no","comment":""},)"
       R"({"enabled":false,"pattern":"x","matchMode":"contains","rejectionMessage":"no","comment":""}]})",
       200,
       R"("rules":[{"enabled":true,"pattern":" ","matchMode":"prefix","rejectionMessage":"","comment":"c"},)"
       R"({"enabled":false,"pattern":"x","matchMode":"contains","rejectionMessage":"no","comment":""},)"
       R"({"enabled":false,"pattern":"x","matchMode":"contains","rejectionMessage":"no","comment":""}]})"},
      {kRouteClientBlocklist,
       R"({"rules":[{"enabled":true,"pattern":"a","matchMode":"exact","rejectionMessage":"","comment":""},)"
       R"({"enabled":false,"pattern":"","matchMode":"exact","rejectionMessage":"","comment":""}]})",
       400, R"({"error":"invalid_client_blocklist_settings"})"},
      {kRouteClientBlocklist,
       R"({"rules":[{"enabled":true,"pattern":"a","matchMode":"Exact","rejectionMessage":"","comment":""}]})", 422,
       "Failed to deserialize the JSON body into the target type: rules[0].matchMode: unknown variant `Exact`, "
       "expected one of `exact`, `prefix`, `contains` at line 1 column 59"},
      {kRouteClientBlocklist, R"({"rules":[{"enabled":true,"pattern":"a","matchMode":"exact","rejectionMessage":""}]})",
       422, ""},
      {kRouteClientBlocklist, R"({"rules":[]})", 200, R"("rules":[]})"},
  };
  for (const auto& c : cases) {
    const auto before = stored();
    const std::string revision = std::to_string(before.revision);
    const AdminResponse reply = call(handlers, "PUT", c.target, c.body, revision);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"revision":)" + std::to_string(before.revision + 1) + "," + c.reply) << c.body;
      EXPECT_EQ(call(handlers, "GET", c.target).body, reply.body);
    } else {
      if (!c.reply.empty()) {
        EXPECT_EQ(reply.body, c.reply) << c.body;
      }
      EXPECT_EQ(stored().revision, before.revision) << c.body;
      EXPECT_EQ(stored().settings, before.settings) << c.body;
    }
  }
  // The grace check answers after If-Match: without one, 428.
  EXPECT_EQ(
      call(handlers, "PUT", kRouteMinimumShare, R"({"graceSecs":0,"banCombination":"or","leechCombination":"or"})")
          .body,
      R"({"error":"if_match_required"})");
}

TEST_F(FamilyRoutesTest, AnotherFamilysSaveLeavesTheFamilyRevisionValid) {
  const AdminResponse login = call(layered, "GET", kRouteLogin);
  ASSERT_EQ(login.status, 200);
  const std::string login_revision = revision_in(login);
  ASSERT_FALSE(login_revision.empty()) << login.body;

  const AdminResponse ban = call(layered, "GET", kRouteBan);
  const AdminResponse ban_saved = call(layered, "PUT", kRouteBan, R"({"defaultBanTimeoutSecs":120})", revision_in(ban));
  ASSERT_EQ(ban_saved.status, 200) << ban_saved.body;
  // The login family's document did not change, nor its revision.
  EXPECT_EQ(call(layered, "GET", kRouteLogin).body, login.body);

  const AdminResponse saved = call(layered, "PUT", kRouteLogin, std::string(kLoginBody), login_revision);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(revision_in(saved), login_revision);
  const auto record = stored();
  // The old family revision is stale now and changes nothing.
  const AdminResponse stale = call(layered, "PUT", kRouteLogin, login_body(true, "new"), login_revision);
  EXPECT_EQ(stale.status, 412);
  EXPECT_EQ(stale.body, R"({"error":"revision_conflict"})");
  EXPECT_EQ(stored().revision, record.revision);
  EXPECT_EQ(stored().settings, record.settings);
  // The body is read before If-Match, through the layer too.
  EXPECT_EQ(call(layered, "PUT", kRouteLogin, "{}").status, 422);
  EXPECT_EQ(call(layered, "PUT", kRouteLogin, std::string(kLoginBody)).status, 428);
}

TEST_F(FamilyRoutesTest, RunningFamiliesReadTheRunningService) {
  const std::string revision = record_revision();
  const AdminResponse logging = call(handlers, "GET", kRouteLogging);
  EXPECT_EQ(logging.body, R"({"revision":)" + revision + R"(,"retentionDays":90,"wallopServerBans":true})");
  // The switch is the running one: it shows (and moves the family revision) without a save.
  const std::string family = revision_in(call(layered_running, "GET", kRouteLogging));
  notices.publish_wallop_server_bans(false);
  EXPECT_EQ(call(handlers, "GET", kRouteLogging).body,
            R"({"revision":)" + revision + R"(,"retentionDays":90,"wallopServerBans":false})");
  EXPECT_NE(revision_in(call(layered_running, "GET", kRouteLogging)), family);

  const AdminResponse channel_reply = call(handlers, "GET", kRouteChannel);
  EXPECT_EQ(channel_reply.status, 200);
  EXPECT_TRUE(channel_reply.body.starts_with(R"({"revision":)" + revision + R"(,"showOperators":false,"inviteAlias":)"))
      << channel_reply.body;
  EXPECT_NE(channel_reply.body.find(
                R"(,"policyRevision":1,"userChannelMembershipCap":10,"serverChannelCountCap":100,)"
                R"("channelMessageByteLimit":8192,"channelCreationEnabled":false,"anonymousLeechIdentity":true,)"
                R"("anonymousUserCap":1000,"channelRtfEnabled":false,)"),
            std::string::npos)
      << channel_reply.body;
  EXPECT_NE(channel_reply.body.find(R"("forceEnterRules":[],"chatFloodEnabled":true,)"), std::string::npos);
  EXPECT_TRUE(channel_reply.body.ends_with(R"("chatTimestamp":true,"channelLogEnabled":true,"channelLogRetentionDays":90})"));
  // A policy change alone moves policyRevision and the family revision, not the record revision.
  const std::string channel_family = revision_in(call(layered_running, "GET", kRouteChannel));
  {
    auto writer = database->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(channel::save_channel_runtime_policy(*writer, 1, true, 10, 100, 8192));
  }
  const AdminResponse moved = call(handlers, "GET", kRouteChannel);
  EXPECT_NE(moved.body.find(R"("policyRevision":2,)"), std::string::npos) << moved.body;
  EXPECT_EQ(revision_in(moved), revision);
  EXPECT_NE(revision_in(call(layered_running, "GET", kRouteChannel)), channel_family);

  // The filename block list answers its own revision, untouched by the layer.
  const std::string filename = R"({"revision":1,"rules":["ab"],"enabled":true})";
  EXPECT_EQ(call(handlers, "GET", kRouteFilenameBlocklist).body, filename);
  EXPECT_EQ(call(layered_running, "GET", kRouteFilenameBlocklist).body, filename);
  // Without the running handles: 500; a poisoned list: 503.
  for (const auto target : {kRouteLogging, kRouteChannel, kRouteFilenameBlocklist}) {
    EXPECT_EQ(call(layered, "GET", target).status, 500) << target;
  }
  filenames->poison_for_test();
  EXPECT_EQ(call(handlers, "GET", kRouteFilenameBlocklist).body,
            R"({"error":"filename_blocklist_settings_unavailable"})");
}

TEST_F(FamilyRoutesTest, TheLoggingSaveStoresAndPublishesTheSwitchTogether) {
  const auto section = [this]() -> std::string {
    auto reader = database->reader();
    auto text = db::read_settings_section_json(*reader, "operator_notices");
    return text && *text ? **text : "";
  };
  const auto before = stored();
  const std::string revision = std::to_string(before.revision);
  const struct {
    std::string body;
    std::optional<std::string> if_match;
    int status;
    std::string reply;
  } refused[] = {
      {R"({"retentionDays":0,"wallopServerBans":false})", revision, 400, R"({"error":"invalid_logging_settings"})"},
      {R"({"retentionDays":5,"wallopServerBans":false})", std::to_string(before.revision - 1), 412,
       R"({"error":"revision_conflict"})"},
      {R"({"retentionDays":5,"wallopServerBans":false})", std::nullopt, 428, R"({"error":"if_match_required"})"},
      {R"({"retentionDays":5,"wallopServerBans":0})", std::nullopt, 422, ""},
  };
  for (const auto& r : refused) {
    const AdminResponse reply = call(handlers, "PUT", kRouteLogging, r.body, r.if_match);
    EXPECT_EQ(reply.status, r.status) << r.body;
    if (!r.reply.empty()) {
      EXPECT_EQ(reply.body, r.reply);
    }
  }
  EXPECT_EQ(stored().revision, before.revision);
  EXPECT_TRUE(notices.wallop_server_bans());
  EXPECT_EQ(section(), "");

  const struct {
    std::string body;
    bool running;
    std::string section;
  } saves[] = {
      // Absent, or equal to the running switch: the section is not written.
      {R"({"retentionDays":30})", true, ""},
      {R"({"retentionDays":31,"wallopServerBans":true})", true, ""},
      {R"({"retentionDays":32,"wallopServerBans":false})", false, R"({"wallopServerBans":false})"},
      {R"([33])", false, R"({"wallopServerBans":false})"},
  };
  for (const auto& save : saves) {
    const auto loaded = stored();
    const AdminResponse reply = call(handlers, "PUT", kRouteLogging, save.body, std::to_string(loaded.revision));
    ASSERT_EQ(reply.status, 200) << save.body << reply.body;
    const auto after = stored();
    EXPECT_EQ(after.revision, loaded.revision + 1);
    EXPECT_EQ(reply.body, R"({"revision":)" + std::to_string(after.revision) + R"(,"retentionDays":)" +
                              std::to_string(after.settings.retention_days) +
                              R"(,"wallopServerBans":)" + (save.running ? "true" : "false") + "}");
    EXPECT_EQ(notices.wallop_server_bans(), save.running) << save.body;
    EXPECT_EQ(section(), save.section) << save.body;
  }
  EXPECT_EQ(stored().settings.retention_days, 33u);
}

}  // namespace
}  // namespace korvane::admin_settings_families
