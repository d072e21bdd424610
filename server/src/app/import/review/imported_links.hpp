#pragma once
// The linked servers of a selected servers file as the import would store them: a link to this
// server itself refused, the stored linked servers they replace (same host and port) found, and
// each link's redirect-target flag taken from the imported redirect list. Also the links section
// of the review. Blocking (the main database is queried).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/facenap/config_keys/redirect_log_keys.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/file_readers/servers_file.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_review {

struct LinkPlanRow {
  std::size_t server = 0;  // position in the imported links
  bool redirect_target = true;
  friend bool operator==(const LinkPlanRow&, const LinkPlanRow&) = default;
};

struct LinkPlan {
  std::vector<LinkPlanRow> rows;        // every imported link, in file order
  std::vector<std::string> overwritten;  // linked-server keys of replaced stored links, byte order
  friend bool operator==(const LinkPlan&, const LinkPlan&) = default;
};

// `own_host` is the server name of the settings in force after the import; `redirects` the
// imported redirect list, none when the settings target is not selected. Errors: Servers
// (same-as-server-name on the host field), TargetNotEmpty or Persistence when the database
// cannot be used, LinkSettings when the linked servers cannot be read.
[[nodiscard]] std::expected<LinkPlan, facenap::FaceNapImportError> plan_imported_links(
    std::span<const facenap::FaceNapLinkedServer> links, std::string_view own_host,
    const std::optional<std::vector<facenap::RedirectTarget>>& redirects, const db::MainDatabase& database);

// The shape of the bans and links sections: `skipped` only in the bans section.
using import_review::RecordsPreview;

RecordsPreview build_links_preview(const LinkPlan& plan);

}  // namespace korvane::facenap_review
