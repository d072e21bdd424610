#pragma once
// The review of a prepared FaceNap import as the console shows it before anything is written:
// the chosen targets, whether applying them needs a restart, and one section per target
// (settings, users, bans, channels, linked servers). Also the channels of a channels file as the
// folder scan lists them for the choice. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/config_import/config_mapping.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap_import_plan.hpp"
#include "app/import/review/imported_links.hpp"
#include "app/import/review/imported_users.hpp"
#include "app/import/review/selected_source.hpp"
#include "app/import/review/settings_preview.hpp"

namespace korvane::facenap_review {

using BansPreview = RecordsPreview;   // with `skipped`
using LinksPreview = RecordsPreview;  // without `skipped`

using import_review::ChannelsPreview;
// The chosen targets in the enumeration's order, whether applying them needs a restart, and the
// sections of the targets prepared.
using import_review::ImportPreview;

// The parts a prepared import carries; each is absent (null) when its target was not prepared.
struct PreviewParts {
  const facenap_import::FaceNapImportPlan* settings_plan = nullptr;
  const facenap::FaceNapConfigImport* imported_config = nullptr;  // with the settings plan
  const UserScreening* users = nullptr;
  const std::vector<std::string>* overwritten_bans = nullptr;   // keys, byte order
  const std::vector<std::string>* replaced_channels = nullptr;  // names as stored, byte order
  const LinkPlan* links = nullptr;
};

// The settings section (its Settings error ends the call), then users, bans and channels when
// the part is given and the selection carries the file, then links; targets and restart from the
// selection.
[[nodiscard]] std::expected<ImportPreview, facenap::FaceNapImportError> build_import_preview(
    const FaceNapSelection& selection, const PreviewParts& parts);

// One channel of a channels file as the scan shows it: the record of a channel an import
// creates (name, topic, member limit, level), written with the same keys.
using ChannelSummary = admin::ChannelToCreate;

struct ChannelListing {
  std::optional<std::string> layout;  // "facenap", "slavanap", none without data lines
  std::vector<ChannelSummary> channels;  // file order
  friend bool operator==(const ChannelListing&, const ChannelListing&) = default;
};

// The file read without channel message files; a fault of it is "channels" with the reader's
// error.
[[nodiscard]] std::expected<ChannelListing, AdminImportError> list_facenap_channels(std::string_view bytes);

}  // namespace korvane::facenap_review
