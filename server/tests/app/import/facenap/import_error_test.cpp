#include "app/import/facenap/import_error.hpp"

#include <gtest/gtest.h>

namespace korvane::facenap {
namespace {

using ImportKind = FaceNapImportErrorKind;
using E = FaceNapImportError;

TEST(ImportError, TextsAndIds) {
  const std::vector<std::filesystem::path> wal{"state/pending-restore.sqlite-wal"};
  const std::vector<std::filesystem::path> two{"state/a", "state/b"};
  const struct {
    FaceNapImportError error;
    std::string text;
    std::string id;
  } cases[] = {
      {E::unreadable("bans", "Permission denied"), "cannot read FaceNap bans", "unreadable"},
      {E::users({FaceNapUsersErrorKind::MixedLayout, 3, 12, 2, 11}), "FaceNap users line 3 has 12 fields but line 2 has 11",
       "users-mixed-layout"},
      {E::users({FaceNapUsersErrorKind::UnsupportedVersion}), "FaceNap users file declares an unverified version",
       "users-unsupported-version"},
      {E::unresolvable_folder("data-root", "No such file"), "cannot resolve the data-root folder", "unresolvable-folder"},
      {E::of(ImportKind::OverlappingFolders), "the FaceNap folder and the data root overlap", "overlapping-folders"},
      {E::of(ImportKind::PendingRestore),
       "a restore is pending in the data root; start the server once to apply it before importing", "pending-restore"},
      {E::with_paths(ImportKind::PendingRestoreBlocked, wal),
       "a restore is pending but blocked by leftovers (state/pending-restore.sqlite-wal); remove the listed paths, then "
       "start the server once to apply it",
       "pending-restore-blocked"},
      {E::with_paths(ImportKind::PendingRestoreLeftovers, two),
       "the pending restore location has leftovers (state/a, state/b); remove the listed paths and import again",
       "pending-restore-leftovers"},
      {E::with_paths(ImportKind::RestoreRollbackPresent, wal),
       "a restore rollback copy is present (state/pending-restore.sqlite-wal); it can hold the only copy of the real "
       "data, so keep it and move the listed paths out of the data root before importing",
       "restore-rollback-present"},
      {E::of(ImportKind::RestoreStateUnknown), "cannot check the data root for a pending restore or a rollback copy",
       "restore-state-unknown"},
      {E::target_not_empty(3), "the import target already has 3 user rows", "target-not-empty"},
      {E::target_has_linked_servers(2), "the import target already has 2 linked servers", "target-has-linked-servers"},
      {E::of(ImportKind::TargetSettingsSaved),
       "the import target already has saved OpenNap settings; import into a data root that has not been served",
       "target-settings-saved"},
      {E::of(ImportKind::Settings, "x"), "import target settings failed", "settings"},
      {E::of(ImportKind::UserIdBlacklist), "import target user id blacklist failed", "user-id-blacklist"},
      {E::of(ImportKind::Backup), "pre-import backup failed", "backup"},
      {E::of(ImportKind::Persistence), "import target database failed", "persistence"},
      {E::config_unreadable({FaceNapConfigErrorKind::DuplicateKey, 3, "Server", "KEY", 2}),
       "FaceNap config cannot be read", "config-duplicate-key"},
      {E::config({"Server", "MaxConnections", 12, "is not a decimal integer"}),
       "FaceNap config [Server] MaxConnections (line 12) is not a decimal integer", "config"},
      {E::config({"Server", "MaxConnections", std::nullopt, "is not a decimal integer"}),
       "FaceNap config [Server] MaxConnections: is not a decimal integer", "config"},
      {E::servers({5, ServersFileField::Port, ServersFileFault::OutOfRange}),
       "FaceNap servers line 5 (port) is out of range", "servers"},
      {E::bans({FaceNapBanLineErrorKind::FieldCount, 4, 10}), "FaceNap bans line 4 has 10 fields (5 to 9 are read)",
       "bans"},
      {E::motd({FaceNapMotdErrorKind::BareLineFeed, 2}), "FaceNap motd line 2 ends with LF without CR", "motd-bare-lf"},
      {E::motd({FaceNapMotdErrorKind::LineTooLong, 1, 300, 255}),
       "FaceNap motd line 1 is 300 bytes, over the 255-byte client limit", "motd-line-too-long"},
      {E::of(ImportKind::Channels), "import target channels failed", "channels"},
      {E::of(ImportKind::PasswordDenyList), "import target password deny list failed", "password-deny-list"},
      {E::of(ImportKind::FilenameBlockList), "import target filename block list failed", "filename-block-list"},
      {E::of(ImportKind::Points), "import target points failed", "points"},
      {E::of(ImportKind::LinkSettings), "import target link settings failed", "link-settings"},
      {E::of(ImportKind::LogSettings), "import target log output settings failed", "log-settings"},
      {E::target_changed("channel-policy"), "import target channel-policy changed after the review", "target-changed"},
      {E::of(ImportKind::Staging), "the staged import copy failed", "staging"},
      {E::staging_not_removed("busy", two, E::of(ImportKind::Staging)),
       "the import stopped (the staged import copy failed) but state/a, state/b could not be removed; remove the "
       "listed paths before starting the server",
       "staging-not-removed"},
      {E::swap_recovered("rename failed", "pre-import-1.sqlite"),
       "replacing main.sqlite failed and the original was put back: rename failed; the pre-import backup is "
       "pre-import-1.sqlite",
       "swap-recovered"},
      {E::swap_unrecoverable("rename failed", "pre-import-1.sqlite", std::nullopt, std::nullopt),
       "replacing main.sqlite failed and could not be undone: rename failed; the pre-import backup is "
       "pre-import-1.sqlite",
       "swap-unrecoverable"},
      {E::swap_unrecoverable("rename failed", "b.sqlite", "state/main-before-restore.sqlite",
                             "state/pending-restore.sqlite"),
       "replacing main.sqlite failed and could not be undone: rename failed; the pre-import backup is b.sqlite; the "
       "previous database is at state/main-before-restore.sqlite; the import copy is at state/pending-restore.sqlite",
       "swap-unrecoverable"},
      {E::of(ImportKind::SwapNotApplied), "the staged import copy disappeared before it replaced main.sqlite",
       "swap-not-applied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_import_error(c.error), c.text);
    EXPECT_EQ(import_error_id(c.error), c.id) << c.text;
  }
}

TEST(ImportError, ACarriedErrorKeepsItsCause) {
  const FaceNapImportError wrapped =
      E::staging_not_removed("Device or resource busy", {"state/facenap-import.sqlite"},
                             E::swap_recovered("disk full", "pre-import.sqlite"));
  ASSERT_NE(wrapped.stopped_by, nullptr);
  EXPECT_EQ(wrapped.stopped_by->kind, ImportKind::SwapRecovered);
  EXPECT_EQ(wrapped.cause, "Device or resource busy");
  const FaceNapImportError copy = wrapped;  // the carried error is shared, not lost
  EXPECT_EQ(display_import_error(copy), display_import_error(wrapped));
}

}  // namespace
}  // namespace korvane::facenap
