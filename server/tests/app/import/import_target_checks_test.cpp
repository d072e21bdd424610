#include "app/import/import_target_checks.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

namespace fs = std::filesystem;
using db::testing::TempDatabase;
using Kind = facenap::FaceNapImportErrorKind;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(ImportTargetChecks, TheFolderAndTheDataRootMustLieApart) {
  const TempDatabase scratch;
  const fs::path root = scratch.dir() / "root";
  const fs::path inside = root / "facenap";
  const fs::path apart = scratch.dir() / "facenap";
  fs::create_directories(inside);
  fs::create_directories(apart);
  fs::create_directory_symlink(inside, scratch.dir() / "link");
  struct Case {
    const char* name;
    fs::path folder;
    fs::path data_root;
    std::optional<Kind> refused;
  };
  const std::vector<Case> cases = {
      {"apart", apart, root, std::nullopt},
      {"the same folder", root, root, Kind::OverlappingFolders},
      {"the folder inside the data root", inside, root, Kind::OverlappingFolders},
      {"the data root inside the folder", scratch.dir(), root, Kind::OverlappingFolders},
      {"inside through a symbolic link", scratch.dir() / "link", root, Kind::OverlappingFolders},
      {"a name that only shares a prefix", scratch.dir() / "root2", root, std::nullopt},
      {"a folder that does not resolve", scratch.dir() / "missing", root, Kind::UnresolvableFolder},
  };
  fs::create_directories(scratch.dir() / "root2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_source_overlap(c.folder, c.data_root);
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value()) << facenap::display_import_error(checked.error());
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind, *c.refused);
    }
  }
}

TEST(ImportTargetChecks, ARestoreLeftInTheStateFolderRefusesTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::string> state_files;
    std::optional<Kind> refused;
    std::size_t paths = 0;
  };
  const std::vector<Case> cases = {
      {"nothing pending", {}, std::nullopt},
      {"a pending restore", {"pending-restore.sqlite"}, Kind::PendingRestore},
      {"a pending restore with its journal", {"pending-restore.sqlite", "pending-restore.sqlite-journal"},
       Kind::PendingRestoreBlocked, 1},
      {"companions without the restore", {"pending-restore.sqlite-wal", "pending-restore.sqlite-shm"},
       Kind::PendingRestoreLeftovers, 2},
      {"a rollback copy", {"main-before-restore.sqlite-wal"}, Kind::RestoreRollbackPresent, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDatabase temp;
    { db::MainDatabase created{db::schema::open_main_database(temp.path()).value()}; }
    for (const auto& name : c.state_files) touch(temp.dir() / "state" / name);
    const auto target = check_import_target(temp.dir());
    if (!c.refused) {
      EXPECT_TRUE(target.has_value()) << facenap::display_import_error(target.error());
      continue;
    }
    ASSERT_FALSE(target.has_value());
    EXPECT_EQ(target.error().kind, *c.refused);
    EXPECT_EQ(target.error().paths.size(), c.paths);
  }
}

TEST(ImportTargetChecks, AServedTargetIsRefused) {
  struct Case {
    const char* name;
    const char* served;
    Kind refused;
  };
  const std::vector<Case> cases = {
      {"one user row",
       "INSERT INTO users (id, username, username_key, username_key_version, password_hash, password_kind, level, "
       "enabled, created_at, updated_at, created_by) VALUES "
       "(x'0000000000000000000000000000000a', 'Alice', 'alice', 1, 'h', 'normal', 1, 1, 100, 100, 'admin')",
       Kind::TargetNotEmpty},
      {"one linked server",
       "INSERT INTO linked_servers (hostname, port, enabled, password_ciphertext) VALUES ('peer.example', 8888, 1, x'00')",
       Kind::TargetHasLinkedServers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDatabase temp;
    const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
    {
      auto connection = temp.connect();
      db::testing::exec(connection, c.served);
    }
    const auto empty = check_target_is_empty(database);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, c.refused);
    if (c.refused == Kind::TargetNotEmpty) {
      EXPECT_EQ(facenap::display_import_error(empty.error()), "the import target already has 1 user rows");
    }
  }
}

}  // namespace
}  // namespace korvane::facenap_import
