#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/facenap_import/import_routes.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_facenap_import {
namespace {

using admin_http::AdminRequest;
using admin_http::AdminResponse;

// A folder of users, bans and servers, and a review of it that the test sets.
class ReviewingFolders final : public ImportFolderAccess {
 public:
  std::expected<FolderScan, ImportErrorObject> scan_folder(const std::filesystem::path&) const override {
    FolderScan scan;
    scan.files = {{"bans", "bans", 2}, {"servers", "servers", 3}, {"users", "users", 5}};
    return scan;
  }
  std::expected<PreparedReview, ImportErrorObject> prepare_review(const ScannedFolder&,
                                                                  const ReviewChoice& choice) const override {
    std::lock_guard lock(mutex_);
    chosen.push_back(choice.targets);
    return review;
  }
  std::expected<PreparedReview, ImportErrorObject> review =
      PreparedReview{R"({"targets":["users"]})", "fingerprint", {{"users", "12345"}, {"bans", "xy"}}};
  mutable std::vector<std::set<admin::ImportTarget>> chosen;

 private:
  mutable std::mutex mutex_;
};

// The import's writers as the test plays them: the outcome it sets, after the gate opens.
class GatedApply final : public ImportApplyAccess {
 public:
  ReviewedImportOutcome run_reviewed_import(const ReviewedImportRequest& request,
                                            const ImportJobReport& report) const override {
    report.hashing(1, 2);
    {
      std::unique_lock lock(mutex_);
      requests.push_back(request);
      opened_.wait(lock, [this] { return open_; });
    }
    report.hashing(2, 2);
    if (throws) throw std::runtime_error("lost");
    told_to_stop = report.stopping && report.stopping();
    return outcome;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  ReviewedImportOutcome outcome = ReviewApplied{"main-pre-import-1.sqlite", R"({"targets":["users"]})"};
  bool throws = false;
  mutable std::vector<ReviewedImportRequest> requests;
  mutable bool told_to_stop = false;  // whether the job's stop check answered true

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = true;

 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
};

rt::Awaitable<bool> links_taken(bool taken) { co_return taken; }

class ImportApplyRoutesTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    folders_ = std::make_shared<ReviewingFolders>();
    apply_ = std::make_shared<GatedApply>();
    state_ = std::make_shared<ImportRouteState>(ImportRouteState{std::move(*opened), temp_.dir(), {}, folders_});
    state_->apply = apply_;
    state_->restart = [this]() -> std::expected<void, std::string> {
      ++restarts;
      if (restart_error.empty()) return {};
      return std::unexpected(restart_error);
    };
  }
  void serve() { service_ = facenap_import_router(state_).into_service(); }

  AdminResponse call(std::string_view path, std::string body, std::string content_type = "application/json",
                     std::optional<std::string> user = std::nullopt) {
    AdminRequest request;
    request.method = path == kRouteImportStatus ? "GET" : "POST";
    request.target = std::string(path);
    request.body = std::move(body);
    request.headers.add("Content-Type", content_type);
    request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>(
        admin_http::AuthenticatedAdmin{std::move(user)}));
    return rt::block_on(runtime_, service_(std::move(request)));
  }
  AdminResponse preview(std::string folder = "/srv/facenap", std::string targets = R"(["users"])") {
    return call(kRoutePreview, R"({"folder":")" + folder + R"(","targets":)" + targets + "}");
  }
  AdminResponse apply(std::uint64_t id, std::string folder = "/srv/facenap") {
    return call(kRouteApply, R"({"folder":")" + folder + R"(","previewId":)" + std::to_string(id) + "}");
  }
  void scan() { ASSERT_EQ(call(kRouteImportScan, R"({"folder":"/srv/facenap"})").status, 200); }

  // The status once the job has ended, within a bound. Every test's preview holds files.
  std::string ended_status() {
    std::string body;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The files held go only with the job's end (restarting counts as running on).
      const auto held = state_->import_state->contents();
      const bool working = std::holds_alternative<backup_restore::import_state::Hashing>(held.job) ||
                           std::holds_alternative<backup_restore::import_state::Writing>(held.job);
      if (!working && held.file_selection.empty()) return call(kRouteImportStatus, "").body;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the job never ended";
    return body;
  }

  db::testing::TempDatabase temp_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<ReviewingFolders> folders_;
  std::shared_ptr<GatedApply> apply_;
  std::shared_ptr<ImportRouteState> state_;
  admin_http::AdminService service_;
  int restarts = 0;
  std::string restart_error;
};

TEST_F(ImportApplyRoutesTest, APreviewIsAnsweredWithItsIdAndKeptForTheConfirmation) {
  serve();
  ASSERT_NO_FATAL_FAILURE(scan());
  const auto first = preview("/srv/facenap/", R"(["users","users","bans"])");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"preview":{"targets":["users"]},"previewId":1})");
  EXPECT_EQ(folders_->chosen.back(), (std::set{admin::ImportTarget::Users, admin::ImportTarget::Bans}));
  const auto held = state_->import_state->contents();
  ASSERT_TRUE(held.review);
  EXPECT_EQ(held.review->fingerprint, "fingerprint");
  EXPECT_EQ(held.file_selection, (FileSelection{{"bans", "xy"}, {"users", "12345"}}));
  EXPECT_EQ(preview().body, R"({"preview":{"targets":["users"]},"previewId":2})");
  // The confirmation of the earlier review is stale, and it takes the later one with it.
  EXPECT_EQ(apply(1).body, R"({"error":"preview-stale"})");
  EXPECT_EQ(apply(2).body, R"({"error":"preview-stale"})");
  EXPECT_TRUE(apply_->requests.empty());
}

TEST_F(ImportApplyRoutesTest, PreviewsAndConfirmationsThatAreRefused) {
  serve();
  struct Case {
    const char* name;
    std::function<void(ImportApplyRoutesTest&)> before;
    std::function<AdminResponse(ImportApplyRoutesTest&)> request;
    int status;
    std::string body;
    bool review_kept;
  };
  const auto scanned = [](ImportApplyRoutesTest& t) { t.scan(); };
  const auto reviewed = [](ImportApplyRoutesTest& t) {
    t.scan();
    ASSERT_EQ(t.preview().status, 200);
  };
  const std::vector<Case> cases = {
      {"a preview without a scan", {}, [](auto& t) { return t.preview(); }, 422, R"({"error":"no-folder"})", false},
      {"a preview of another folder", scanned, [](auto& t) { return t.preview("/srv/FaceNap"); }, 409,
       R"({"error":"folder-changed"})", false},
      {"a preview of a target that is none", scanned, [](auto& t) { return t.preview("/srv/facenap", R"(["motd"])"); },
       422, "", false},
      {"a preview that is not JSON", scanned,
       [](auto& t) { return t.call(kRoutePreview, R"({"folder":"/srv/facenap","targets":["users"]})", "text/plain"); },
       415, "", false},
      {"a preview the review refuses", [](auto& t) {
         t.scan();
         ASSERT_EQ(t.preview().status, 200);
         t.folders_->review = std::unexpected(ImportErrorObject{R"({"error":"missing-file","file":"users"})"});
       },
       [](auto& t) { return t.preview(); }, 422, R"({"error":"missing-file","file":"users"})", false},
      {"a confirmation without a review", scanned, [](auto& t) { return t.apply(0); }, 409,
       R"({"error":"preview-stale"})", false},
      {"a confirmation of another folder", reviewed, [](auto& t) { return t.apply(1, "/srv/other"); }, 409,
       R"({"error":"folder-changed"})", true},
      {"a confirmation of another review", reviewed, [](auto& t) { return t.apply(7); }, 409,
       R"({"error":"preview-stale"})", false},
      {"a confirmation with a key too many", reviewed,
       [](auto& t) { return t.call(kRouteApply, R"({"folder":"/srv/facenap","previewId":1,"x":1})"); }, 422, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->import_state = std::make_shared<AdminImportState>();
    folders_->review = PreparedReview{R"({"targets":["users"]})", "fingerprint", {{"users", "12345"}}};
    serve();
    if (c.before) {
      ASSERT_NO_FATAL_FAILURE(c.before(*this));
    }
    const AdminResponse answered = c.request(*this);
    EXPECT_EQ(answered.status, c.status) << answered.body;
    if (!c.body.empty()) {
      EXPECT_EQ(answered.body, c.body);
    }
    EXPECT_EQ(state_->import_state->contents().review.has_value(), c.review_kept);
  }
  EXPECT_TRUE(apply_->requests.empty());
}

TEST_F(ImportApplyRoutesTest, TwoConfirmationsAtOnceStartOneJob) {
  serve();
  ASSERT_NO_FATAL_FAILURE(scan());
  ASSERT_EQ(preview().status, 200);
  apply_->close();
  std::vector<AdminResponse> answers(2);
  {
    std::jthread first([&] { answers[0] = apply(1); });
    std::jthread second([&] { answers[1] = apply(1); });
  }
  std::vector<int> statuses{answers[0].status, answers[1].status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{202, 409}));
  const auto& refused = answers[0].status == 409 ? answers[0] : answers[1];
  const auto& started = answers[0].status == 202 ? answers[0] : answers[1];
  EXPECT_EQ(started.body, R"({"started":true})");
  // The first is still running: the second could not tell its review is gone.
  EXPECT_EQ(refused.body, R"({"error":"import-running"})");
  // The status follows the hashing, with the files still held.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string during;
  while (std::chrono::steady_clock::now() < deadline) {
    during = call(kRouteImportStatus, "").body;
    if (during.find(R"("done":1)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(during, R"({"files":[{"name":"bans","size":2},{"name":"users","size":5}],)"
                    R"("job":{"state":"hashing","done":1,"total":2},"lastResult":null})");
  // While it runs, previews, scans and confirmations are refused.
  EXPECT_EQ(preview().body, R"({"error":"import-running"})");
  EXPECT_EQ(call(kRouteImportScan, R"({"folder":"/srv/facenap"})").body, R"({"error":"import-running"})");
  apply_->open();
  EXPECT_NE(ended_status().find(R"("state":"done")"), std::string::npos);
  ASSERT_EQ(apply_->requests.size(), 1u);
  const auto& request = apply_->requests.front();
  EXPECT_EQ(request.files, (FileSelection{{"bans", "xy"}, {"users", "12345"}}));
  EXPECT_EQ(request.choice.targets, std::set{admin::ImportTarget::Users});
  EXPECT_EQ(request.fingerprint, "fingerprint");
  EXPECT_EQ(request.actor, "loopback-admin");
}

TEST_F(ImportApplyRoutesTest, TheJobEndsInTheStateItsOutcomeGives) {
  struct Case {
    const char* name;
    std::string targets;
    ReviewedImportOutcome outcome;
    std::optional<bool> links;  // the running links' answer; none: no link layer
    std::string restart_error;
    bool throws;
    std::string job;
    int restarts;
  };
  const ReviewApplied applied{"main-pre-import-1.sqlite", R"({"a":1})"};
  const std::string done = R"({"state":"done","backupFile":"main-pre-import-1.sqlite","details":{"a":1},)";
  const std::vector<Case> cases = {
      {"users and bans", R"(["users","bans"])", applied, true, "", false, done + R"("linksApplied":null})", 0},
      {"links without a link layer", R"(["links"])", applied, std::nullopt, "", false,
       done + R"("linksApplied":false})", 0},
      {"links the running links took", R"(["users","links"])", applied, true, "", false,
       done + R"("linksApplied":true})", 0},
      {"links the running links did not take", R"(["links"])", applied, false, "", false,
       done + R"("linksApplied":false})", 0},
      {"a staged import", R"(["settings"])", ReviewStaged{}, std::nullopt, "", false, R"({"state":"restarting"})", 1},
      {"a staged import that cannot restart", R"(["channels"])", ReviewStaged{}, std::nullopt,
       "failed to spawn new process: no", false, R"({"state":"failed","error":{"error":"restart"}})", 1},
      {"a changed database", R"(["users"])", ReviewChanged{}, std::nullopt, "", false, R"({"state":"changed"})", 0},
      {"stopped by a shutdown", R"(["users"])", ReviewStopped{}, std::nullopt, "", false,
       R"({"state":"failed","error":{"error":"stopped"}})", 0},
      {"an import error", R"(["users"])", ImportErrorObject{R"({"error":"persistence"})"}, std::nullopt, "", false,
       R"({"state":"failed","error":{"error":"persistence"}})", 0},
      {"a worker that never returned", R"(["users"])", applied, std::nullopt, "", true,
       R"({"state":"failed","error":{"error":"job"}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->import_state = std::make_shared<AdminImportState>();
    state_->links = {};
    if (c.links) state_->links = [taken = *c.links] { return links_taken(taken); };
    apply_->outcome = c.outcome;
    apply_->throws = c.throws;
    // The route state's stop check reaches the writers: the shutdown they stop for.
    const bool stopped = std::holds_alternative<ReviewStopped>(c.outcome);
    state_->stopping = [stopped] { return stopped; };
    restart_error = c.restart_error;
    restarts = 0;
    serve();
    ASSERT_NO_FATAL_FAILURE(scan());
    ASSERT_EQ(preview("/srv/facenap", c.targets).status, 200);
    ASSERT_EQ(apply(1).status, 202);
    // Whatever the end, the files held and the review are gone.
    EXPECT_EQ(ended_status(), R"({"files":[],"job":)" + c.job + R"(,"lastResult":null})");
    EXPECT_FALSE(state_->import_state->contents().review);
    EXPECT_EQ(restarts, c.restarts);
    if (!c.throws) {
      EXPECT_EQ(apply_->told_to_stop, stopped);
    }
    // A server on its way to a restart refuses a new job; otherwise the review went with the job.
    const bool restarting = c.job == R"({"state":"restarting"})";
    EXPECT_EQ(apply(1).body, restarting ? R"({"error":"import-running"})" : R"({"error":"preview-stale"})");
  }
}

}  // namespace
}  // namespace korvane::admin_facenap_import
