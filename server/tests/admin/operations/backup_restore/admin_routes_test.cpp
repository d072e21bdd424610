#include "admin/operations/backup_restore/admin_routes.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "backup_fixture.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::backup_restore {
namespace {

namespace fs = std::filesystem;
using testing::BackupFixture;
using testing::read_file;

// A body handed over in fixed frames; can break off after them.
class FrameBody final : public UploadBody {
 public:
  explicit FrameBody(std::vector<BodyFrame> frames, bool breaks = false)
      : frames_(frames.begin(), frames.end()), breaks_(breaks) {}

  [[nodiscard]] rt::Awaitable<std::expected<std::optional<BodyFrame>, BodyReadError>> next() override {
    ++reads;
    if (frames_.empty()) {
      if (breaks_) co_return std::unexpected(BodyReadError::Broken);
      co_return std::optional<BodyFrame>();
    }
    BodyFrame frame = std::move(frames_.front());
    frames_.pop_front();
    co_return std::optional<BodyFrame>(std::move(frame));
  }

  int reads = 0;

 private:
  std::deque<BodyFrame> frames_;
  bool breaks_;
};

std::vector<BodyFrame> chunks_of(const std::string& bytes, std::size_t size) {
  std::vector<BodyFrame> frames;
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    frames.push_back(BodyFrame{true, bytes.substr(at, size)});
  }
  return frames;
}

RequestHeaders length_header(std::string value) {
  return RequestHeaders{{{"Content-Length", std::move(value)}}};
}

// A header of one page of `page_size` bytes, `pages` pages, padded to `total` bytes.
std::string sqlite_like(std::uint16_t page_size, std::uint32_t pages, std::size_t total) {
  std::string bytes(total, '\0');
  bytes.replace(0, 16, std::string("SQLite format 3\0", 16));
  bytes[16] = static_cast<char>(page_size >> 8);
  bytes[17] = static_cast<char>(page_size & 0xff);
  for (int i = 0; i < 4; ++i) bytes[28 + i] = static_cast<char>(pages >> (8 * (3 - i)));
  return bytes;
}

class AdminRoutesTest : public BackupFixture {
 public:
  AuthenticatedAdmin admin{std::string("alice")};
  fs::path upload_path() const { return root() / "state" / "restore-upload.sqlite"; }

  // The upload handler run to its end on a runtime of its own, as the admin router runs it.
  AdminReply upload(std::optional<AuthenticatedAdmin> by, RequestHeaders headers, UploadBody& body) {
    auto shared = std::make_shared<const BackupContext>(context);
    return rt::block_on(runtime, receive_restore_upload(shared, std::move(by), std::move(headers), body));
  }

  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

TEST_F(AdminRoutesTest, TheSettingsViewAndAManualBackup) {
  auto empty = handle_backup_settings(context);
  EXPECT_EQ(empty, (AdminReply{200, "application/json",
                               R"({"revision":1,"retentionDays":90,"generations":[]})"}));
  auto first = handle_backup_run(context, &admin);
  auto second = handle_backup_run(context, &admin);
  ASSERT_EQ(second.status, 200) << second.body;
  // Manual backups are never dropped as duplicates.
  EXPECT_NE(second.body.find("main-manual-"), std::string::npos);
  EXPECT_NE(second.body.find("},{"), std::string::npos);  // two generations listed
  EXPECT_EQ(log->audits, (std::vector<std::string>{"alice database.backup.manual main.sqlite",
                                                   "alice database.backup.manual main.sqlite"}));
  auto connection = temp.connect();
  EXPECT_EQ(
      db::testing::count(
          connection, "SELECT COUNT(*) FROM audit_events WHERE action = 'database.backup.manual'"),
      2);
}

TEST_F(AdminRoutesTest, AManualBackupWhoseAuditFailsKeepsItsGeneration) {
  {
    auto connection = temp.connect();
    db::testing::exec(connection,
                      "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  auto done = run_manual_backup(context, "alice");
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(log->audits.empty());
  std::size_t generations = 0;
  for (const auto& entry : fs::directory_iterator(context.backups_dir)) {
    if (entry.path().extension() == ".sqlite") ++generations;
  }
  EXPECT_EQ(generations, 1u);
}

TEST_F(AdminRoutesTest, TheViewWritesAnUnknownCountAsNull) {
  BackupSettingsView view{1, 7, {GenerationRow{"main-x-1.sqlite", "2026-01-01T00:00:00Z", 4096, "ab", 65, std::nullopt}}};
  EXPECT_EQ(write_backup_settings_view(view),
            R"({"revision":1,"retentionDays":7,"generations":[{"fileName":"main-x-1.sqlite","createdAt":"2026-01-01T00:00:00Z","sizeBytes":4096,"sha256":"ab","schemaVersion":65,"registeredUsers":null}]})");
  EXPECT_EQ(write_restore_reply(false), R"({"restartRequired":true,"auditWarning":false})");
}

TEST_F(AdminRoutesTest, ChangingRoutesWithoutAnAdministratorAre401) {
  const AdminReply unauthorized{401, "", ""};
  FrameBody body({});
  EXPECT_EQ(handle_backup_run(context, nullptr), unauthorized);
  EXPECT_EQ(handle_restore_generation(context, nullptr, "application/json", "{}"), unauthorized);
  EXPECT_EQ(upload(std::nullopt, length_header("4096"), body), unauthorized);
  EXPECT_EQ(body.reads, 0);
}

TEST_F(AdminRoutesTest, GenerationRestoreChecksTheNameThenTheCatalogue) {
  struct Case {
    std::string body;
    int status;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {R"({"fileName":"../main.sqlite"})", 400, R"({"error":"invalid_restore_generation"})"},
      {R"({"fileName":"main.db"})", 400, R"({"error":"invalid_restore_generation"})"},
      {R"({"fileName":"x.sqlit"})", 400, R"({"error":"invalid_restore_generation"})"},
      {R"({"fileName":"nosuch.sqlite"})", 400, R"({"error":"invalid_restore_database"})"},
  };
  for (const auto& c : cases) {
    auto reply = handle_restore_generation(context, &admin, "application/json", c.body);
    EXPECT_EQ(reply.status, c.status) << c.body;
    EXPECT_EQ(reply.body, c.reply) << c.body;
  }
  auto refused = handle_restore_generation(context, &admin, "application/json", "{");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.content_type, "text/plain; charset=utf-8");
  // A key beside fileName is refused by the reader, before the name is looked at.
  auto extra = handle_restore_generation(context, &admin, "application/json",
                                         R"({"fileName":"nosuch.sqlite","force":true})");
  EXPECT_EQ(extra.status, 422);
  EXPECT_EQ(extra.content_type, "text/plain; charset=utf-8");
  EXPECT_NE(extra.body.find("unknown field `force`"), std::string::npos) << extra.body;
  // A name that is not UTF-8 is never a generation's.
  EXPECT_FALSE(is_bare_generation_name("main-\xff.sqlite"));
  EXPECT_TRUE(is_bare_generation_name("main-\xc3\xa9.sqlite"));
}

TEST_F(AdminRoutesTest, GenerationRestoreStagesAListedGeneration) {
  auto manifest = create_generation(context, kLabelManual);
  ASSERT_TRUE(manifest.has_value());
  auto reply = handle_restore_generation(
      context, &admin, "application/json", R"({"fileName":")" + manifest->database_file + R"("})");
  EXPECT_EQ(reply, (AdminReply{200, "application/json",
                               R"({"restartRequired":true,"auditWarning":false})"}));
  EXPECT_TRUE(fs::exists(pending_restore_path(root())));
}

TEST_F(AdminRoutesTest, UploadsAreRefusedOnTheirHeadersBeforeAnyWrite) {
  struct Case {
    std::string name;
    RequestHeaders headers;
  };
  const std::vector<Case> cases = {
      {"chunked without length", RequestHeaders{{{"Transfer-Encoding", "chunked"}}}},
      {"sign alone", length_header("+")},
      {"minus", length_header("-4096")},
      {"not digits", length_header("40 96")},
      {"overflow", length_header("18446744073709551616")},
      {"below 100", length_header("99")},
  };
  for (const auto& c : cases) {
    FrameBody body({BodyFrame{true, std::string(4096, 'x')}});
    auto reply = upload(admin, c.headers, body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.body, R"({"error":"invalid_restore_upload"})") << c.name;
    EXPECT_EQ(body.reads, 0) << c.name;
    EXPECT_FALSE(fs::exists(root() / "state")) << c.name;
  }
  EXPECT_EQ(parse_content_length("+4096"), std::optional<std::uint64_t>(4096));
  EXPECT_EQ(parse_content_length("18446744073709551615"),
            std::optional<std::uint64_t>(18446744073709551615ull));
}

TEST_F(AdminRoutesTest, UploadBodiesAreCheckedAsTheyArrive) {
  struct Case {
    std::string name;
    std::string declared;
    std::vector<BodyFrame> frames;
    bool breaks;
    std::string error;
  };
  const std::string one_page = sqlite_like(512, 1, 100);
  const std::string page_4096 = sqlite_like(4096, 1, 4096);
  std::vector<BodyFrame> excess = chunks_of(page_4096, 1000);
  excess.push_back(BodyFrame{true, "x"});
  // Three MiB, so that batches were written before the excess arrives.
  const std::string pages_768 = sqlite_like(4096, 768, 768 * 4096);
  std::vector<BodyFrame> late_excess = chunks_of(pages_768, 64 * 1024);
  late_excess.push_back(BodyFrame{true, "x"});
  const std::vector<Case> cases = {
      {"100 bytes claiming 512", "100", {BodyFrame{true, one_page}}, false, "invalid_restore_upload"},
      {"longer than declared", "4096", excess, false, "invalid_restore_upload"},
      {"longer than declared after written batches", std::to_string(pages_768.size()), late_excess, false,
       "invalid_restore_upload"},
      {"broken off after written batches", std::to_string(pages_768.size()),
       chunks_of(pages_768.substr(0, 2 * 1024 * 1024), 64 * 1024), true, "invalid_restore_upload"},
      {"shorter than declared", "4096", chunks_of(page_4096.substr(0, 4000), 1000), false,
       "invalid_restore_upload"},
      {"broken off", "4096", chunks_of(page_4096.substr(0, 2000), 1000), true,
       "invalid_restore_upload"},
      {"bad page size", "4096", chunks_of(sqlite_like(1000, 1, 4096), 7), false,
       "invalid_restore_upload"},
      {"not sqlite", "4096", {BodyFrame{true, std::string(4096, 'x')}}, false,
       "invalid_restore_upload"},
      {"empty database of another program", "4096", chunks_of(page_4096, 33), false,
       "invalid_restore_database"},
  };
  for (const auto& c : cases) {
    FrameBody body(c.frames, c.breaks);
    auto reply = upload(admin, length_header(c.declared), body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.body, R"({"error":")" + c.error + R"("})") << c.name;
    EXPECT_FALSE(fs::exists(upload_path())) << c.name;
  }
}

TEST_F(AdminRoutesTest, AnUploadedDatabaseIsStaged) {
  auto manifest = create_generation(context, kLabelManual);
  ASSERT_TRUE(manifest.has_value());
  const std::string bytes = read_file(context.backups_dir / manifest->database_file);
  std::vector<BodyFrame> frames = chunks_of(bytes, 3000);
  frames.insert(frames.begin() + 1, BodyFrame{false, "trailer"});
  FrameBody body(frames);
  auto reply = upload(admin, length_header(std::to_string(bytes.size())), body);
  EXPECT_EQ(reply, (AdminReply{200, "application/json",
                               R"({"restartRequired":true,"auditWarning":false})"}));
  EXPECT_TRUE(fs::exists(pending_restore_path(root())));
  EXPECT_FALSE(fs::exists(upload_path()));
}

}  // namespace
}  // namespace korvane::backup_restore
