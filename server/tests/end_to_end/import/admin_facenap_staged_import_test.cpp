// A console import that takes the settings, staged for the next start, over the real binary
// supervised with a restart exit code: confirmed in the console (scan, preview, apply), the
// process ends with that code, is started again as its supervisor would, and that start applies
// the import before it serves: the server name of the installation's config is in force, the
// imported user logs in with the password its users line carries, and the audit log holds the
// applied import. The same when the request was staged and an operator's restart ended the
// process; when the restart cannot be done, the job says so and the next start applies it; the
// staged request holds none of the installation's passwords in the clear. A request of another
// version, or one whose file was sealed under another key, is reported, recorded and removed, and
// the server starts with its database as it was. Fixture files are written from the file formats.

#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/import_error_document.hpp"
#include "app/import/review/selected_source.hpp"
#include "app/import/staged/staged_import_request.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/json/record_reader.hpp"
#include "base/security/credential_form.hpp"
#include "base/security/sealed_text.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::staged_import_end_to_end {
namespace {

using namespace test_helpers;

using namespace std::chrono_literals;
using admin::ImportTarget;

constexpr int kRestartExitCode = 75;
constexpr std::uint16_t kRestartType = 800;

constexpr std::string_view kStagedLoginPass = "entrance-Q7x";

// [Server] with the server name, the client port the test holds and the entrance password,
// CP932 with CR LF.
std::string staged_config_file(std::uint16_t port) {
  return "[Server]\r\n"                                    // line 1
         "ReportHost=imported.example\r\n"                 // line 2: the server name
         "Ports=" + std::to_string(port) + "\r\n" +        // line 3: the client port
         "LoginPass=" + std::string(kStagedLoginPass) + "\r\n";  // line 4: the entrance password
}

// Name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read.
std::string staged_users_file() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return std::string("# version 3\r\n") +                                // line 1
         "carol " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n";   // line 2
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string staged_audit_rows(const std::filesystem::path& root) {
  auto database = db::schema::open_main_database(root / "main.sqlite");
  if (!database) return "unreadable";
  auto reader = database->reader();
  if (!reader) return "unreadable";
  auto rows = db::query_single_row(*reader,
                                   "SELECT coalesce(group_concat(actor || ' ' || target || ' ' || outcome, ';'), '') "
                                   "FROM audit_events WHERE action = 'admin.import.facenap'",
                                   {}, db::read_text_column);
  return rows ? *rows : "unreadable";
}

class AdminFaceNapStagedImport : public LoopbackServerTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare(
        [](open_nap_settings::OpenNapSettings& settings) { settings.reconnect_cooldown_enabled = false; },
        [](const db::MainDatabase& database) { store_account(database, "alpha", "apass", 4); }));
  }

  // The server with its console and a restart handed to its supervisor through the exit code.
  void serve_supervised() { serve_from(server_binary(), true); }

  // The same from another copy of the program, supervised or restarting itself.
  void serve_from(const char* binary, bool supervised) {
    admin_port = admin_port_held.port();
    std::vector<std::string> args{"serve", "--data-root", root.native(), "--admin-bind",
                                  "127.0.0.1:" + std::to_string(admin_port)};
    if (supervised) {
      args.push_back("--restart-exit-code");
      args.push_back(std::to_string(kRestartExitCode));
    }
    server.emplace(args, binary);
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  }

  // What the console's apply job writes for an import of the settings and the users.
  void stage_import() {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database.has_value());
    const facenap::ImportFileMap files{{"config", staged_config_file(port)}, {"users", staged_users_file()}};
    auto selection =
        facenap_review::load_selected_facenap_source(files, {ImportTarget::Settings, ImportTarget::Users}, std::nullopt);
    ASSERT_TRUE(selection.has_value()) << facenap_review::import_error_document(selection.error());
    auto prepared = import_preparation::prepare_facenap_import(std::move(*selection), *database);
    ASSERT_TRUE(prepared.has_value()) << facenap_review::import_error_document(prepared.error());
    auto passwords = import_apply::prepare_import_passwords(*prepared, [](std::uint64_t, std::uint64_t) {});
    ASSERT_TRUE(passwords.has_value()) << facenap_review::import_error_document(passwords.error());
    auto written = staged_import::write_staged_import_request(root, *database, prepared->selection, *passwords,
                                                              import_preparation::build_preview_summary(*prepared),
                                                              "admin");
    ASSERT_TRUE(written.has_value()) << facenap_review::import_error_document(written.error());
  }

  std::string server_name() {
    const HttpAnswer answer = http_request(admin_port, "GET", settings_family_path("server-name"), session);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  // The administrator's session: the password turned on the first time, signed in again after
  // a restart.
  void sign_in() {
    std::string failure;
    if (session.empty()) {
      session = sign_in_admin(admin_port, failure);
      ASSERT_FALSE(session.empty()) << failure;
      return;
    }
    const HttpAnswer signed_in = http_request(admin_port, "POST", "/api/v1/auth/login",
                                              {admin_origin(admin_port), kJsonContent},
                                              R"({"username":"Admin","password":"right"})");
    const auto cookie = signed_in.header("set-cookie");
    const auto token_at = signed_in.body.find("\"csrfToken\":\"");
    ASSERT_TRUE(signed_in.status == 200 && cookie && token_at != std::string::npos) << signed_in.body;
    session = {"Cookie: " + cookie->substr(0, cookie->find(';')),
               "x-korvane-csrf: " + signed_in.body.substr(token_at + 13, 64), admin_origin(admin_port), kJsonContent};
  }

  HttpAnswer post(std::string_view path, std::string_view body) {
    return http_request(admin_port, "POST", path, session, body);
  }

  // The installation folder, scanned, reviewed with the settings and the users, and confirmed.
  void confirm_import_in_console() {
    const auto folder = scratch / "facenap";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config", std::ios::binary) << staged_config_file(port);
    std::ofstream(folder / "users", std::ios::binary) << staged_users_file();
    const std::string folder_json = R"({"folder":")" + folder.native() + R"(")";
    ASSERT_EQ(post("/api/v1/admin/import/facenap/scan", folder_json + "}").status, 200);
    const HttpAnswer preview =
        post("/api/v1/admin/import/facenap/preview", folder_json + R"(,"targets":["settings","users"]})");
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_NE(preview.body.find(R"("restartRequired":true)"), std::string::npos) << preview.body;
    EXPECT_NE(server_name().find(R"("serverName":"e2e.example")"), std::string::npos);
    const HttpAnswer applied = post("/api/v1/admin/import/facenap/apply", folder_json + R"(,"previewId":1})");
    ASSERT_EQ(applied.status, 202) << applied.body;
  }

  // The import status once its job state holds `text`, within a bound.
  std::string status_once(std::string_view text) {
    std::string body;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      body = http_request(admin_port, "GET", "/api/v1/admin/import/facenap", session).body;
      if (body.find(text) != std::string::npos) return body;
      ::usleep(50'000);
    }
    return body;
  }

  // After the start that applied the import: the imported server name, the imported user's
  // login, and the applied import in the audit log once the server stopped.
  void expect_import_in_force() {
    EXPECT_NE(server->err_text().find("KORVANE_FACENAP_IMPORT_APPLIED backup_file=main-pre-import-"),
              std::string::npos)
        << server->err_text();
    EXPECT_FALSE(std::filesystem::exists(staged_import::staged_import_request_path(root)));
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_NE(server_name().find(R"("serverName":"imported.example")"), std::string::npos);
    const auto answer = login_answer_once_free("carol", "secret1");
    ASSERT_TRUE(answer.has_value()) << server->err_text();
    EXPECT_EQ(answer->type, 3) << answer->payload;
    stop();
    EXPECT_NE(staged_audit_rows(root).find(" facenap applied"), std::string::npos) << staged_audit_rows(root);
  }

  // A start with a staged request it cannot read: reported, recorded as a failure, the request
  // gone, and the server serving its database as it was; the start after it says nothing of it.
  void expect_refused_at_start() {
    const auto request = staged_import::staged_import_request_path(root);
    ASSERT_NO_FATAL_FAILURE(serve_supervised());
    EXPECT_NE(server->err_text().find("KORVANE_FACENAP_IMPORT_FAILED report={\"error\":\"request-format\"}\n"),
              std::string::npos)
        << server->err_text();
    EXPECT_FALSE(std::filesystem::exists(request));
    ASSERT_NO_FATAL_FAILURE(sign_in());
    EXPECT_NE(server_name().find(R"("serverName":"e2e.example")"), std::string::npos);
    auto alpha = log_in("alpha", "apass");
    EXPECT_FALSE(HasFailure());
    stop();
    EXPECT_EQ(staged_audit_rows(root), "facenap-import facenap failure");

    // Consumed: the next start says nothing of it.
    ASSERT_NO_FATAL_FAILURE(serve_supervised());
    EXPECT_EQ(server->err_text().find("KORVANE_FACENAP_IMPORT_"), std::string::npos) << server->err_text();
    stop();
  }

  std::vector<std::string> session;
};

TEST_F(AdminFaceNapStagedImport, ConfirmedInTheConsoleAndAppliedWhenTheSupervisorStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(confirm_import_in_console());
  const auto ended = server->finish_within(120s);
  ASSERT_TRUE(ended.has_value()) << server->err_text();
  ASSERT_EQ(ended->exit_code, kRestartExitCode) << ended->err;
  EXPECT_NE(ended->err.find("KORVANE_SELF_RESTART_DELEGATED exit_code=75"), std::string::npos) << ended->err;

  // The supervisor starts it again on that code; the start applies the import first.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  expect_import_in_force();
}

TEST_F(AdminFaceNapStagedImport, ARestartThatFailsLeavesTheImportForTheNextStart) {
  // A copy of the program removed once it runs: restarting itself cannot start it again.
  const auto copy = scratch / "korvane-server-removed";
  std::filesystem::copy_file(server_binary(), copy);
  ASSERT_NO_FATAL_FAILURE(serve_from(copy.c_str(), false));
  std::filesystem::remove(copy);
  ASSERT_NO_FATAL_FAILURE(sign_in());
  ASSERT_NO_FATAL_FAILURE(confirm_import_in_console());
  // The job asks for the restart (restarting), and fails when it cannot be done.
  const std::string failed = R"("job":{"state":"failed","error":{"error":"restart"}})";
  const std::string settled = status_once(failed);
  EXPECT_NE(settled.find(failed), std::string::npos) << settled << server->err_text();
  EXPECT_TRUE(server->wait_for_err("KORVANE_FACENAP_IMPORT_RESTART_DEGRADED error=failed to spawn new process", 10s))
      << server->err_text();
  EXPECT_TRUE(std::filesystem::exists(staged_import::staged_import_request_path(root)));
  // The staged request holds neither the entrance password nor the user's password form in
  // the clear.
  const std::string staged = read_text(staged_import::staged_import_request_path(root));
  EXPECT_EQ(staged.find(kStagedLoginPass), std::string::npos) << staged;
  EXPECT_EQ(staged.find(security::slavanap_encode_password("secret1").expose().view()), std::string::npos) << staged;
  EXPECT_EQ(staged.find("ReportHost"), std::string::npos) << staged;
  // Still serving the database as it was.
  EXPECT_NE(server_name().find(R"("serverName":"e2e.example")"), std::string::npos);
  stop();

  // Whoever starts it next applies the import.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  expect_import_in_force();
}

TEST_F(AdminFaceNapStagedImport, AStagedRequestIsAppliedAfterAnOperatorsRestart) {
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  ASSERT_NO_FATAL_FAILURE(stage_import());

  // An operator's restart ends the process with the supervisor's code.
  auto alpha = log_in("alpha", "apass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alpha->send(kRestartType, ""));
  const auto ended = server->finish_within(60s);
  ASSERT_TRUE(ended.has_value()) << server->err_text();
  ASSERT_EQ(ended->exit_code, kRestartExitCode) << ended->err;
  EXPECT_TRUE(std::filesystem::exists(staged_import::staged_import_request_path(root)));

  // Started again on that code, the start applies the import first.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  expect_import_in_force();
}

TEST_F(AdminFaceNapStagedImport, ARequestOfVersion2IsReportedAndTheStartGoesOn) {
  ASSERT_NO_FATAL_FAILURE(stage_import());
  const auto request = staged_import::staged_import_request_path(root);
  std::string text = read_text(request);
  ASSERT_TRUE(text.starts_with(R"({"version":3,)"));
  text.replace(0, 12, R"({"version":2)");
  std::ofstream(request, std::ios::binary | std::ios::trunc) << text;

  expect_refused_at_start();
}

TEST_F(AdminFaceNapStagedImport, AFileSealedUnderAnotherKeyIsReportedAndTheStartGoesOn) {
  ASSERT_NO_FATAL_FAILURE(stage_import());
  const auto path = staged_import::staged_import_request_path(root);
  auto request = json::read_stored<import_review::RestartRequest>(read_text(path));
  ASSERT_TRUE(request.has_value()) << request.error().text();
  // The same config, sealed under the key of another installation.
  std::array<std::uint8_t, security::kApplicationKeyBytes> other_bytes{};
  other_bytes.fill(0x3c);
  const auto other_key = security::ApplicationKey::from_bytes(other_bytes);
  ASSERT_TRUE(other_key.has_value());
  auto sealed = security::seal_base64(*other_key, staged_config_file(port));
  ASSERT_TRUE(sealed.has_value());
  request->files.at("config") = *sealed;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << json::write_json(*request).value();

  expect_refused_at_start();
}

}  // namespace
}  // namespace korvane::staged_import_end_to_end
