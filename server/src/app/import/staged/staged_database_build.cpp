#include "app/import/staged/staged_database_build.hpp"

#include <system_error>
#include <utility>
#include <vector>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/interrupted_swap.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"
#include "app/import/apply/reviewed_import.hpp"
#include "app/import/channel_merge.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_settings_apply.hpp"
#include "app/import/import_target_checks.hpp"
#include "base/security/application_secret.hpp"
#include "state/channels/store/channel_store.hpp"
#include "state/channels/store/channel_store_updates.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::staged_import {
namespace {

namespace fs = std::filesystem;
using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;
using facenap_review::AdminImportErrorKind;

AdminImportError staging_error(std::string text) {
  return AdminImportError::of_import(FaceNapImportError::of(FaceNapImportErrorKind::Staging, std::move(text)));
}

AdminImportError channels_error(std::string_view text) {
  return AdminImportError::of_import(FaceNapImportError::of(FaceNapImportErrorKind::Channels, std::string(text)));
}

// The stored channels the import replaces are removed first (with what the store removes with
// them), then the whole merged list is stored, the imported channels at its end, and each
// imported channel gets the bans of the channels file.
std::expected<void, AdminImportError> write_imported_channels(const import_preparation::PreparedImport& prepared,
                                                              const db::MainDatabase& copy) {
  auto stored = channel::load_registered_channels(copy);
  if (!stored) return std::unexpected(channels_error(stored.error().message()));
  std::vector<channel::RegisteredChannel> imported;
  imported.reserve(prepared.channels->size());
  for (const auto& entry : *prepared.channels) imported.push_back(entry.channel);
  const facenap_import::ChannelMerge merge = facenap_import::merge_registered_channels(stored->channels, imported);
  if (!prepared.channel_merge || merge.replaced_names != prepared.channel_merge->replaced_names) {
    return std::unexpected(AdminImportError::of(AdminImportErrorKind::Changed));
  }
  const std::span<const channel::RegisteredChannel> kept(merge.merged.data(), merge.merged.size() - imported.size());
  auto without = channel::replace_registered_channels(copy, stored->revision, kept);
  if (!without) return std::unexpected(channels_error(without.error().message()));
  auto with = channel::replace_registered_channels(copy, without->revision, merge.merged);
  if (!with) return std::unexpected(channels_error(with.error().message()));
  for (const auto& entry : *prepared.channels) {
    auto banned = channel::replace_registered_channel_bans(copy, entry.channel.name, entry.bans);
    if (!banned) return std::unexpected(channels_error(banned.error().message()));
  }
  return {};
}

// The settings steps of an installation: the linked servers are not among them here, since
// the row write brings them with the users and bans.
std::expected<void, AdminImportError> write_imported_settings(const import_preparation::PreparedImport& prepared,
                                                              const db::MainDatabase& copy) {
  if (!prepared.settings_plan || !prepared.imported_config) return {};
  facenap_import::FaceNapSource source;
  source.settings = *prepared.imported_config;
  auto applied = facenap_import::apply_import_settings(source, *prepared.settings_plan, copy);
  if (!applied) return std::unexpected(AdminImportError::of_import(std::move(applied.error())));
  return {};
}

}  // namespace

std::expected<void, AdminImportError> stage_reviewed_import(const StagingInputs& inputs) {
  if (auto removed = backup_restore::remove_database_family_with_journal(inputs.staged); !removed) {
    return std::unexpected(staging_error(removed.error().message()));
  }
  std::error_code error;
  fs::create_directories(inputs.staged.parent_path(), error);
  // The copy takes the backup's permission bits with its bytes.
  if (!error) fs::copy_file(inputs.backup, inputs.staged, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(staging_error(error.message()));
  {
    auto copy = db::schema::open_main_database(inputs.staged);
    if (!copy) return std::unexpected(import_apply::admin_store_error(copy.error()));
    // Channels before settings: the settings steps check the copy's channels against the
    // reviewed list, which holds the imported channels merged in.
    if (inputs.prepared.channels) {
      if (auto written = write_imported_channels(inputs.prepared, *copy); !written) return written;
    }
    if (auto written = write_imported_settings(inputs.prepared, *copy); !written) return written;
    auto key = security::load_or_create_application_secret(*copy);
    if (!key) return std::unexpected(import_apply::admin_store_error(key.error()));
    // The users, bans and linked servers with the audit event, in one transaction on the copy.
    if (auto written = import_apply::write_reviewed_import(*copy, *key, inputs.prepared, inputs.passwords,
                                                           inputs.summary, inputs.actor);
        !written) {
      return written;
    }
    // One file, checkpointed and checked, with no connection left open on it.
    if (auto finished = backup_restore::checkpoint_and_verify(*copy); !finished) {
      return std::unexpected(staging_error(std::string(finished.error().message())));
    }
  }
  if (auto pending = facenap_import::check_pending_restore_location(inputs.data_root); !pending) {
    return std::unexpected(AdminImportError::of_import(std::move(pending.error())));
  }
  // Until the start has swapped the copy in and reported it, the next start knows the pending
  // restore for an import's copy by this mark.
  if (auto marked = backup_restore::write_import_swap_mark(inputs.data_root, inputs.backup.filename().native());
      !marked) {
    return std::unexpected(staging_error(marked.error().message()));
  }
  fs::rename(inputs.staged, backup_restore::pending_restore_path(inputs.data_root), error);
  if (error) {
    backup_restore::remove_import_swap_mark(inputs.data_root);
    return std::unexpected(staging_error(error.message()));
  }
  return {};
}

}  // namespace korvane::staged_import
