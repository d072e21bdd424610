// The catalogue: what each kind records (message key, level, actor, fields), the bounds on
// remote texts, redaction on the way, and the audit and user-mode recording calls.

#include "state/observability/operation_log/operation_events.hpp"

#include <gtest/gtest.h>

#include "base/json/value_tree.hpp"
#include "log_test_support.hpp"

namespace korvane::operation_log {
namespace {

std::string text(const boost::json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : "<not text>";
}

class RecordingTest : public ::testing::Test {
 protected:
  // Records the event and gives back its line.
  boost::json::object recorded(OperationEventKind event) {
    EXPECT_EQ(record_operation_event(*log_, std::move(event)), kRecorded);
    auto line = file_.second.try_recv();
    EXPECT_TRUE(line.has_value());
    if (!line) return {};
    auto parsed = json::parse_to_value(*line->line);
    EXPECT_TRUE(parsed.has_value() && parsed->is_object());
    return parsed ? parsed->as_object() : boost::json::object{};
  }
  // The next line from its level on (after its id and time), or "<no line>".
  std::string next_line_after_time() {
    auto line = file_.second.try_recv();
    if (!line) return "<no line>";
    const std::string& text = *line->line;
    const auto level = text.find(R"("level":)");
    return level == std::string::npos ? text : text.substr(level);
  }
  static std::string fields_of(const boost::json::object& line) {
    return json::write_sorted(line.at("fields")).value_or("");
  }
  std::optional<boost::json::object> nothing_recorded() {
    auto line = file_.second.try_recv();
    if (!line) return std::nullopt;
    return json::parse_to_value(*line->line)->as_object();
  }

  std::pair<rt::mpsc::Sender<OperationLogLine>, rt::mpsc::Receiver<OperationLogLine>> file_ =
      rt::mpsc::bounded<OperationLogLine>(16);
  OperationLog log_ = std::make_shared<OperationLogState>(4, 8, file_.first, nullptr, std::nullopt);
};

TEST_F(RecordingTest, EachKindRecordsItsKeyLevelActorAndFields) {
  const std::string long_name(300, 'n');
  struct Case {
    OperationEventKind event;
    std::string key, level, category, actor, fields;
  };
  const std::vector<Case> cases = {
      {LoginAccepted{"alice", "nap 1.0", "10.0.0.1"}, "login.accepted", "info", "login", "alice",
       R"({"client":"nap 1.0","ip":"10.0.0.1","username":"alice"})"},
      {LoginRejected{long_name, "c", "::1", LoginRejectReason::Banned}, "login.rejected", "warning", "login",
       std::string(256, 'n'), R"({"client":"c","ip":"::1","reason":"banned","username":")" + std::string(256, 'n') + "\"}"},
      {SearchCompleted{"bob", "c", "mp3 jazz", 0, SearchOrigin::Local}, "search.completed", "info", "search", "bob",
       R"({"client":"c","origin":"local","queryLabel":"mp3 jazz","resultCount":0,"username":"bob"})"},
      // The search text is the client's: bounded like its client name, however long its frame.
      {SearchCompleted{"bob", "c", long_name, 2, SearchOrigin::Local}, "search.completed", "info", "search", "bob",
       R"({"client":"c","origin":"local","queryLabel":")" + std::string(256, 'n') +
           R"(","resultCount":2,"username":"bob"})"},
      {AuditRecorded{"root", "main.sqlite", std::nullopt, AuditOutcomeCode::Rejected, 1}, "audit.recorded", "warning",
       "audit", "root",
       R"({"action":"database.backup.manual","actor":"root","outcome":"rejected","target":"main.sqlite"})"},
      {AuditRecorded{"root", "t", true, AuditOutcomeCode::Failure, 0}, "audit.recorded", "error", "audit", "root",
       R"({"action":"admin.access.update","actor":"root","outcome":"failure","state":"on","target":"t"})"},
      {AdminAction{"op", "kill bob", std::nullopt, std::nullopt}, "admin.action", "info", "admin", "op",
       R"({"mode":null,"notice":"kill bob","username":"op"})"},
      {DatabaseCheckpointIncomplete{-1, 3}, "system.database_checkpoint_incomplete", "warning", "system", "",
       R"({"checkpointedFrames":3,"logFrames":-1})"},
      {Local2GlobalLogin{"u", true, "192.168.1.2", std::nullopt}, "local2global.unknown_external_address", "warning",
       "local2global", "u", R"({"from":"192.168.1.2","username":"u"})"},
      {ExternalAddressUpnp{"203.0.113.9"}, "local2global.external_address_upnp", "warning", "local2global", "",
       R"({"address":"203.0.113.9"})"},
      {RegistrationsRestored{3, 2, {"ghost", "shade"}}, "system.link_cleared_registrations_restored", "warning",
       "system", "", R"({"restoredCount":3,"undecidedCount":2,"undecidedNames":["ghost","shade"]})"},
      {RegistrationsRestored{1, 0, {}}, "system.link_cleared_registrations_restored", "warning", "system", "",
       R"({"restoredCount":1,"undecidedCount":0,"undecidedNames":[]})"},
      {UnreportedImportApplied{"main-pre-import-1.sqlite"}, "system.unreported_import_applied", "warning", "system",
       "", R"({"backupFile":"main-pre-import-1.sqlite"})"},
      {DatabaseCheckpointFailed{"password=hunter2 busy"}, "system.database_checkpoint_failed", "error", "system", "",
       R"({"error":"password=[REDACTED] busy"})"},
      // A text under a secret's name never reaches the log; a flag about a secret does.
      {OperatorActivity{"op", OperatorActivityKind::SettingsSaved, "login", "",
                        {{"allowUnregistered", "true", "false"},
                         {"commonPassword", R"("old one")", R"("new one")"},
                         {"passwordConfigured", "false", "true"}}},
       "admin.settings_saved", "info", "admin", "op",
       R"({"changes":[{"key":"allowUnregistered","new":false,"old":true},)"
       R"({"key":"commonPassword","new":"[REDACTED]","old":"[REDACTED]"},)"
       R"({"key":"passwordConfigured","new":true,"old":false}],"target":"login"})"},
      {OperatorActivity{"mallory", OperatorActivityKind::SignInRefused, "", "10.0.0.9", {}}, "admin.sign_in_refused",
       "warning", "admin", "mallory", R"({"ip":"10.0.0.9"})"},
      {OperatorActivity{"op", OperatorActivityKind::ChannelDeleted, "#music", "", {}}, "admin.channel_deleted", "info",
       "admin", "op", R"({"target":"#music"})"},
      // A row's change tells what it changed, a new secret as redacted; its switch alone, nothing.
      {OperatorActivity{"op", OperatorActivityKind::LinkedServerChanged, "peer.example:8888", "",
                        {{"comment", R"("")", R"("north")"}, {"password", R"("[REDACTED]")", R"("[REDACTED]")"}}},
       "admin.linked_server_changed", "info", "admin", "op",
       R"({"changes":[{"key":"comment","new":"north","old":""},)"
       R"({"key":"password","new":"[REDACTED]","old":"[REDACTED]"}],"target":"peer.example:8888"})"},
      {OperatorActivity{"op", OperatorActivityKind::GuildPeerDisabled, "guild.example", "", {}},
       "admin.guild_peer_disabled", "info", "admin", "op", R"({"target":"guild.example"})"},
      {OperatorActivity{"op", OperatorActivityKind::GuildPeerConnectAsked, "guild.example", "", {}},
       "admin.guild_peer_connect_asked", "info", "admin", "op", R"({"target":"guild.example"})"},
      // A link's events under the link category, by no user unless one asked for it.
      {LinkEvent{LinkEventGroup::CannotLink, "", "Cannot link to peer.example - Connection refused.",
                 R"({"kind":"linkConnectFailed"})"},
       "link.cannot_link", "warning", "link", "",
       R"({"display":{"kind":"linkConnectFailed"},"notice":"Cannot link to peer.example - Connection refused."})"},
      {LinkEvent{LinkEventGroup::Ended, "alice", "Disconnected from peer.example.", std::nullopt}, "link.ended", "info",
       "link", "alice", R"({"notice":"Disconnected from peer.example."})"},
      {LinkEvent{LinkEventGroup::Linked, "", "Linked to peer.example.", std::nullopt}, "link.linked", "info", "link", "",
       R"({"notice":"Linked to peer.example."})"},
  };
  for (const Case& c : cases) {
    auto line = recorded(c.event);
    EXPECT_EQ(text(line.at("messageKey")), c.key);
    EXPECT_EQ(text(line.at("level")), c.level);
    EXPECT_EQ(text(line.at("category")), c.category);
    EXPECT_EQ(text(line.at("actor")), c.actor) << c.key;
    EXPECT_EQ(fields_of(line), c.fields) << c.key;
    EXPECT_TRUE(line.at("requestId").is_null());
  }
}

TEST_F(RecordingTest, TheAuditActorIsWholeWhileItsFieldIsBounded) {
  const std::string actor(300, 'a');
  record_audit_action(*log_, actor, 5, "server", AuditOutcomeCode::Success, false);
  auto line = nothing_recorded();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->at("actor").as_string().size(), 300u);
  EXPECT_EQ(line->at("fields").at("actor").as_string().size(), 256u);
  EXPECT_EQ(text(line->at("fields").at("state")), "off");
}

TEST_F(RecordingTest, AUserModeNoticeNeedsOneKnownCategory) {
  record_user_mode_notice(*log_, "op", 0x200, "bob was killed",
                          std::string(R"({"kind":"kill","sourceKind":"actor","sourceName":"op","target":"bob",)"
                                      R"("details":[{"field":"reason","value":"token=abc"}]})"));
  auto line = nothing_recorded();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(fields_of(*line),
            R"({"display":{"details":[{"field":"reason","value":"token=[REDACTED]"}],"kind":"kill",)"
            R"("sourceKind":"actor","sourceName":"op","target":"bob"},"mode":"KILL","notice":"bob was killed",)"
            R"("username":"op"})");

  ::testing::internal::CaptureStderr();
  record_user_mode_notice(*log_, "op", 0x600, "two bits", std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_OPERATION_LOG_DEGRADED event=admin.action reason=unknown-user-mode\n");
  EXPECT_FALSE(nothing_recorded().has_value());
}

TEST_F(RecordingTest, APoisonedLogReturnsZeroAndTheCallerPrintsItsLine) {
  try {
    (void)log_->locked.with([](OperationLogState::Locked&) { throw std::runtime_error("holder failed"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(record_operation_event(*log_, LoginAccepted{"a", "b", "c"}), 0);
  ::testing::internal::CaptureStderr();
  record_audit_action(*log_, "root", 1, "main.sqlite", AuditOutcomeCode::Success, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "KORVANE_OPERATION_LOG_DEGRADED event=audit.recorded action=database.backup.manual\n");
}

TEST_F(RecordingTest, InvalidUtf8FromAPeerStillGivesAValidLine) {
  auto line = recorded(LoginRejected{"bad\xFFname", "c", "1.2.3.4", LoginRejectReason::Other});
  EXPECT_EQ(text(line.at("fields").at("username")), "bad\xEF\xBF\xBDname");
}

// A completed search is written without the generic renderer: its line must be the one the
// renderer, the redaction and the serialiser make, byte for byte after the id and the time.
TEST_F(RecordingTest, ACompletedSearchIsWrittenAsTheGenericRecordWouldBe) {
  const std::vector<SearchCompleted> cases{
      {"bob", "nap 1.0", "FILENAME CONTAINS \"jazz\"", 0, SearchOrigin::Local},
      {"b\xFFob", std::string(300, 'c') + "\xE3\x81\x82", "q\"\\\n\x01\xC3", 7, SearchOrigin::Linked},
      {"carol", "c", "FILENAME CONTAINS \"password=abc\" token: xyz", 18446744073709551615u, SearchOrigin::Guild},
      {"dave", "c", std::string(255, 'q') + "\xE3\x81\x82", 3, SearchOrigin::Local},
      {"", "", "", 1, SearchOrigin::Local},
  };
  for (const auto& completion : cases) {
    ASSERT_EQ(record_operation_event(*log_, completion), kRecorded);
    const std::string generic = next_line_after_time();
    record_query_completed(*log_, completion);
    EXPECT_EQ(next_line_after_time(), generic) << completion.query_label;
  }
}

// Logins and logouts are written the same way, straight from the record.
TEST_F(RecordingTest, ALoginAndALogoutAreWrittenAsTheGenericRecordWouldBe) {
  struct Case {
    std::string username, client, ip;
  };
  const std::vector<Case> cases{
      {"bob", "nap 1.0", "127.0.0.1"},
      {"b\xFFob", std::string(300, 'c') + "\xE3\x81\x82", "q\"\\\n\x01\xC3"},
      {"carol", "client password=abc token: xyz", "2001:db8::1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(record_operation_event(*log_, LoginAccepted{c.username, c.client, c.ip}), kRecorded);
    const std::string generic_login = next_line_after_time();
    ASSERT_EQ(record_session_event(*log_, LoginAccepted{c.username, c.client, c.ip}), kRecorded);
    EXPECT_EQ(next_line_after_time(), generic_login) << c.client;
    ASSERT_EQ(record_operation_event(*log_, LogoutCompleted{c.username, c.client, c.ip}), kRecorded);
    const std::string generic_logout = next_line_after_time();
    ASSERT_EQ(record_session_event(*log_, LogoutCompleted{c.username, c.client, c.ip}), kRecorded);
    EXPECT_EQ(next_line_after_time(), generic_logout) << c.client;
  }
}

}  // namespace
}  // namespace korvane::operation_log
