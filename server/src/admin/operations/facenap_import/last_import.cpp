#include "admin/operations/facenap_import/last_import.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"
#include "base/json/writer.hpp"
#include "storage/db/statement.hpp"

namespace korvane::admin_facenap_import {
namespace {

constexpr std::string_view kSelectLastImport =
    "SELECT occurred_at, outcome, details_json FROM audit_events WHERE action = ?1 ORDER BY id DESC LIMIT 1";
constexpr std::string_view kImportAction = "admin.import.facenap";

struct LastImportRow {
  std::string occurred_at;
  std::string outcome;
  std::string details;
};

// The stored details as this server writes JSON, or null when they are not JSON.
std::string details_value(std::string_view stored) {
  auto parsed = json::parse_to_value(stored);
  if (!parsed) return "null";
  auto written = json::write_value(*parsed);
  return written ? std::move(*written) : std::string("null");
}

}  // namespace

std::expected<std::optional<backup_restore::JsonText>, db::StoreError> read_last_facenap_import(
    const db::MainDatabase& database) {
  auto connection = db::configure_connection(database);
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto rows = db::query_rows(*connection, kSelectLastImport, {kImportAction}, [](const db::Row& row)
                                 -> std::expected<LastImportRow, db::SqliteError> {
    auto occurred_at = row.text(0);
    if (!occurred_at) return std::unexpected(std::move(occurred_at.error()));
    auto outcome = row.text(1);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    auto details = row.text(2);
    if (!details) return std::unexpected(std::move(details.error()));
    return LastImportRow{std::move(*occurred_at), std::move(*outcome), std::move(*details)};
  });
  if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
  if (rows->empty()) return std::optional<backup_restore::JsonText>();
  const LastImportRow& last = rows->front();
  json::Writer writer;
  writer.begin_object();
  writer.key("details");
  writer.raw(details_value(last.details));
  json::write_text(writer, "occurredAt", last.occurred_at);
  json::write_text(writer, "outcome", last.outcome);
  writer.end_object();
  auto written = writer.finish();
  if (!written) return std::unexpected(db::StoreError(db::SqliteError::of_kind(db::SqliteErrorKind::Utf8Error)));
  return std::optional<backup_restore::JsonText>(backup_restore::JsonText{std::move(*written)});
}

}  // namespace korvane::admin_facenap_import
