#include "app/import/review/imported_links.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "app/import/facenap_import_apply.hpp"
#include "app/import/import_settings_apply.hpp"
#include "ascii_case.hpp"
#include "storage/db/statement.hpp"

namespace korvane::facenap_review {
namespace {

using facenap::FaceNapImportError;
using facenap::FaceNapImportErrorKind;

constexpr std::string_view kSelectLinkedServerKeys = "SELECT hostname, port FROM linked_servers";

struct StoredLink {
  std::string host;
  std::int64_t port = 0;
};

std::expected<StoredLink, db::SqliteError> read_stored_link(const db::Row& row) {
  auto host = row.text(0);
  if (!host) return std::unexpected(std::move(host.error()));
  auto port = row.integer(1);
  if (!port) return std::unexpected(std::move(port.error()));
  return StoredLink{std::move(*host), *port};
}

// The stored links' keys; a port outside 0 to 65535 cannot meet an imported link.
std::expected<std::set<std::string, std::less<>>, FaceNapImportError> stored_link_keys(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(facenap_import::store_import_error(connection.error()));
  auto rows = db::query_rows(*connection, kSelectLinkedServerKeys, {}, read_stored_link);
  if (!rows) return std::unexpected(FaceNapImportError::of(FaceNapImportErrorKind::LinkSettings, rows.error().to_string()));
  std::set<std::string, std::less<>> keys;
  for (const StoredLink& link : *rows) {
    if (link.port < 0 || link.port > 65535) continue;
    keys.insert(facenap_import::link_endpoint_key(link.host, static_cast<std::uint16_t>(link.port)));
  }
  return keys;
}

}  // namespace

std::expected<LinkPlan, FaceNapImportError> plan_imported_links(
    std::span<const facenap::FaceNapLinkedServer> links, std::string_view own_host,
    const std::optional<std::vector<facenap::RedirectTarget>>& redirects, const db::MainDatabase& database) {
  const std::string own = encoding::ascii_lowercase(own_host);
  for (const facenap::FaceNapLinkedServer& link : links) {
    if (link.host == own) {
      return std::unexpected(FaceNapImportError::servers(
          {link.line, facenap::ServersFileField::Host, facenap::ServersFileFault::NamesThisServer, 0, 0}));
    }
  }

  auto stored = stored_link_keys(database);
  if (!stored) return std::unexpected(std::move(stored.error()));

  LinkPlan plan;
  std::set<std::string> overwritten;
  for (std::size_t position = 0; position < links.size(); ++position) {
    const facenap::FaceNapLinkedServer& link = links[position];
    std::string key = facenap_import::link_endpoint_key(link.host, link.port);
    if (stored->contains(key)) overwritten.insert(std::move(key));
    const bool redirect_target = !redirects || facenap_import::imported_link_is_redirect_target(link, *redirects);
    plan.rows.push_back({position, redirect_target});
  }
  plan.overwritten.assign(overwritten.begin(), overwritten.end());
  return plan;
}

RecordsPreview build_links_preview(const LinkPlan& plan) {
  RecordsPreview preview;
  preview.imported = plan.rows.size();
  preview.overwritten = plan.overwritten;
  preview.added = preview.imported - preview.overwritten.size();
  return preview;
}

}  // namespace korvane::facenap_review
