// The FaceNap import routes over the server's own folder access: a folder the test writes from
// the file formats is scanned through the route, and the review of users, bans and linked
// servers is prepared over the folder that scan left in the routes' state, against a database
// with an account, a ban and a linked server it overwrites.

#include "app/bindings/facenap_import_bindings.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include "../../admin/operations/registered_users/registered_users_fixture.hpp"
#include "../../storage/db/temp_database.hpp"
#include "admin/listener/http/authenticated_admin.hpp"
#include "admin/operations/facenap_import/import_routes.hpp"
#include "base/json/value_tree.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "settings/store/settings_sections_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::main {
namespace {

using admin::ImportTarget;

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// name, password form (16 letters a-p: none usable), level, downloads, uploads, last IP, last
// seen, state bits, points and three fields that are not read.
const std::string kUsers =
    "# version 3\r\n"                                                            // line 1
    "alice abcdefghijklmnop 1 0 0 10.0.0.1 1700000000 0 0 0 0 0\r\n"             // line 2: meets Alice
    "bob abcdefghijklmnop 2 0 0 10.0.0.2 1700000000 0 0 0 0 0\r\n"               // line 3: new
    "carol abcdefghijklmnop 9 0 0 10.0.0.3 1700000000 0 0 0 0 0\r\n"             // line 4: level 9
    "BOB abcdefghijklmnop 1 0 0 10.0.0.4 1700000000 0 0 0 0 0\r\n"               // line 5: bob again
    "dave abcdefghijklmnop 1 0 0 10.0.0 1700000000 0 0 0 0 0\r\n"                // line 6: three-part address
    "\x83\x65\x83\x58\x83\x67 abcdefghijklmnop 1 0 0 10.0.0.7 1700000000 0 0 0 0 0\r\n";  // line 7: katakana TESUTO

// name pattern, address pattern, admin, banned at, expires at (0 never), reason.
const std::string kBans =
    "eve *.*.* admin 100 0 spam\r\n"       // line 1: the key eve!*, stored
    "mallory 10.0.0.9 admin 100 0 x\r\n";  // line 2: new

// host, port, my password, remote password, authentication, compression, relink, comment, forced IP
const std::string kServers =
    "# Version 2\r\n"                                          // line 1
    "peer.example 8888 mine theirs 1 0 60 \"\" \"\"\r\n"       // line 2: stored
    "other.example 8889 mine theirs 1 0 60 \"\" \"\"\r\n";     // line 3: new

class FaceNapImportBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
    database_.emplace(std::move(*opened));
    // Saved settings (two-byte names off, as by default), Alice, a ban of eve and a linked peer.
    ASSERT_TRUE(open_nap_settings::load_or_bootstrap_open_nap_settings(*database_, "korvane.example").has_value());
    db::Connection c = temp_.connect();
    registered_users::testing::insert_account(c, {.id_byte = 1, .username = "Alice", .level = 3});
    db::testing::exec(c,
                      "INSERT INTO ban_entries (id, username, ip_address, banned_at_utc, reason) "
                      "VALUES (x'01', 'EVE', NULL, '2024-01-01 00:00:00', 'r')");
    db::testing::exec(c,
                      "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext) "
                      "VALUES ('peer.example', 8888, 1, x'00')");
    state_ = std::make_shared<admin_facenap_import::ImportRouteState>(admin_facenap_import::ImportRouteState{
        *database_, temp_.dir(), {}, facenap_folder_access(*database_)});
    service_ = admin_facenap_import::facenap_import_router(state_).into_service();
    folder_ = temp_.dir() / "facenap";
    std::filesystem::create_directories(folder_);
    write_file(folder_ / "users", kUsers);
    write_file(folder_ / "bans", kBans);
    write_file(folder_ / "servers", kServers);
  }

  admin_http::AdminResponse scan(const std::filesystem::path& folder) {
    admin_http::AdminRequest request;
    request.method = "POST";
    request.target = std::string(admin_facenap_import::kRouteImportScan);
    request.body = R"({"folder":")" + folder.native() + R"("})";
    request.headers.add("Content-Type", "application/json");
    request.request_extensions.insert(std::make_shared<const admin_http::AuthenticatedAdmin>());
    return rt::block_on(runtime_, service_(std::move(request)));
  }

  db::testing::TempDatabase temp_;
  std::optional<db::MainDatabase> database_;
  rt::Runtime runtime_{rt::RuntimeOptions{.io_threads = 1}};
  std::shared_ptr<admin_facenap_import::ImportRouteState> state_;
  admin_http::AdminService service_;
  std::filesystem::path folder_;
};

TEST_F(FaceNapImportBindingsTest, TheReviewOfTheScannedFolderShowsWhatItAddsOverwritesAndLeaves) {
  const auto scanned_reply = scan(folder_);
  ASSERT_EQ(scanned_reply.status, 200) << scanned_reply.body;
  const auto scanned = state_->import_state->contents().scanned;
  ASSERT_TRUE(scanned);

  const auto review =
      state_->folders->prepare_review(*scanned, {{ImportTarget::Users, ImportTarget::Bans, ImportTarget::Links}, {}});
  ASSERT_TRUE(review.has_value()) << review.error().json;
  EXPECT_EQ(review->files.size(), 3u);
  EXPECT_EQ(review->files.at("users"), kUsers);
  const auto preview = json::parse_to_value(review->preview);
  ASSERT_TRUE(preview.has_value()) << review->preview;
  const auto& sections = preview->as_object();
  EXPECT_EQ(sections.at("restartRequired"), boost::json::value(false));

  const auto& users = sections.at("users").as_object();
  EXPECT_EQ(users.at("imported"), boost::json::value(2)) << review->preview;
  EXPECT_EQ(users.at("added"), boost::json::value(1)) << review->preview;
  ASSERT_EQ(users.at("overwritten").as_array().size(), 1u) << review->preview;
  EXPECT_EQ(users.at("overwritten").as_array()[0].as_object().at("name"), boost::json::value("Alice"));
  // Each crafted line is left out with its reason.
  const struct {
    std::uint64_t line;
    const char* reason;
  } left_out[] = {{4, "invalid-level"}, {5, "duplicate-name"}, {6, "invalid-ip-address"},
                  {7, "two-byte-name-not-allowed"}};
  const auto& not_imported = users.at("notImported").as_array();
  ASSERT_EQ(not_imported.size(), std::size(left_out)) << review->preview;
  for (std::size_t i = 0; i < not_imported.size(); ++i) {
    const auto& entry = not_imported[i].as_object();
    EXPECT_EQ(entry.at("line"), boost::json::value(left_out[i].line)) << review->preview;
    EXPECT_EQ(entry.at("reason"), boost::json::value(left_out[i].reason)) << review->preview;
  }

  const auto& bans = sections.at("bans").as_object();
  EXPECT_EQ(bans.at("imported"), boost::json::value(2)) << review->preview;
  EXPECT_EQ(bans.at("added"), boost::json::value(1)) << review->preview;
  EXPECT_EQ(bans.at("overwritten").as_array().size(), 1u) << review->preview;
  const auto& links = sections.at("links").as_object();
  EXPECT_EQ(links.at("imported"), boost::json::value(2)) << review->preview;
  EXPECT_EQ(links.at("added"), boost::json::value(1)) << review->preview;
  EXPECT_EQ(links.at("overwritten").as_array().size(), 1u) << review->preview;
  EXPECT_FALSE(review->fingerprint.empty());
}

TEST_F(FaceNapImportBindingsTest, AFileSwappedForAFifoAfterTheScanIsRefusedWithoutOpeningIt) {
  ASSERT_EQ(scan(folder_).status, 200);
  const auto scanned = state_->import_state->contents().scanned;
  ASSERT_TRUE(scanned);
  std::filesystem::remove(folder_ / "users");
  ASSERT_EQ(::mkfifo((folder_ / "users").c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  const auto review = state_->folders->prepare_review(*scanned, {{ImportTarget::Users}, {}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_FALSE(review.has_value());
  EXPECT_EQ(review.error().json, R"({"error":"unexpected-file"})");
}

}  // namespace
}  // namespace korvane::main
