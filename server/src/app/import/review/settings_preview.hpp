#pragma once
// The settings section of the review: which groups of server settings an import overwrites
// (each stored document key compared before and after, and the settings families kept outside
// those documents compared directly), the warnings of the mapped configuration and the number of
// registered channels created as forced-join destinations. Pure.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/facenap/config_import/config_mapping.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap_import_plan.hpp"

namespace korvane::facenap_review {

// The setting items the import changes (each once, in byte order), the number of registered
// channels it creates as forced-join destinations, and one warning id per warning of the plan.
using import_review::SettingsPreview;

// The only warning the settings plan raises.
inline constexpr std::string_view kChannelTotalWarning = "max-channels-total-at-most-registered-channels";

// The setting item (the console's settings card) a stored document key belongs to, by the key's
// exact text: "announcement", "ban", ..., "other" for every key no card names.
std::string_view setting_item_of_key(std::string_view key);

// `plan` is the settings plan against the target's snapshot (which holds the stored settings,
// none when never saved); `imported` the mapped configuration it was made from. Settings when a
// settings record cannot be turned into its documents' keys.
[[nodiscard]] std::expected<SettingsPreview, facenap::FaceNapImportError> build_settings_preview(
    const facenap_import::FaceNapImportPlan& plan, const facenap::FaceNapConfigImport& imported);

}  // namespace korvane::facenap_review
