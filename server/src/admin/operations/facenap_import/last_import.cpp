#include "admin/operations/facenap_import/last_import.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <boost/json/value.hpp>

#include "base/json/value_tree.hpp"
#include "base/json/writer.hpp"
#include "storage/audit/audit_events.hpp"

namespace korvane::admin_facenap_import {
namespace {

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
  auto last = audit::read_last_import_outcome(*connection);
  if (!last) {
    if (last.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) return std::optional<backup_restore::JsonText>();
    return std::unexpected(db::StoreError(std::move(last.error())));
  }
  json::Writer writer;
  writer.begin_object();
  writer.key("details");
  writer.raw(details_value(last->details_json));
  json::write_text(writer, "occurredAt", last->occurred_at);
  json::write_text(writer, "outcome", last->outcome);
  writer.end_object();
  auto written = writer.finish();
  if (!written) return std::unexpected(db::StoreError(db::SqliteError::of_kind(db::SqliteErrorKind::Utf8Error)));
  return std::optional<backup_restore::JsonText>(backup_restore::JsonText{std::move(*written)});
}

}  // namespace korvane::admin_facenap_import
