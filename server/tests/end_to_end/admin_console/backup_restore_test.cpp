// Backups and restores over the real binary through the loopback bypass: a manual backup from
// the API, a refused restore request that stages nothing, the restore of that generation staged
// and swapped in at the next start; and the status of the operators' notices of refused
// unregistered logins.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/admin_settings_http.hpp"
#include "clients/deadline_poll.hpp"
#include "clients/loopback_http.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/statement.hpp"

namespace korvane::end_to_end {
namespace backup_restore_end_to_end {

using namespace test_helpers;

class BackupRestoreEndToEnd : public LoopbackServerTest {
 protected:
  HttpAnswer post(std::string_view target, std::string_view body) {
    return http_request(admin_port, "POST", target,
                        {"Origin: http://127.0.0.1:" + std::to_string(admin_port), "Content-Type: application/json"},
                        body);
  }
  std::filesystem::path pending_restore() const { return root / "state" / "pending-restore.sqlite"; }
  std::string origin() const { return "Origin: http://127.0.0.1:" + std::to_string(admin_port); }
  // The registered-user list as the console reads it.
  std::string registered_users() {
    const HttpAnswer listed = http_request(admin_port, "GET", "/api/v1/admin/users/registered");
    EXPECT_EQ(listed.status, 200) << listed.body;
    return listed.body;
  }
  // The ban family's timeout as its GET shows it.
  std::string ban_timeout() {
    const HttpAnswer ban = get_settings_family(admin_port, "ban");
    const auto at = ban.body.find("\"defaultBanTimeoutSecs\":");
    if (ban.status != 200 || at == std::string::npos) return "unreadable: " + ban.body;
    const auto start = at + 24;
    return ban.body.substr(start, ban.body.find_first_not_of("0123456789", start) - start);
  }
};

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Audit rows that make the database larger: `rows` rows of twice `random_bytes` characters.
void pad_database(const db::MainDatabase& database, int rows, int random_bytes) {
  auto lease = database.writer();
  ASSERT_TRUE(lease);
  const auto filled = db::execute_batch(
      lease->connection(),
      "INSERT INTO audit_events (occurred_at, actor, action, target, outcome, details_json) "
      "SELECT '2026-01-01T00:00:00Z', 'e2e', 'pad', 'x', 'success', "
      "json_object('pad', hex(randomblob(" + std::to_string(random_bytes) + "))) FROM "
      "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(rows) +
          ") SELECT i FROM n)");
  ASSERT_TRUE(filled) << filled.error().message.value_or("");
}

// The generation's file name in a settings view: the first "fileName" that holds the label.
std::string generation_named(const std::string& view, std::string_view label) {
  const auto at = view.find(label);
  if (at == std::string::npos) return "";
  const auto start = view.rfind('"', at) + 1;
  return view.substr(start, view.find('"', at) - start);
}

TEST_F(BackupRestoreEndToEnd, AManualBackupIsRestoredAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::string before = ban_timeout();

  const HttpAnswer empty = http_request(admin_port, "GET", "/api/v1/admin/settings/backup");
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_NE(empty.body.find(R"("generations":[])"), std::string::npos) << empty.body;
  const HttpAnswer backup = post("/api/v1/admin/backup/run", "");
  ASSERT_EQ(backup.status, 200) << backup.body;
  const std::string generation = generation_named(backup.body, "main-manual-");
  ASSERT_FALSE(generation.empty()) << backup.body;
  EXPECT_EQ(http_request(admin_port, "GET", "/api/v1/admin/settings/backup").body, backup.body);

  // A change after the backup, which the restore takes back.
  const HttpAnswer ban = get_settings_family(admin_port, "ban");
  const HttpAnswer changed =
      put_settings_family(admin_port, "ban", revision_in_body(ban.body), R"({"defaultBanTimeoutSecs":4242})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_EQ(ban_timeout(), "4242");
  ASSERT_NE(before, "4242");

  struct Refusal {
    std::string body;
    int status;
    std::string reply;  // the JSON error, or a piece of the reader's text
  };
  const std::vector<Refusal> refusals = {
      {R"({"fileName":")" + generation + R"(","force":true})", 422, "unknown field `force`"},
      {R"({"file":")" + generation + R"("})", 422, "unknown field `file`"},
      {R"({"fileName":"../main.sqlite"})", 400, R"({"error":"invalid_restore_generation"})"},
      {R"({"fileName":"main.db"})", 400, R"({"error":"invalid_restore_generation"})"},
      {R"({"fileName":"nosuch.sqlite"})", 400, R"({"error":"invalid_restore_database"})"},
      {R"({"fileName":"\ud800.sqlite"})", 400, "hex escape"},
      {"[", 400, ""},
  };
  for (const auto& refusal : refusals) {
    const HttpAnswer refused = post("/api/v1/admin/restore/generation", refusal.body);
    EXPECT_EQ(refused.status, refusal.status) << refusal.body << " -> " << refused.body;
    EXPECT_NE(refused.body.find(refusal.reply), std::string::npos) << refusal.body << " -> " << refused.body;
    EXPECT_FALSE(std::filesystem::exists(pending_restore())) << refusal.body;
  }
  // An upload that is no database stages nothing either.
  const HttpAnswer upload = http_request(admin_port, "PUT", "/api/v1/admin/restore/file",
                                         {"Origin: http://127.0.0.1:" + std::to_string(admin_port)},
                                         std::string(4096, 'x'));
  EXPECT_EQ(upload.status, 400) << upload.body;
  EXPECT_EQ(upload.body, R"({"error":"invalid_restore_upload"})");
  EXPECT_FALSE(std::filesystem::exists(pending_restore()));

  const HttpAnswer staged = post("/api/v1/admin/restore/generation", R"({"fileName":")" + generation + R"("})");
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(staged.body, R"({"restartRequired":true,"auditWarning":false})");
  EXPECT_TRUE(std::filesystem::exists(pending_restore()));
  // Staged only: the running server keeps what it has until it starts again.
  EXPECT_EQ(ban_timeout(), "4242");
  stop();

  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_NE(server->err_text().find("KORVANE_MAIN_RESTORE_APPLIED restart_generation=new"), std::string::npos)
      << server->err_text();
  EXPECT_EQ(ban_timeout(), before);
  EXPECT_FALSE(std::filesystem::exists(pending_restore()));
  // The database the restore replaced is kept as a generation of its own.
  const HttpAnswer after = http_request(admin_port, "GET", "/api/v1/admin/settings/backup");
  EXPECT_NE(after.body.find("main-pre-restore-"), std::string::npos) << after.body;
  EXPECT_NE(after.body.find(generation), std::string::npos) << after.body;
  stop();
}

// A service that runs init before every serve: a restore staged from the console beside a whole
// main.sqlite is left for serve, which swaps it in at its start, and init says nothing.
TEST_F(BackupRestoreEndToEnd, InitBeforeServeLeavesAStagedRestoreForServe) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::string before = ban_timeout();
  const HttpAnswer backup = post("/api/v1/admin/backup/run", "");
  ASSERT_EQ(backup.status, 200) << backup.body;
  const std::string generation = generation_named(backup.body, "main-manual-");
  ASSERT_FALSE(generation.empty()) << backup.body;
  const HttpAnswer ban = get_settings_family(admin_port, "ban");
  ASSERT_EQ(put_settings_family(admin_port, "ban", revision_in_body(ban.body), R"({"defaultBanTimeoutSecs":4343})").status,
            200);
  const HttpAnswer staged = post("/api/v1/admin/restore/generation", R"({"fileName":")" + generation + R"("})");
  ASSERT_EQ(staged.status, 200) << staged.body;
  stop();
  const std::string staged_bytes = read_file_bytes(pending_restore());
  ASSERT_FALSE(staged_bytes.empty());

  // Twice, as a service restarted twice would.
  for (int run = 0; run < 2; ++run) {
    const ProcessResult init = run_server({"init", "--data-dir", root.native()});
    EXPECT_EQ(init.exit_code, 0) << init.err;
    EXPECT_EQ(init.err, "");
    EXPECT_EQ(read_file_bytes(pending_restore()), staged_bytes);
  }

  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_NE(server->err_text().find("KORVANE_MAIN_RESTORE_APPLIED restart_generation=new"), std::string::npos)
      << server->err_text();
  EXPECT_EQ(ban_timeout(), before);
  EXPECT_FALSE(std::filesystem::exists(pending_restore()));
  stop();
}

// A database of several MiB, past the body limit of every other route, is uploaded as a file,
// staged and swapped in at the next start: an account made after its backup is gone then.
// Another route's body that large is refused before it is read; so is an upload that carries no
// administrator, answered without the server waiting for its body.
TEST_F(BackupRestoreEndToEnd, AnUploadOfSeveralMebibytesIsStagedAndApplied) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    store_account(database, "earlier", "secret", 1);
    pad_database(database, 400, 7000);  // some 5.6 MB
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const HttpAnswer backup = post("/api/v1/admin/backup/run", "");
  ASSERT_EQ(backup.status, 200) << backup.body;
  const std::string generation = generation_named(backup.body, "main-manual-");
  ASSERT_FALSE(generation.empty()) << backup.body;
  const std::string bytes = read_file_bytes(root / "backups" / generation);
  ASSERT_GT(bytes.size(), 4u * 1024 * 1024);

  const HttpAnswer created = post("/api/v1/admin/users/registered",
                                  R"({"username":"latecomer","password":"secret-word","level":1})");
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_NE(registered_users().find("\"latecomer\""), std::string::npos);

  const std::string declared = "Content-Length: " + std::to_string(bytes.size()) + "\r\n";
  const HttpAnswer too_large = parse_http_answer(http_exchange(
      admin_port, "PUT /api/v1/admin/settings/ban HTTP/1.1\r\nHost: localhost\r\n" + declared + "\r\n"));
  EXPECT_EQ(too_large.status, 413) << too_large.body;

  const HttpAnswer staged = http_request(admin_port, "PUT", "/api/v1/admin/restore/file", {origin()}, bytes);
  ASSERT_EQ(staged.status, 200) << staged.body;
  EXPECT_EQ(staged.body, R"({"restartRequired":true,"auditWarning":false})");
  EXPECT_TRUE(std::filesystem::exists(pending_restore()));
  EXPECT_FALSE(std::filesystem::exists(root / "state" / "restore-upload.sqlite"));
  stop();

  ASSERT_NO_FATAL_FAILURE(serve_console());
  EXPECT_NE(server->err_text().find("KORVANE_MAIN_RESTORE_APPLIED restart_generation=new"), std::string::npos)
      << server->err_text();
  const std::string users = registered_users();
  EXPECT_NE(users.find("\"earlier\""), std::string::npos) << users;
  EXPECT_EQ(users.find("\"latecomer\""), std::string::npos) << users;

  // With a password required, a request without a session carries no administrator: the header
  // alone is answered by the authentication, and the connection closed, without a byte of the
  // body sent (a server waiting for the body would answer nothing).
  const HttpAnswer on = http_request(admin_port, "PUT", "/api/v1/admin/settings/admin-access",
                                     {origin(), "Content-Type: application/json"},
                                     R"({"exposure":"loopback","passwordEnabled":true,"username":"admin","password":"right"})");
  ASSERT_EQ(on.status, 200) << on.body;
  const HttpAnswer refused = parse_http_answer(http_exchange(
      admin_port, "PUT /api/v1/admin/restore/file HTTP/1.1\r\nHost: localhost\r\n" + origin() + "\r\n" +
                      declared + "\r\n"));
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(refused.body, R"({"error":"admin_authentication_required"})");
  stop();
}

// A backup killed part way leaves its copy only under the temporary name, and the next start
// removes it with one line. The copy is caught by giving the database some 60 MB, which the
// paced online copy takes seconds to write; the test kills the server once the temporary file
// is there and checks that it still is, so a backup that finished first fails the test rather
// than passing it unseen.
TEST_F(BackupRestoreEndToEnd, ABackupKilledPartWayIsRemovedAtTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, [](const db::MainDatabase& database) {
    pad_database(database, 2000, 15000);
  }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const auto backups = root / "backups";
  std::thread request([this] { (void)post("/api/v1/admin/backup/run", ""); });
  std::optional<std::filesystem::path> partial;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!partial && std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(backups, ignored)) {
      if (entry.path().native().ends_with(".sqlite.partial")) partial = entry.path();
    }
  }
  ASSERT_TRUE(partial) << "no backup began";
  server->signal(SIGKILL);
  (void)server->finish();
  request.join();
  ASSERT_TRUE(std::filesystem::exists(*partial)) << "the backup finished before the kill";
  // The kill left nothing under a generation's own name.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(backups, ignored)) {
    EXPECT_FALSE(entry.path().native().ends_with(".sqlite")) << entry.path();
  }

  ASSERT_NO_FATAL_FAILURE(serve_console());
  const std::string line =
      "KORVANE_BACKUP_LEFTOVER_REMOVED file=" + partial->filename().native() + " reason=partial\n";
  EXPECT_TRUE(server->wait_for_err(line, std::chrono::seconds(10))) << server->err_text();
  EXPECT_EQ(server->err_text().find(line), server->err_text().rfind(line));
  EXPECT_FALSE(std::filesystem::exists(*partial));
  EXPECT_FALSE(std::filesystem::exists(partial->native() + "-journal"));
  const HttpAnswer listed = http_request(admin_port, "GET", "/api/v1/admin/settings/backup");
  EXPECT_NE(listed.body.find(R"("generations":[])"), std::string::npos) << listed.body;
  stop();
}

// A swap killed after it moved main.sqlite aside and put the new one in place leaves the rollback
// copy beside a whole main.sqlite. The start serves on main.sqlite and says so at once, on
// standard error and in the operation log, on every start while the copy is there.
TEST_F(BackupRestoreEndToEnd, ARollbackCopyLeftBesideAWholeDatabaseIsToldAtStart) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  std::filesystem::create_directories(root / "state");
  std::filesystem::copy_file(root / "main.sqlite", root / "state" / "main-before-restore.sqlite");
  const std::string line =
      "KORVANE_MAIN_RESTORE_ROLLBACK_LEFT files=state/main-before-restore.sqlite main.sqlite is in use; the copy "
      "may hold the only copy of earlier data: keep it and move it out of the data root\n";
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_NO_FATAL_FAILURE(serve_console());
    EXPECT_TRUE(server->wait_for_err(line, std::chrono::seconds(10))) << server->err_text();
    EXPECT_TRUE(std::filesystem::exists(root / "state" / "main-before-restore.sqlite"));
    stop();
  }
  const std::string log = read_file_bytes(root / "logs" / "operations.jsonl");
  std::size_t records = 0;
  for (std::size_t at = log.find("\"system.restore_rollback_left\""); at != std::string::npos;
       at = log.find("\"system.restore_rollback_left\"", at + 1)) {
    ++records;
    const std::string record = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(record.find(R"("fields":{"files":"state/main-before-restore.sqlite"})"), std::string::npos) << record;
  }
  EXPECT_EQ(records, 2u) << log;

  // Once the copy is moved out, the start says nothing of it.
  std::filesystem::rename(root / "state" / "main-before-restore.sqlite", root / "kept-copy.sqlite");
  ASSERT_NO_FATAL_FAILURE(serve_console());  // the line would come before the banner it waits for
  EXPECT_EQ(server->err_text().find("KORVANE_MAIN_RESTORE_ROLLBACK"), std::string::npos) << server->err_text();
  stop();
}

TEST_F(BackupRestoreEndToEnd, TheUnregisteredLoginNoticesCountTheirDeliveries) {
  ASSERT_NO_FATAL_FAILURE(prepare(
      [](open_nap_settings::OpenNapSettings& settings) {
        admit_unregistered_users(settings);
        settings.allow_unregistered = false;
      },
      [](const db::MainDatabase& database) { store_account(database, "warden", "secret", 2); }));
  ASSERT_NO_FATAL_FAILURE(serve_console());
  const auto quiet = http_request(admin_port, "GET", "/api/v1/status/unregistered-audit-wallop");
  ASSERT_EQ(quiet.status, 200) << quiet.body;
  EXPECT_EQ(quiet.body,
            R"({"available":true,"attempted":0,"enqueued":0,"stale":0,"full":0,"closed":0,"degraded":0,)"
            R"("registrySnapshotFailed":0})");

  auto warden = log_in("warden", "secret");
  ASSERT_FALSE(HasFailure());
  {
    LoopbackFrameConnection stranger(port);
    ASSERT_TRUE(stranger.send(2, client_login_payload("stranger")));
    const auto refused = stranger.next(std::chrono::seconds(10));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, 0) << refused->payload;
  }
  // The operator hears of it; the status counts its delivery and the console user's once the
  // notice has gone to both (the operator may read it before the second delivery is counted).
  EXPECT_TRUE(heard_text(*warden, "stranger")) << server->err_text();
  const std::string both_counted =
      R"({"available":true,"attempted":2,"enqueued":2,"stale":0,"full":0,"closed":0,"degraded":0,)"
      R"("registrySnapshotFailed":0})";
  std::string counted;
  EXPECT_TRUE(holds_within(answer_bound(std::chrono::seconds(10)), [&] {
    counted = http_request(admin_port, "GET", "/api/v1/status/unregistered-audit-wallop").body;
    return counted == both_counted;
  })) << counted;
  stop();
}

}  // namespace backup_restore_end_to_end
}  // namespace korvane::end_to_end
