// A console import that takes the settings, staged for the next start, over the real binary: the
// request written as the apply job writes it while the server runs, then the server supervised
// with a restart exit code is asked to restart, ends with that code, and is started again as its
// supervisor would; that start applies the import before it serves: the server name of the
// installation's config is in force, the imported user logs in with the password its users line
// carries, and the audit log holds the applied import. A request of another version is reported,
// recorded and removed, and the server starts with its database as it was. Fixture files are
// written from the file formats.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin_settings_http.hpp"
#include "app/import/apply/import_passwords.hpp"
#include "app/import/preparation/import_preparation.hpp"
#include "app/import/review/import_error_document.hpp"
#include "app/import/review/selected_source.hpp"
#include "app/import/staged/staged_import_request.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/security/credential_form.hpp"
#include "loopback_server_test.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::staged_import_end_to_end {
namespace {

using namespace test_helpers;

using namespace std::chrono_literals;
using admin::ImportTarget;

constexpr int kRestartExitCode = 75;
constexpr std::uint16_t kRestartType = 800;

// [Server] with the server name and the client port the test holds, CP932 with CR LF.
std::string config_file(std::uint16_t port) {
  return "[Server]\r\n"                                    // line 1
         "ReportHost=imported.example\r\n"                 // line 2: the server name
         "Ports=" + std::to_string(port) + "\r\n";         // line 3: the client port
}

// Name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read.
std::string users_file() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return std::string("# version 3\r\n") +                                // line 1
         "carol " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n";   // line 2
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string audit_rows(const std::filesystem::path& root) {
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
  void serve_supervised() {
    admin_port = admin_port_held.port();
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            "127.0.0.1:" + std::to_string(admin_port), "--restart-exit-code",
                                            std::to_string(kRestartExitCode)});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
  }

  // What the console's apply job writes for an import of the settings and the users.
  void stage_import() {
    auto database = db::schema::open_main_database(root / "main.sqlite");
    ASSERT_TRUE(database.has_value());
    const facenap::ImportFileMap files{{"config", config_file(port)}, {"users", users_file()}};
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
    const HttpAnswer answer = get_settings_family(admin_port, "server-name");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }
};

TEST_F(AdminFaceNapStagedImport, AppliedAtTheStartAfterTheSupervisedRestart) {
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  EXPECT_NE(server_name().find(R"("serverName":"e2e.example")"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(stage_import());

  // An operator's restart ends the process with the supervisor's code.
  auto alpha = log_in("alpha", "apass");
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(alpha->send(kRestartType, ""));
  const auto ended = server->finish_within(60s);
  ASSERT_TRUE(ended.has_value()) << server->err_text();
  ASSERT_EQ(ended->exit_code, kRestartExitCode) << ended->err;
  EXPECT_TRUE(std::filesystem::exists(staged_import::staged_import_request_path(root)));

  // The supervisor starts it again on that code; the start applies the import first.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  EXPECT_NE(server->err_text().find("KORVANE_FACENAP_IMPORT_APPLIED backup_file=main-pre-import-"), std::string::npos)
      << server->err_text();
  EXPECT_FALSE(std::filesystem::exists(staged_import::staged_import_request_path(root)));
  EXPECT_NE(server_name().find(R"("serverName":"imported.example")"), std::string::npos);
  const auto answer = login_answer_once_free("carol", "secret1");
  ASSERT_TRUE(answer.has_value()) << server->err_text();
  EXPECT_EQ(answer->type, 3) << answer->payload;
  stop();
  EXPECT_EQ(audit_rows(root), "admin facenap applied");
}

TEST_F(AdminFaceNapStagedImport, ARequestOfVersion2IsReportedAndTheStartGoesOn) {
  ASSERT_NO_FATAL_FAILURE(stage_import());
  const auto request = staged_import::staged_import_request_path(root);
  std::string text = read_text(request);
  ASSERT_TRUE(text.starts_with(R"({"version":3,)"));
  text.replace(0, 12, R"({"version":2)");
  std::ofstream(request, std::ios::binary | std::ios::trunc) << text;

  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  EXPECT_NE(server->err_text().find("KORVANE_FACENAP_IMPORT_FAILED report={\"error\":\"request-format\"}\n"),
            std::string::npos)
      << server->err_text();
  EXPECT_FALSE(std::filesystem::exists(request));
  EXPECT_NE(server_name().find(R"("serverName":"e2e.example")"), std::string::npos);
  auto alpha = log_in("alpha", "apass");
  EXPECT_FALSE(HasFailure());
  stop();
  EXPECT_EQ(audit_rows(root), "facenap-import facenap failure");

  // Consumed: the next start says nothing of it.
  ASSERT_NO_FATAL_FAILURE(serve_supervised());
  EXPECT_EQ(server->err_text().find("KORVANE_FACENAP_IMPORT_"), std::string::npos) << server->err_text();
  stop();
}

}  // namespace
}  // namespace korvane::staged_import_end_to_end
