#pragma once
// An admin import worked out against the main database of the server that receives it, with
// nothing written: the settings mapped onto the stored ones, the imported channels merged into
// the registered ones, the users screened (an import that brings its settings allows two-byte
// names when a user it takes needs them), the bans and linked servers that would be
// overwritten, and the review. The preview, the apply job, the immediate apply and the staged
// import at the next start all prepare the same way, so that a change of the database between
// the review and the apply shows as another confirmed preview. Blocking (database reads).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/channel_merge.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/present_account_rows.hpp"
#include "app/import/review/admin_import_error.hpp"
#include "app/import/review/import_preview.hpp"
#include "app/import/review/imported_links.hpp"
#include "app/import/review/imported_users.hpp"
#include "app/import/review/selected_source.hpp"
#include "app/import/target/import_target_snapshot.hpp"
#include "state/channels/store/registered_channel.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::import_preparation {

using facenap_review::AdminImportError;
using facenap_review::FaceNapSelection;
using facenap_review::ImportPreview;
using facenap_review::LinkPlan;
using facenap_review::UserScreening;

// A channel of the channels file as the import registers it, with the bans the file gives it.
struct ImportedChannel {
  channel::RegisteredChannel channel;
  std::vector<std::string> bans;  // "user!address"
  friend bool operator==(const ImportedChannel&, const ImportedChannel&) = default;
};

struct PreparedImport {
  FaceNapSelection selection;
  std::vector<facenap_import::PresentAccountRow> registered;  // accounts with a present registration
  import_target::ImportTargetSnapshot snapshot;  // its channel list merged when channels are taken
  open_nap_settings::OpenNapSettings effective;  // the imported settings, or the stored ones
  std::optional<facenap::FaceNapConfigImport> imported_config;      // settings
  std::optional<facenap_import::FaceNapImportPlan> settings_plan;   // settings
  std::optional<std::vector<ImportedChannel>> channels;             // channels
  std::optional<facenap_import::ChannelMerge> channel_merge;        // channels
  // users; its rows of users not imported are held by the review (preview.users), not here
  std::optional<UserScreening> users;
  std::optional<std::vector<std::string>> overwritten_bans;         // bans: keys, byte order
  std::optional<LinkPlan> links;                                    // links
  ImportPreview preview;
};

// The import's registered-channel record of a channels-file channel under the user-name rule
// of the settings in force; "channel-rejected" with its line and the field that stops it (a
// member limit below 2, a name, an operator or voice name) when it cannot be registered.
[[nodiscard]] std::expected<ImportedChannel, AdminImportError> to_imported_channel(
    const facenap::FaceNapChannelRecord& record, const open_nap_settings::OpenNapSettings& effective);

[[nodiscard]] std::expected<PreparedImport, AdminImportError> prepare_facenap_import(
    FaceNapSelection selection, const db::MainDatabase& database);

// A preview of an installation folder as the console computes it: the files of the listing that
// the selection reads (read through the folder's safe reader), the selection loaded from them,
// the import prepared against the database, and the summary the administrator confirms. The
// first failure of any step is the answer. Blocking: one task on the blocking pool.
struct ComputedPreview {
  facenap::ImportFileMap files;  // every file read, for the apply to prepare again from
  PreparedImport prepared;
  import_review::ConfirmedPreview summary;
};

[[nodiscard]] std::expected<ComputedPreview, AdminImportError> compute_import_preview(
    const std::string& folder, const facenap::ImportFolderListing& listing, const facenap_review::ImportTargets& targets,
    const facenap_review::ChannelChoice& channels, const db::MainDatabase& database, std::int64_t now);

// What the administrator confirms: the setting items overwritten, the stored accounts overwritten
// (stored name and level, by name key), the users-file lines not imported, and the stored bans,
// channels and links replaced. Empty lists for the targets not prepared.
import_review::ConfirmedPreview build_preview_summary(const PreparedImport& prepared);

}  // namespace korvane::import_preparation
