// The admin console's FaceNap import over the real binary, signed in as the administrator: the
// status of a new server and the last import of its audit log, the scan of an installation
// folder the test writes from the file formats (its files, targets and channels), a channels
// file that does not read, a FIFO that is never opened, the refused folders, and the folder
// picker this platform does not offer; a review and its confirmation written into the running
// server (its users log in, its bans refuse at once), and a confirmation refused when the database
// changed since the review, and one stopped by a shutdown while its passwords are hashed; a
// channel whose member limit no registered channel holds, refused by its line and field; an
// import of the settings staged, the server restarted through its supervisor's exit code, and
// the import applied by the next start.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/operations/request_documents/uuid_value.hpp"
#include "app/import/staged/staged_request_file.hpp"
#include "base/security/credential_form.hpp"
#include "clients/admin_settings_http.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_server_test.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/audit/audit_events.hpp"

namespace korvane::test_helpers {
namespace {

constexpr std::string_view kStatusPath = "/api/v1/admin/import/facenap";
constexpr std::string_view kScanPath = "/api/v1/admin/import/facenap/scan";
constexpr std::string_view kPickerPath = "/api/v1/admin/import/facenap/folder-picker";
constexpr std::string_view kPreviewPath = "/api/v1/admin/import/facenap/preview";
constexpr std::string_view kApplyPath = "/api/v1/admin/import/facenap/apply";

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// [Server] with the server name, CP932 with CR LF.
const std::string kConfig =
    "[Server]\r\n"                    // line 1
    "ReportHost=korvane.example\r\n";  // line 2

// Name, password form, level, downloads, uploads, last IP, last seen, state bits, points and
// three fields that are not read.
std::string users_file() {
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  return std::string("# version 3\r\n") +                                    // line 1
         "alice " + form + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n";        // line 2
}

// name pattern, address pattern, banned by, banned at, expires at (0: never), reason
const std::string kBans = "mallory * admin 1700000000 0 spam\r\n";

// Name, topic, member limit, level, moderated, private, topic changeable, bans, operators,
// voices, anonymous, count, anonymous label: the FaceNap layout's 13 fields.
const std::string kChannels =
    "\x8d\x4c\x8f\xea \"Welcome all\" 50 0 0 0 1 \"\" \"\" \"\" 0 0 \"\"\r\n"  // line 1: kanji HIROBA
    "Lobby \"\" 0 2 1 0 0 \"\" \"\" \"\" 0 0 \"\"\r\n";                        // line 2: level 2, no limit

// The message of the day, and the channel message of Lobby.
const std::string kMotd = "welcome\r\n";
const std::string kLobbyMotd = "hello lobby\r\n";

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP
const std::string kServers = "# Version 2\r\npeer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n";

// Users, bans and servers of one installation: alice is new, carol overwrites the stored carol
// with a new password and level, and root has the console level, which is not imported.
std::string review_users_file() {
  const auto form = [](std::string_view password) {
    return security::slavanap_encode_password(password).expose().to_string();
  };
  return std::string("# version 3\r\n") +                                              // line 1
         "alice " + form("secret1") + " 1 3 4 10.0.0.1 1700000000 0 5 0 0 0\r\n" +  // line 2
         "carol " + form("secret2") + " 2 0 0 10.0.0.2 1700000000 0 0 0 0 0\r\n" +  // line 3
         "root " + form("secret3") + " 5 0 0 10.0.0.3 1700000000 0 0 0 0 0\r\n";    // line 4
}

void write_review_folder(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  write_file(folder / "users", review_users_file());
  write_file(folder / "bans", kBans);
  write_file(folder / "servers", kServers);
}

class AdminFaceNapImportTest : public LoopbackServerTest {
 protected:
  void start_console(const WithDatabase& with_database = {}) {
    ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users, with_database));
    ASSERT_NO_FATAL_FAILURE(serve_console());
    std::string failure;
    session = sign_in_admin(admin_port, failure);
    ASSERT_FALSE(session.empty()) << failure;
  }
  // The server with its console, handing a restart to its supervisor through exit code 75, once
  // the console answers. No password is turned on: the loopback administrator imports.
  void serve_restartable() {
    admin_port = admin_port_held.port();
    server.emplace(std::vector<std::string>{"serve", "--data-root", root.native(), "--admin-bind",
                                            "127.0.0.1:" + std::to_string(admin_port), "--restart-exit-code", "75"});
    ASSERT_TRUE(server->wait_for_err(std::string(kReadyBanner))) << server->err_text();
    session = {admin_origin(admin_port), kJsonContent};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (status().status != 200) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << server->err_text();
      ::usleep(100'000);
    }
  }
  // The confirmation of the first preview of `folder` for an import that needs the restart: the
  // job stages the import and asks for the restart, the process ends with the supervisor's code,
  // and the supervisor starts it again.
  // The request staged for the start after the restart holds none of `kept_out` in the clear.
  void apply_and_restart(const std::filesystem::path& folder, const std::vector<std::string>& kept_out = {}) {
    const HttpAnswer applied = post(kApplyPath, R"({"folder":")" + folder.native() + R"(","previewId":1})");
    ASSERT_EQ(applied.status, 202) << applied.body;
    const auto ended = server->finish_within(std::chrono::seconds(60));
    ASSERT_TRUE(ended.has_value()) << server->err_text();
    ASSERT_EQ(ended->exit_code, 75) << ended->err;
    std::ifstream in(staged_import::staged_import_request_path(root), std::ios::binary);
    ASSERT_TRUE(in.is_open());
    const std::string staged{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const std::string& clear : kept_out) EXPECT_EQ(staged.find(clear), std::string::npos) << clear;
    ASSERT_NO_FATAL_FAILURE(serve_restartable());
  }
  HttpAnswer status() { return http_request(admin_port, "GET", kStatusPath, session); }
  HttpAnswer scan(std::string_view body) { return http_request(admin_port, "POST", kScanPath, session, body); }
  HttpAnswer post(std::string_view path, std::string_view body) {
    return http_request(admin_port, "POST", path, session, body);
  }
  // The status once the job has left hashing and writing, within a bound.
  HttpAnswer status_once_ended() {
    HttpAnswer answered;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      answered = status();
      const bool running = answered.body.find(R"("state":"hashing")") != std::string::npos ||
                           answered.body.find(R"("state":"writing")") != std::string::npos;
      if (answered.status == 200 && !running) return answered;
      ::usleep(50'000);
    }
    ADD_FAILURE() << "the job never ended: " << answered.body;
    return answered;
  }
  // The first answer to a login.
  LoopbackFrame login_answer(std::string_view nick, std::string_view password) {
    LoopbackFrameConnection client(port);
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(client.send(2, client_login_payload(nick, password)));
    auto answer = client.next(std::chrono::seconds(20));
    EXPECT_TRUE(answer.has_value()) << server->err_text();
    return answer.value_or(LoopbackFrame{});
  }
  static std::string scan_body(const std::filesystem::path& folder) {
    return R"({"folder":")" + folder.native() + R"("})";
  }

  std::vector<std::string> session;
};

TEST_F(AdminFaceNapImportTest, ANewServerHoldsNothingAndIsIdle) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const HttpAnswer answered = status();
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_EQ(answered.body, R"({"files":[],"job":{"state":"idle"},"lastResult":null})");
  // Without the session the import is closed like every admin route.
  EXPECT_EQ(http_request(admin_port, "GET", kStatusPath).status, 401);
  EXPECT_EQ(http_request(admin_port, "POST", kScanPath, {admin_origin(admin_port), kJsonContent},
                         scan_body(scratch / "facenap"))
                .status,
            401);
}

TEST_F(AdminFaceNapImportTest, TheStatusShowsTheLastImportOfTheAuditLog) {
  ASSERT_NO_FATAL_FAILURE(start_console([](const db::MainDatabase& database) {
    ASSERT_TRUE(audit::record_audit_event(database, "Admin", audit::AuditAction::AdminImportFacenap, "facenap",
                                          audit::AuditOutcome::Applied, R"({"bans":{"added":1},"users":{"added":4}})"));
  }));
  const HttpAnswer answered = status();
  ASSERT_EQ(answered.status, 200) << answered.body;
  const std::string start =
      R"({"files":[],"job":{"state":"idle"},"lastResult":{"details":{"bans":{"added":1},"users":{"added":4}},)"
      R"("occurredAt":")";
  EXPECT_TRUE(answered.body.starts_with(start)) << answered.body;
  EXPECT_TRUE(answered.body.ends_with(R"(Z","outcome":"applied"}})")) << answered.body;
}

TEST_F(AdminFaceNapImportTest, AScanListsTheFilesTargetsAndChannels) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  write_file(folder / "config", kConfig);
  write_file(folder / "USERS", users_file());
  write_file(folder / "bans", kBans);
  write_file(folder / "Channels", kChannels);
  write_file(folder / "motd", kMotd);
  write_file(folder / "CHMOTD.Lobby", kLobbyMotd);
  write_file(folder / "notes.txt", "not an installation file\n");
  // A link named servers is no file of the installation.
  std::filesystem::create_directories(scratch / "elsewhere");
  write_file(scratch / "elsewhere" / "servers", kServers);
  std::filesystem::create_symlink(scratch / "elsewhere" / "servers", folder / "servers");

  // White space around the folder and a trailing separator are not part of it.
  const HttpAnswer answered = scan(R"({"folder":"  )" + folder.native() + R"(/ "})");
  ASSERT_EQ(answered.status, 200) << answered.body;
  const auto size = [](const std::string& bytes) { return std::to_string(bytes.size()); };
  EXPECT_EQ(answered.body,
            R"({"channels":{"channels":[{"level":0,"memberLimit":50,"name":")"
            "\xe5\xba\x83\xe5\xa0\xb4"
            R"(","topic":"Welcome all"},{"level":2,"memberLimit":0,"name":"Lobby","topic":""}],"layout":"facenap"},)"
            R"("channelsError":null,"files":[{"name":"bans","size":)" + size(kBans) +
                R"(},{"name":"channels","size":)" + size(kChannels) + R"(},{"name":"chmotd.Lobby","size":)" +
                size(kLobbyMotd) + R"(},{"name":"config","size":)" + size(kConfig) + R"(},{"name":"motd","size":)" +
                size(kMotd) + R"(},{"name":"users","size":)" + size(users_file()) + R"(}],"folder":")" +
                folder.native() + R"(/","leftOut":["servers"],"targets":["settings","users","bans","channels"]})");
  // The scan reads no more than the channels file, and holds nothing for the status yet.
  EXPECT_EQ(status().body, R"({"files":[],"job":{"state":"idle"},"lastResult":null})");
}

TEST_F(AdminFaceNapImportTest, AChannelsFileThatDoesNotReadStillOffersItsTarget) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const struct {
    const char* name;
    std::string channels;
    std::string error;
  } cases[] = {
      // Twelve fields: neither layout.
      {"a line of neither layout", "Lobby \"\" 0 2 1 0 0 \"\" \"\" \"\" 0 0\r\n",  // line 1
       R"({"error":"channels","field":null,"file":"channels","found":12,"line":1,"reason":"field-count"})"},
      // One byte over 32 MiB.
      {"a file too large", std::string(33554433, ' '), R"({"error":"file-too-large"})"},
  };
  for (const auto& c : cases) {
    const auto folder = scratch / "facenap";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    write_file(folder / "channels", c.channels);
    write_file(folder / "servers", kServers);
    const HttpAnswer answered = scan(scan_body(folder));
    ASSERT_EQ(answered.status, 200) << c.name << ": " << answered.body;
    EXPECT_EQ(answered.body, R"({"channels":null,"channelsError":)" + c.error +
                                 R"(,"files":[{"name":"channels","size":)" + std::to_string(c.channels.size()) +
                                 R"(},{"name":"servers","size":)" + std::to_string(kServers.size()) +
                                 R"(}],"folder":")" + folder.native() + R"(","leftOut":[],"targets":["channels","links"]})")
        << c.name;
  }
}

TEST_F(AdminFaceNapImportTest, AFifoNamedUsersIsNeverOpened) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  write_file(folder / "config", kConfig);
  // Neither is a directory a file of the installation, nor a link to a file.
  std::filesystem::create_directories(folder / "bans");
  ASSERT_EQ(::mkfifo((folder / "users").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder / "channels").c_str(), 0600), 0);
  write_file(scratch / "servers-elsewhere", kServers);
  std::filesystem::create_symlink(scratch / "servers-elsewhere", folder / "servers");

  // A reader that opened a FIFO would wait for a writer that never comes.
  const auto started = std::chrono::steady_clock::now();
  const HttpAnswer answered = scan(scan_body(folder));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_EQ(answered.status, 200) << answered.body;
  // Each is left out by name, as the command line refuses the same folder for it.
  EXPECT_EQ(answered.body, R"({"channels":null,"channelsError":null,"files":[{"name":"config","size":)" +
                               std::to_string(kConfig.size()) + R"(}],"folder":")" + folder.native() +
                               R"(","leftOut":["bans","channels","servers","users"],"targets":["settings"]})");
  // Nobody holds either FIFO open for reading.
  for (const char* name : {"users", "channels"}) {
    errno = 0;
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_EQ(fd, -1) << name;
    EXPECT_EQ(errno, ENXIO) << name;
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(AdminFaceNapImportTest, FoldersThatCannotBeScannedAreRefused) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  write_file(folder / "users", users_file());
  const auto twice = scratch / "twice";
  std::filesystem::create_directories(twice);
  write_file(twice / "users", users_file());
  write_file(twice / "Users", users_file());
  std::filesystem::create_directory_symlink(folder, scratch / "linked");
  write_file(scratch / "plain", "a file\n");
  const struct {
    const char* name;
    std::string body;
    int status;
    std::string reply;
  } cases[] = {
      {"a relative folder", R"({"folder":"facenap"})", 422, R"({"error":"invalid-folder-path"})"},
      {"nothing but spaces", R"({"folder":"   "})", 422, R"({"error":"invalid-folder-path"})"},
      {"a .. component", scan_body(folder / ".." / "facenap"), 422, R"({"error":"invalid-folder-path"})"},
      {"a link to a folder", scan_body(scratch / "linked"), 422, R"({"error":"invalid-folder-path"})"},
      {"no such folder", scan_body(scratch / "missing"), 422, R"({"error":"folder-not-found"})"},
      {"a file", scan_body(scratch / "plain"), 422, R"({"error":"not-a-folder"})"},
      {"users twice", scan_body(twice), 422, R"({"error":"ambiguous-file","file":"users"})"},
      {"another key", R"({"folder":")" + folder.native() + R"(","targets":["users"]})", 400,
       R"({"error":"invalid-request"})"},
      {"no folder", R"({})", 400, R"({"error":"invalid-request"})"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answered = scan(c.body);
    EXPECT_EQ(answered.status, c.status) << c.name << ": " << answered.body;
    EXPECT_EQ(answered.body, c.reply) << c.name;
  }
  // The good folder still scans afterwards.
  EXPECT_EQ(scan(scan_body(folder)).status, 200);
}

TEST_F(AdminFaceNapImportTest, ThisPlatformOffersNoFolderPicker) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const HttpAnswer availability = http_request(admin_port, "GET", kPickerPath, session);
  EXPECT_EQ(availability.status, 200);
  EXPECT_EQ(availability.body, R"({"available":false})");
  const HttpAnswer picked = http_request(admin_port, "POST", kPickerPath, session, "{}");
  EXPECT_EQ(picked.status, 501);
  EXPECT_EQ(picked.body, R"({"error":"folder-picker-unsupported"})");
}

TEST_F(AdminFaceNapImportTest, AConfirmedReviewIsWrittenIntoTheRunningServer) {
  ASSERT_NO_FATAL_FAILURE(start_console([](const db::MainDatabase& database) {
    ASSERT_NO_FATAL_FAILURE(store_account(database, "carol", "before", 1));
  }));
  const auto folder = scratch / "facenap";
  write_review_folder(folder);
  ASSERT_EQ(scan(scan_body(folder)).status, 200);
  // Before the import the banned name still logs in.
  EXPECT_EQ(login_answer("mallory", "any-password").type, 3);

  const std::string request = R"({"folder":")" + folder.native() + R"(","targets":["users","bans","links"]})";
  const HttpAnswer preview = post(kPreviewPath, request);
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_EQ(preview.body,
            R"({"preview":{"bans":{"added":1,"imported":1,"overwritten":[],"skipped":0},)"
            R"("links":{"added":1,"imported":1,"overwritten":[]},"restartRequired":false,)"
            R"("targets":["users","bans","links"],)"
            R"("users":{"added":1,"clearedLeechActivity":0,"imported":2,"layout":"facenap",)"
            R"("notImported":[{"line":4,"name":"root","reason":"console-level"}],)"
            R"("overwritten":[{"level":1,"name":"carol","newLevel":2,"newName":"carol"}],"passwordReissue":[]}},)"
            R"("previewId":1})");
  // The files the review read are held for the confirmation.
  EXPECT_NE(status().body.find(R"("name":"users","size":)" + std::to_string(review_users_file().size())),
            std::string::npos);

  const HttpAnswer applied = post(kApplyPath, R"({"folder":")" + folder.native() + R"(","previewId":1})");
  ASSERT_EQ(applied.status, 202) << applied.body;
  EXPECT_EQ(applied.body, R"({"started":true})");
  const HttpAnswer ended = status_once_ended();
  EXPECT_NE(ended.body.find(R"({"files":[],"job":{"state":"done","backupFile":"main-pre-import-)"), std::string::npos)
      << ended.body;
  EXPECT_NE(ended.body.find(R"("details":{"backupFile":"main-pre-import-)"), std::string::npos) << ended.body;
  EXPECT_NE(ended.body.find(R"("users":{"added":1,"clearedLeechActivity":0,"imported":2,"layout":"facenap",)"
                            R"("notImportedLines":[4],"overwritten":1,"passwordReissueLines":[]})"),
            std::string::npos)
      << ended.body;
  EXPECT_NE(ended.body.find(R"("outcome":"applied")"), std::string::npos) << ended.body;
  EXPECT_EQ(ended.body.find(R"("linksApplied":null)"), std::string::npos) << ended.body;

  // Without a restart: the imported users log in with their passwords, the overwritten one no
  // longer with the old, and the imported ban refuses at once.
  const struct {
    const char* name;
    std::string nick;
    std::string password;
    std::uint16_t answer;
  } cases[] = {
      // The refusals first: a session that logged in could still hold the name.
      {"a new user with another password", "alice", "secret9", 0},
      {"a new user", "alice", "secret1", 3},
      {"an overwritten user's old password", "carol", "before", 0},
      {"an overwritten user", "carol", "secret2", 3},
      {"the console-level line", "root", "secret3", 3},  // not imported: an unregistered login
      {"an imported ban", "mallory", "any-password", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopbackFrame answer = login_answer(c.nick, c.password);
    EXPECT_EQ(answer.type, c.answer) << answer.payload;
  }
  // The confirmed review is gone with the job.
  const HttpAnswer again = post(kApplyPath, R"({"folder":")" + folder.native() + R"(","previewId":1})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body, R"({"error":"preview-stale"})");
}

TEST_F(AdminFaceNapImportTest, AUserChangedSinceTheReviewStopsTheApplyWithNothingWritten) {
  constexpr std::string_view kCarolId = "3b241101-e2bb-4255-8caf-4136c566a962";
  ASSERT_NO_FATAL_FAILURE(start_console([&](const db::MainDatabase& database) {
    ASSERT_NO_FATAL_FAILURE(store_account(database, "carol", "before", 1, 0, admin::parse_uuid(kCarolId).value().bytes));
  }));
  const auto folder = scratch / "facenap";
  write_review_folder(folder);
  ASSERT_EQ(scan(scan_body(folder)).status, 200);
  const std::string request = R"({"folder":")" + folder.native() + R"(","targets":["users","bans"]})";
  ASSERT_EQ(post(kPreviewPath, request).status, 200);
  // Between the review and the confirmation carol's level changes: the review showed her at 1.
  const HttpAnswer changed = http_request(admin_port, "PUT", "/api/v1/admin/users/registered/" + std::string(kCarolId) +
                                                                 "/level", session, R"({"level":2})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_EQ(post(kApplyPath, R"({"folder":")" + folder.native() + R"(","previewId":1})").status, 202);
  EXPECT_EQ(status_once_ended().body, R"({"files":[],"job":{"state":"changed"},"lastResult":null})");
  // Nothing of the import was written: alice is not registered (any password logs her in),
  // carol keeps her password, and mallory is not banned.
  EXPECT_EQ(login_answer("carol", "secret2").type, 0);
  EXPECT_EQ(login_answer("carol", "before").type, 3);
  EXPECT_EQ(login_answer("alice", "any-password").type, 3);
  EXPECT_EQ(login_answer("mallory", "any-password").type, 3);
}

TEST_F(AdminFaceNapImportTest, AnImportOfTheSettingsIsAppliedByTheStartAfterTheRestart) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_restartable());
  // Before the import the server has a name of its own.
  EXPECT_EQ(get_settings_family(admin_port, "server-name").body.find(R"("serverName":"imported.example")"),
            std::string::npos);
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  // [Server] with the server name, the client port the test holds and the entrance password,
  // CP932 with CR LF.
  write_file(folder / "config", "[Server]\r\n"                              // line 1
                                "ReportHost=imported.example\r\n"           // line 2
                                "Ports=" + std::to_string(port) + "\r\n"    // line 3
                                "LoginPass=entrance-Q7x\r\n");              // line 4
  write_file(folder / "users", users_file());
  ASSERT_EQ(scan(scan_body(folder)).status, 200);
  const HttpAnswer preview = post(kPreviewPath, R"({"folder":")" + folder.native() + R"(","targets":["settings","users"]})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  EXPECT_NE(preview.body.find(R"("restartRequired":true)"), std::string::npos) << preview.body;

  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  ASSERT_NO_FATAL_FAILURE(apply_and_restart(folder, {"entrance-Q7x", form, "ReportHost"}));
  EXPECT_NE(get_settings_family(admin_port, "server-name").body.find(R"("serverName":"imported.example")"),
            std::string::npos);
  const HttpAnswer after = status();
  EXPECT_TRUE(after.body.starts_with(R"({"files":[],"job":{"state":"idle"},"lastResult":{"details":{"backupFile":)"))
      << after.body;
  EXPECT_NE(after.body.find(R"("outcome":"applied")"), std::string::npos) << after.body;
  EXPECT_NE(after.body.find(R"("targets":["settings","users"])"), std::string::npos) << after.body;
  // The imported settings bring the reconnect cool-down back: one login only.
  const LoopbackFrame answer = login_answer("alice", "secret1");
  EXPECT_EQ(answer.type, 3) << answer.payload;
}

// A channel chosen in another letter case than the channels file writes it is still that channel,
// and it comes in with its channel message.
TEST_F(AdminFaceNapImportTest, AChannelChosenInAnotherCaseKeepsItsMessage) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_restartable());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  // Lobby with a member limit of 50, otherwise as in kChannels.
  write_file(folder / "channels", "Lobby \"\" 50 2 1 0 0 \"\" \"\" \"\" 0 0 \"\"\r\n");
  write_file(folder / "chmotd.Lobby", kLobbyMotd);
  ASSERT_EQ(scan(scan_body(folder)).status, 200);
  const HttpAnswer preview =
      post(kPreviewPath, R"({"folder":")" + folder.native() + R"(","targets":["channels"],"channels":["LOBBY"]})");
  ASSERT_EQ(preview.status, 200) << preview.body;
  ASSERT_NO_FATAL_FAILURE(apply_and_restart(folder));
  EXPECT_NE(server->err_text().find("KORVANE_FACENAP_IMPORT_APPLIED"), std::string::npos) << server->err_text();
  const HttpAnswer channels = http_request(admin_port, "GET", "/api/v1/admin/channels", session);
  ASSERT_EQ(channels.status, 200) << channels.body;
  EXPECT_NE(channels.body.find(R"("name":"Lobby")"), std::string::npos) << channels.body;
  EXPECT_NE(channels.body.find(R"("motd":"hello lobby")"), std::string::npos) << channels.body;
}

// A supervisor stops the server (SIGTERM) while a confirmed import hashes its passwords: the job
// stops at its next user, the server ends well within a stop limit, and nothing is written.
TEST_F(AdminFaceNapImportTest, AShutdownWhileThePasswordsAreHashedStopsTheImportWithNothingWritten) {
  ASSERT_NO_FATAL_FAILURE(start_console());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  // Enough users that hashing them all takes this build well over the bound below.
  constexpr int kUsers = 3000;
  const std::string form = security::slavanap_encode_password("secret1").expose().to_string();
  std::string users = "# version 3\r\n";
  for (int i = 0; i < kUsers; ++i) {
    users += "user" + std::to_string(i) + " " + form + " 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n";
  }
  write_file(folder / "users", users);
  ASSERT_EQ(scan(scan_body(folder)).status, 200);
  ASSERT_EQ(post(kPreviewPath, R"({"folder":")" + folder.native() + R"(","targets":["users"]})").status, 200);
  ASSERT_EQ(post(kApplyPath, R"({"folder":")" + folder.native() + R"(","previewId":1})").status, 202);
  // The first hashes are made: the job reports its total.
  const std::string hashing = R"("state":"hashing")";
  const std::string total = R"("total":)" + std::to_string(kUsers);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (std::string body = status().body; body.find(total) == std::string::npos; body = status().body) {
    ASSERT_NE(body.find(hashing), std::string::npos) << body;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << body;
    ::usleep(20'000);
  }
  server->signal(SIGTERM);
  const auto ended = server->finish_within(std::chrono::seconds(15));
  ASSERT_TRUE(ended.has_value()) << "the server waited for the whole import";
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  EXPECT_NE(ended->err.find("KORVANE_FACENAP_IMPORT_STOPPED reason=shutdown applied=false\n"), std::string::npos)
      << ended->err;
  EXPECT_EQ(read_served_text(root, "SELECT CAST(COUNT(*) AS TEXT) FROM users"), "0");
}

// A registered channel holds 2 to 65535 members, so a channels-file limit of 0 is no limit it can
// hold: the review names the file, the line, the field and why, and a review without that channel
// goes on.
TEST_F(AdminFaceNapImportTest, AChannelWithAMemberLimitBelowTwoIsRefusedByItsLineAndField) {
  ASSERT_NO_FATAL_FAILURE(prepare(admit_unregistered_users));
  ASSERT_NO_FATAL_FAILURE(serve_restartable());
  const auto folder = scratch / "facenap";
  std::filesystem::create_directories(folder);
  write_file(folder / "channels",
             "Lobby \"\" 50 2 1 0 0 \"\" \"\" \"\" 0 0 \"\"\r\n"   // line 1
             "Open \"\" 0 1 0 0 0 \"\" \"\" \"\" 0 0 \"\"\r\n");   // line 2: member limit 0
  const HttpAnswer scanned = scan(scan_body(folder));
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  EXPECT_NE(scanned.body.find(R"("memberLimit":0,"name":"Open")"), std::string::npos) << scanned.body;
  const HttpAnswer refused =
      post(kPreviewPath, R"({"folder":")" + folder.native() + R"(","targets":["channels"],"channels":["Lobby","Open"]})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"error":"channel-rejected","field":"member-limit","file":"channels","limit":0,"line":2,)"
                          R"("reason":"member-limit-below-two"})");
  const HttpAnswer without =
      post(kPreviewPath, R"({"folder":")" + folder.native() + R"(","targets":["channels"],"channels":["Lobby"]})");
  EXPECT_EQ(without.status, 200) << without.body;
}

}  // namespace
}  // namespace korvane::test_helpers
