#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unique_fd.hpp"
#include "app/runtime/share_temp/share_temp_root.hpp"
#include "app/runtime/share_temp/stale_share_temp.hpp"

namespace korvane::runtime_bootstrap::share_temp {
namespace {

namespace fs = std::filesystem;
using os_file::UniqueFd;

constexpr std::string_view kStaleName = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

class ShareTempTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-share-temp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  fs::path root() const { return base_ / "korvane-server"; }
  void make_root(mode_t mode = 0700) {
    ASSERT_EQ(::mkdir(root().c_str(), mode), 0);
    ASSERT_EQ(::chmod(root().c_str(), mode), 0);
  }
  // A process directory as a dead process leaves it: the given files, nothing locked.
  fs::path make_directory(std::string_view name, std::initializer_list<std::string_view> files) {
    const fs::path directory = root() / name;
    fs::create_directory(directory);
    for (const std::string_view file : files) std::ofstream(directory / file) << "x";
    return directory;
  }
  // What a live process holds: an exclusive lock on the lock file, through its own open file.
  static UniqueFd lock_exclusively(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd);
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  static bool locked_elsewhere(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  fs::path base_;
};

TEST_F(ShareTempTest, HoldCreatesALockedPrivateDirectoryAndReleaseRemovesIt) {
  auto held = hold_share_temp_root(base_);
  ASSERT_TRUE(held.has_value()) << held.error().message();
  const fs::path directory = held->directory_path();
  EXPECT_EQ(directory.parent_path(), root());
  EXPECT_TRUE(is_canonical_uuid_text(directory.filename().string())) << directory;
  EXPECT_EQ(held->database_path(), directory / "shares.sqlite");
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(locked_elsewhere(directory / "korvane.lock"));
  // The guard is free again once the directory is live.
  EXPECT_FALSE(locked_elsewhere(root() / "korvane-temp.lock"));

  std::ofstream(held->database_path()) << "rows";
  EXPECT_EQ(release_share_temp_root(std::move(*held)), 0U);
  EXPECT_FALSE(fs::exists(directory));
}

TEST_F(ShareTempTest, ReleaseOfAVanishedDirectoryIsNoWarning) {
  auto held = hold_share_temp_root(base_);
  ASSERT_TRUE(held.has_value());
  fs::remove_all(held->directory_path());
  EXPECT_EQ(release_share_temp_root(std::move(*held)), 0U);
}

TEST_F(ShareTempTest, TwoHoldersEachSeeTheOtherInUse) {
  auto first = hold_share_temp_root(base_);
  auto second = hold_share_temp_root(base_);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->directory_path(), second->directory_path());
  std::ostringstream out;
  const auto summary = cleanup_stale_share_temp(base_, out);
  EXPECT_EQ(summary, (StaleTempCleanupSummary{0, 2, 0, 0, 0}));
  EXPECT_EQ(out.str(),
            "KORVANE_SHARE_TEMP_STALE_CLEANUP removed=0 in_use=2 legacy_kept=0 unknown_kept=0 warning_count=0\n");
  EXPECT_TRUE(fs::exists(first->directory_path()));
  EXPECT_TRUE(fs::exists(second->directory_path()));
}

TEST_F(ShareTempTest, UnsafeRootsAreRefusedByTheHoldAndTheScan) {
  struct Case {
    const char* label;
    std::function<void(ShareTempTest&)> setup;
    std::string hold_reason;  // the end of the hold error's text
    std::string scan_error;   // the end of the scan's inspect-root warning
  };
  const std::vector<Case> cases = {
      {"group and other bits", [](ShareTempTest& t) { t.make_root(0755); },
       "korvane-server: accessible by group or others (mode 755; remove it so that it is created again "
       "with mode 700)",
       "accessible by group or others (mode 755; remove it so that it is created again with mode 700)\n"},
      {"symbolic link",
       [](ShareTempTest& t) {
         fs::create_directory(t.base_ / "elsewhere");
         fs::permissions(t.base_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(t.base_ / "elsewhere", t.root());
       },
       "korvane-server: not a plain directory (a link or a file); remove it", " error=not a plain directory\n"},
      {"plain file", [](ShareTempTest& t) { std::ofstream(t.root()) << "x"; },
       "korvane-server: not a plain directory (a link or a file); remove it", " error=not a plain directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    c.setup(*this);
    auto held = hold_share_temp_root(base_);
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().stage, "create-share-temp-root");
    EXPECT_EQ(held.error().path, root());
    EXPECT_EQ(held.error().error.code, std::errc::permission_denied);
    EXPECT_TRUE(held.error().error.text.ends_with(c.hold_reason)) << held.error().error.text;

    std::ostringstream out;
    const auto summary = cleanup_stale_share_temp(base_, out);
    EXPECT_EQ(summary, (StaleTempCleanupSummary{0, 0, 0, 0, 1}));
    const std::string lines = out.str();
    EXPECT_TRUE(lines.starts_with("KORVANE_SHARE_TEMP_STALE_CLEANUP_WARNING operation=inspect-root directory=- "
                                  "error="))
        << lines;
    EXPECT_TRUE(lines.find(c.scan_error) != std::string::npos) << lines;
    // The scan stops at the root: one warning and no summary line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  }
}

TEST_F(ShareTempTest, AMissingRootPrintsNothing) {
  std::ostringstream out;
  EXPECT_EQ(cleanup_stale_share_temp(base_, out), StaleTempCleanupSummary{});
  EXPECT_EQ(out.str(), "");
}

// One directory per case in an otherwise empty root; the scan runs once.
TEST_F(ShareTempTest, StaleScanRemovesOnlyWhatNoLiveProcessHolds) {
  struct Case {
    const char* label;
    std::function<void(ShareTempTest&, std::vector<UniqueFd>&)> setup;
    StaleTempCleanupSummary summary;
    std::vector<std::string> kept;  // paths under the root that must still be there
    std::vector<std::string> gone;  // paths under the root that must be gone
    std::string line;               // a line the output must hold ("" for no output at all)
  };
  const std::string stale(kStaleName);
  const std::vector<Case> cases = {
      {"dead process", [&](ShareTempTest& t, auto&) {
         t.make_directory(stale, {"korvane.lock", "shares.sqlite", "shares.sqlite-wal", "shares.sqlite-shm",
                                  "operations.sqlite-journal"});
       },
       {1, 0, 0, 0, 0}, {}, {stale},
       "KORVANE_SHARE_TEMP_STALE_CLEANUP removed=1 in_use=0 legacy_kept=0 unknown_kept=0 warning_count=0"},
      {"lock held by a live process", [&](ShareTempTest& t, auto& held) {
         const fs::path directory = t.make_directory(stale, {"korvane.lock", "shares.sqlite"});
         held.push_back(lock_exclusively(directory / "korvane.lock"));
       },
       {0, 1, 0, 0, 0}, {stale + "/korvane.lock", stale + "/shares.sqlite"}, {}, "in_use=1"},
      {"no lock file", [&](ShareTempTest& t, auto&) { t.make_directory(stale, {"shares.sqlite"}); },
       {0, 0, 1, 0, 0}, {stale + "/shares.sqlite"}, {}, "legacy_kept=1"},
      {"foreign file", [&](ShareTempTest& t, auto&) {
         t.make_directory(stale, {"korvane.lock", "shares.sqlite", "notes.txt"});
       },
       {0, 0, 0, 1, 0}, {stale + "/korvane.lock", stale + "/notes.txt"}, {stale + "/shares.sqlite"},
       "KORVANE_SHARE_TEMP_STALE_KEPT reason=unknown-files directory=" + stale},
      {"lock that is no file", [&](ShareTempTest& t, auto&) {
         const fs::path directory = t.make_directory(stale, {"shares.sqlite"});
         fs::create_directory(directory / "korvane.lock");
       },
       {0, 0, 0, 1, 0}, {stale + "/korvane.lock", stale + "/shares.sqlite"}, {}, "unknown_kept=1"},
      {"upper-case UUID", [](ShareTempTest& t, auto&) {
         t.make_directory("0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", {"korvane.lock", "shares.sqlite"});
       },
       {}, {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0/shares.sqlite"}, {}, ""},
      {"braced UUID", [](ShareTempTest& t, auto&) {
         t.make_directory("{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", {"korvane.lock"});
       },
       {}, {"{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}/korvane.lock"}, {}, ""},
      {"symlinked entry", [&](ShareTempTest& t, auto&) {
         t.make_directory("target", {"korvane.lock", "shares.sqlite"});
         fs::create_directory_symlink(t.root() / "target", t.root() / stale);
       },
       {}, {stale, "target/korvane.lock", "target/shares.sqlite"}, {}, ""},
      {"file with a UUID name", [&](ShareTempTest& t, auto&) { std::ofstream(t.root() / stale) << "x"; },
       {}, {stale}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    make_root();
    std::vector<UniqueFd> held;
    c.setup(*this, held);
    std::ostringstream out;
    EXPECT_EQ(cleanup_stale_share_temp(base_, out), c.summary);
    for (const auto& path : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(root() / path))) << path;
    for (const auto& path : c.gone) EXPECT_FALSE(fs::exists(fs::symlink_status(root() / path))) << path;
    if (c.line.empty()) {
      EXPECT_EQ(out.str(), "");
    } else {
      EXPECT_NE(out.str().find(c.line), std::string::npos) << out.str();
    }
  }
}

TEST_F(ShareTempTest, TheCleanupThreadRunsOnePass) {
  make_root();
  const fs::path directory = make_directory(kStaleName, {"korvane.lock"});
  start_share_temp_cleanup_thread(base_);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(directory) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(directory));
}

TEST(StaleShareTempNames, KnownDatabaseFiles) {
  for (const char* name : {"shares.sqlite", "shares.sqlite-journal", "shares.sqlite-wal", "shares.sqlite-shm",
                           "operations.sqlite", "operations.sqlite-journal", "operations.sqlite-wal",
                           "operations.sqlite-shm"}) {
    EXPECT_TRUE(is_known_database_file(name)) << name;
  }
  for (const char* name : {"shares.sqlite-", "shares.sqlite.bak", "shares", "korvane.lock", "main.sqlite",
                           "operations.sqlite-wal2"}) {
    EXPECT_FALSE(is_known_database_file(name)) << name;
  }
}

}  // namespace
}  // namespace korvane::runtime_bootstrap::share_temp
