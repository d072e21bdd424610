#include "admin/operations/facenap_import/import_routes.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/facenap_import/scan_reply.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_facenap_import {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;
namespace job_state = backup_restore::import_state;

// Answers every scan with what the test set, and remembers the folders it was asked for.
class FakeFolders final : public ImportFolderAccess {
 public:
  std::expected<FolderScan, ImportErrorObject> scan_folder(const std::filesystem::path& folder) const override {
    std::lock_guard lock(mutex_);
    asked.push_back(folder);
    if (during_scan) during_scan();
    return answer;
  }
  std::expected<PreparedReview, ImportErrorObject> prepare_review(const ScannedFolder&,
                                                                  const ReviewChoice&) const override {
    return std::unexpected(ImportErrorObject{R"({"error":"no-target"})"});
  }
  std::expected<FolderScan, ImportErrorObject> answer = FolderScan{};
  std::function<void()> during_scan;
  mutable std::vector<std::filesystem::path> asked;

 private:
  mutable std::mutex mutex_;
};

FolderScan facenap_folder() {
  FolderScan scan;
  scan.files = {{"bans", "bans", 10},      {"channels", "Channels", 20}, {"chmotd.Lobby", "CHMOTD.Lobby", 3},
                {"config", "config", 40}, {"motd", "motd", 5},          {"users", "USERS", 60}};
  scan.channels = ScannedChannelList{"facenap", {{"Lobby", "Welcome all", 50, 0}, {"\xe5\xba\x83\xe5\xa0\xb4", "", 0, 2}}};
  return scan;
}

constexpr std::string_view kFacenapFolderReply =
    R"({"channels":{"channels":[{"level":0,"memberLimit":50,"name":"Lobby","topic":"Welcome all"},)"
    R"({"level":2,"memberLimit":0,"name":")" "\xe5\xba\x83\xe5\xa0\xb4" R"(","topic":""}],"layout":"facenap"},)"
    R"("channelsError":null,)"
    R"("files":[{"name":"bans","size":10},{"name":"channels","size":20},{"name":"chmotd.Lobby","size":3},)"
    R"({"name":"config","size":40},{"name":"motd","size":5},{"name":"users","size":60}],)"
    R"("folder":"/srv/facenap","leftOut":[],"targets":["settings","users","bans","channels"]})";

class ImportRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    folders_ = std::make_shared<FakeFolders>();
    state_ = std::make_shared<ImportRouteState>(ImportRouteState{std::move(*opened), temp_.dir(), {}, folders_});
    service_ = facenap_import_router(state_).into_service();
  }

  AdminResponse call(std::string method, std::string_view path, std::string body = {},
                     std::optional<std::string> content_type = "application/json", bool admin = true,
                     std::string peer = "127.0.0.1") {
    AdminRequest request;
    request.method = std::move(method);
    request.target = std::string(path);
    request.body = std::move(body);
    if (content_type) request.headers.add("Content-Type", *content_type);
    if (admin) request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    request.peer.peer.ip = *bans::parse_ip_address(peer);
    return rt::block_on(runtime_, service_(std::move(request)));
  }
  AdminResponse scan(std::string body) { return call("POST", kRouteImportScan, std::move(body)); }
  AdminResponse status() { return call("GET", kRouteImportStatus); }
  AdminImportState& import_state() { return *state_->import_state; }

  // A successful scan of /srv/facenap and a stored preview of its users file.
  void scan_and_preview() {
    folders_->answer = facenap_folder();
    ASSERT_EQ(scan(R"({"folder":"/srv/facenap"})").status, 200);
    ImportReview review{"/srv/facenap", {admin::ImportTarget::Users}, std::nullopt, "fingerprint", 0};
    ASSERT_TRUE(import_state().store_preview(review, {{"users", "line\r\n"}}));
  }

  db::testing::TempDatabase temp_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<FakeFolders> folders_;
  std::shared_ptr<ImportRouteState> state_;
  admin_http::AdminService service_;
};

TEST_F(ImportRoutesTest, ANewServerIsIdleWithNothingHeld) {
  const auto answered = status();
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"files":[],"job":{"state":"idle"},"lastResult":null})");
  const auto contents = import_state().contents();
  EXPECT_FALSE(contents.review);
  EXPECT_FALSE(contents.scanned);
  EXPECT_TRUE(contents.file_selection.empty());
  EXPECT_EQ(contents.preview_counter, 0u);
}

TEST_F(ImportRoutesTest, EveryRouteWantsAnAdministrator) {
  const struct {
    const char* method;
    std::string_view path;
  } routes[] = {{"GET", kRouteImportStatus},
                {"POST", kRouteImportScan},
                {"GET", kRouteFolderPicker},
                {"POST", kRouteFolderPicker}};
  for (const auto& route : routes) {
    const auto answered = call(route.method, route.path, R"({"folder":"/srv/facenap"})", "application/json", false);
    EXPECT_EQ(answered.status, 401) << route.method << " " << route.path;
    EXPECT_EQ(answered.body, "") << route.method << " " << route.path;
  }
  EXPECT_TRUE(folders_->asked.empty());
}

TEST_F(ImportRoutesTest, TheStatusShowsTheFilesHeldAndTheJob) {
  ASSERT_NO_FATAL_FAILURE(scan_and_preview());
  ImportReview review{"/srv/facenap", {admin::ImportTarget::Bans}, std::nullopt, "fingerprint", 0};
  ASSERT_EQ(import_state().store_preview(review, {{"users", "12345"}, {"bans", "xy"}, {"chmotd.Lobby", ""}}),
            std::optional<std::uint64_t>(2));
  import_state().job().set_state(job_state::Hashing{3, 7});
  EXPECT_EQ(status().body,
            R"({"files":[{"name":"bans","size":2},{"name":"chmotd.Lobby","size":0},{"name":"users","size":5}],)"
            R"("job":{"state":"hashing","done":3,"total":7},"lastResult":null})");
}

TEST_F(ImportRoutesTest, TheStatusShowsTheNewestImportOfTheAuditLog) {
  const auto& database = state_->database;
  using audit::AuditAction;
  using audit::AuditOutcome;
  ASSERT_TRUE(audit::record_audit_event(database, "root", AuditAction::AdminImportFacenap, "facenap",
                                        AuditOutcome::Failure, R"({"error":"changed"})"));
  ASSERT_TRUE(audit::record_audit_event(database, "root", AuditAction::AdminImportFacenap, "facenap",
                                        AuditOutcome::Applied, R"({ "users" : {"added": 2}, "bans":1 })"));
  // A later event of another action is not an import.
  ASSERT_TRUE(audit::record_audit_event(database, "root", AuditAction::DatabaseBackupManual, "main",
                                        AuditOutcome::Success, "{}"));
  const auto answered = status();
  ASSERT_EQ(answered.status, 200) << answered.body;
  const std::string prefix = R"({"files":[],"job":{"state":"idle"},"lastResult":{"details":{"users":{"added":2},"bans":1},"occurredAt":")";
  ASSERT_TRUE(answered.body.starts_with(prefix)) << answered.body;
  EXPECT_TRUE(answered.body.ends_with(R"(Z","outcome":"applied"}})")) << answered.body;
}

TEST_F(ImportRoutesTest, AnUnreadableDatabaseMakesTheStatusUnavailable) {
  auto broken = std::make_shared<ImportRouteState>(
      ImportRouteState{db::MainDatabase(temp_.dir() / "missing" / "main.sqlite"), temp_.dir(), {}, folders_});
  service_ = facenap_import_router(broken).into_service();
  ::testing::internal::CaptureStderr();
  const auto answered = status();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(answered.status, 503);
  EXPECT_EQ(answered.body, R"({"error":"import-unavailable"})");
  EXPECT_TRUE(err.starts_with("KORVANE_FACENAP_IMPORT_STATUS_DEGRADED error=")) << err;
  EXPECT_GT(err.size(), std::string_view("KORVANE_FACENAP_IMPORT_STATUS_DEGRADED error=\n").size()) << err;
}

TEST_F(ImportRoutesTest, AScanListsTheFilesTargetsAndChannelsOfTheTrimmedFolder) {
  folders_->answer = facenap_folder();
  // Spaces, a tab and an ideographic space around the folder.
  const auto answered = scan("{\"folder\":\" \\t\xe3\x80\x80/srv/facenap \"}");
  ASSERT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.body, kFacenapFolderReply);
  ASSERT_EQ(folders_->asked.size(), 1u);
  EXPECT_EQ(folders_->asked[0], "/srv/facenap");
  const auto scanned = import_state().contents().scanned;
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->folder, "/srv/facenap");
  EXPECT_EQ(scanned->files, facenap_folder().files);
}

TEST_F(ImportRoutesTest, TheChannelsPartOfAScan) {
  const struct {
    const char* name;
    std::optional<std::expected<ScannedChannelList, ImportErrorObject>> channels;
    std::string reply_start;
  } cases[] = {
      {"no channels file", std::nullopt, R"({"channels":null,"channelsError":null,)"},
      {"a file without data lines", ScannedChannelList{},
       R"({"channels":{"channels":[],"layout":null},"channelsError":null,)"},
      {"a file too large", std::unexpected(ImportErrorObject{R"({"error":"file-too-large"})"}),
       R"({"channels":null,"channelsError":{"error":"file-too-large"},)"},
  };
  for (const auto& c : cases) {
    FolderScan answer;
    answer.files = {{"channels", "channels", 1}};
    answer.channels = c.channels;
    answer.left_out = {"users"};  // a link or a FIFO named users, never read
    folders_->answer = answer;
    const auto answered = scan(R"({"folder":"/srv/facenap"})");
    EXPECT_EQ(answered.status, 200) << c.name;
    EXPECT_EQ(answered.body, c.reply_start + R"("files":[{"name":"channels","size":1}],"folder":"/srv/facenap",)"
                                             R"("leftOut":["users"],"targets":["channels"]})")
        << c.name;
  }
}

TEST_F(ImportRoutesTest, OnlyTheFileOfATargetOffersIt) {
  const struct {
    std::vector<std::string> names;
    std::vector<admin::ImportTarget> targets;
  } cases[] = {
      {{}, {}},
      {{"chmotd.lobby", "motd"}, {}},
      {{"servers"}, {admin::ImportTarget::Links}},
      {{"bans", "config", "servers", "users"},
       {admin::ImportTarget::Settings, admin::ImportTarget::Users, admin::ImportTarget::Bans,
        admin::ImportTarget::Links}},
  };
  for (const auto& c : cases) {
    std::vector<ScannedFile> files;
    for (const auto& name : c.names) files.push_back({name, name, 0});
    EXPECT_EQ(offered_targets(files), c.targets) << ::testing::PrintToString(c.names);
  }
}

TEST_F(ImportRoutesTest, ABodyThatIsNoScanRequestIsRefusedBeforeAnything) {
  ASSERT_NO_FATAL_FAILURE(scan_and_preview());
  const struct {
    const char* name;
    std::string body;
    std::optional<std::string> content_type;
  } cases[] = {
      {"no body", "", "application/json"},
      {"no content type", R"({"folder":"/srv/facenap"})", std::nullopt},
      {"another content type", R"({"folder":"/srv/facenap"})", "text/plain"},
      {"not JSON", R"({"folder":)", "application/json"},
      {"another key", R"({"folder":"/srv/facenap","targets":[]})", "application/json"},
      {"the key twice", R"({"folder":"/srv/facenap","folder":"/srv/other"})", "application/json"},
      {"no folder", R"({})", "application/json"},
      {"a folder that is no text", R"({"folder":7})", "application/json"},
  };
  for (const auto& c : cases) {
    const auto answered = call("POST", kRouteImportScan, c.body, c.content_type);
    EXPECT_EQ(answered.status, 400) << c.name;
    EXPECT_EQ(answered.body, R"({"error":"invalid-request"})") << c.name;
  }
  // Nothing was scanned and the preview is still there.
  EXPECT_EQ(folders_->asked.size(), 1u);
  EXPECT_TRUE(import_state().contents().review);
}

TEST_F(ImportRoutesTest, ANewScanClearsThePreviousPreview) {
  const struct {
    const char* name;
    std::expected<FolderScan, ImportErrorObject> answer;
    int status;
    std::string body;
    bool scanned_after;
  } cases[] = {
      {"a successful scan", facenap_folder(), 200, std::string(kFacenapFolderReply), true},
      {"a refused folder", std::unexpected(ImportErrorObject{R"({"error":"folder-not-found"})"}), 422,
       R"({"error":"folder-not-found"})", false},
      {"an ambiguous file", std::unexpected(ImportErrorObject{R"({"error":"ambiguous-file","file":"users"})"}), 422,
       R"({"error":"ambiguous-file","file":"users"})", false},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(scan_and_preview());
    ASSERT_EQ(status().body, R"({"files":[{"name":"users","size":6}],"job":{"state":"idle"},"lastResult":null})");
    folders_->answer = c.answer;
    const auto answered = scan(R"({"folder":"/srv/facenap"})");
    EXPECT_EQ(answered.status, c.status) << c.name;
    EXPECT_EQ(answered.body, c.body) << c.name;
    const auto contents = import_state().contents();
    EXPECT_FALSE(contents.review) << c.name;
    EXPECT_TRUE(contents.file_selection.empty()) << c.name;
    EXPECT_EQ(contents.scanned.has_value(), c.scanned_after) << c.name;
    EXPECT_EQ(status().body, R"({"files":[],"job":{"state":"idle"},"lastResult":null})") << c.name;
    // The preview counter goes on: ids are never reused.
    ImportReview review{"/srv/facenap", {admin::ImportTarget::Users}, std::nullopt, "f", 0};
    const auto id = import_state().store_preview(review, {});
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, import_state().contents().preview_counter);
    import_state().job().set_state(job_state::Idle{});
  }
}

TEST_F(ImportRoutesTest, AScanWhileTheJobRunsChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(scan_and_preview());
  const auto before = import_state().contents();
  for (const ImportJobState& running : {ImportJobState(job_state::Hashing{0, 0}), ImportJobState(job_state::Writing{}),
                                       ImportJobState(job_state::Restarting{})}) {
    import_state().job().set_state(running);
    const auto answered = scan(R"({"folder":"/srv/other"})");
    EXPECT_EQ(answered.status, 409);
    EXPECT_EQ(answered.body, R"({"error":"import-running"})");
    const auto after = import_state().contents();
    EXPECT_EQ(after.scanned, before.scanned);
    EXPECT_EQ(after.review, before.review);
    EXPECT_EQ(after.file_selection, before.file_selection);
  }
  EXPECT_EQ(folders_->asked.size(), 1u);
  // Ended jobs run no more.
  for (const ImportJobState& ended : {ImportJobState(job_state::Changed{}), ImportJobState(job_state::Failed{{"{}"}})}) {
    import_state().job().set_state(ended);
    EXPECT_EQ(scan(R"({"folder":"/srv/facenap"})").status, 200);
  }
}

TEST_F(ImportRoutesTest, AJobStartedDuringAScanKeepsItsFolder) {
  folders_->answer = facenap_folder();
  folders_->during_scan = [this] { import_state().job().start_job(); };
  const auto answered = scan(R"({"folder":"/srv/facenap"})");
  EXPECT_EQ(answered.status, 409);
  EXPECT_EQ(answered.body, R"({"error":"import-running"})");
  EXPECT_FALSE(import_state().contents().scanned);
}

TEST_F(ImportRoutesTest, ALostScanJobIsUnavailable) {
  folders_->during_scan = [] { throw std::runtime_error("lost"); };
  const auto answered = scan(R"({"folder":"/srv/facenap"})");
  EXPECT_EQ(answered.status, 503);
  EXPECT_EQ(answered.body, R"({"error":"import-unavailable"})");
  EXPECT_FALSE(import_state().contents().scanned);
}

TEST_F(ImportRoutesTest, TheFolderPickerIsUnavailableAndLocalOnly) {
  const auto availability = call("GET", kRouteFolderPicker, "", std::nullopt);
  EXPECT_EQ(availability.status, 200);
  EXPECT_EQ(availability.body, R"({"available":false})");
  const struct {
    const char* peer;
    int status;
    const char* body;
  } cases[] = {
      {"192.168.1.10", 403, R"({"error":"folder-picker-local-only"})"},
      {"fe80::1", 403, R"({"error":"folder-picker-local-only"})"},
      {"127.0.0.1", 501, R"({"error":"folder-picker-unsupported"})"},
      {"::1", 501, R"({"error":"folder-picker-unsupported"})"},
      {"::ffff:127.0.0.2", 501, R"({"error":"folder-picker-unsupported"})"},
  };
  for (const auto& c : cases) {
    const auto answered = call("POST", kRouteFolderPicker, "{}", "application/json", true, c.peer);
    EXPECT_EQ(answered.status, c.status) << c.peer;
    EXPECT_EQ(answered.body, c.body) << c.peer;
  }
}

TEST(ImportFolderComparison, SeparatorsAndDotsDoNotCountLetterCaseDoes) {
  const struct {
    const char* request;
    bool same;
  } cases[] = {
      {"/srv/facenap", true},     {"/srv/facenap/", true},  {"/srv/facenap/.", true},  {"/srv/facenap/./", true},
      {"/srv//facenap", true},    {"/srv/./facenap", true}, {"//srv/facenap", true},  {"/srv/FaceNap", false},
      {"/srv/facenap2", false},   {"/srv", false},          {"srv/facenap", false},    {"/srv/facenap/users", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_import_folder("/srv/facenap", requested_folder(c.request)), c.same) << c.request;
  }
  EXPECT_TRUE(same_import_folder("/srv/facenap", requested_folder(" /srv/facenap/ \n")));
}

}  // namespace
}  // namespace korvane::admin_facenap_import
