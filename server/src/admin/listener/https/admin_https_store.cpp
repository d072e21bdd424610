#include "admin/listener/https/admin_https_store.hpp"

#include <optional>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/json/record_reader.hpp"
#include "base/json/value_tree.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/sealed_text.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/store_error.hpp"
#include "storage/db/store_transaction.hpp"
#include "utf8.hpp"

namespace korvane::admin_https {
namespace {

constexpr AdminHttpsError kStorage{AdminHttpsErrorKind::Storage};

// The stored document parsed: none without a row. Storage when the row cannot be read or its
// text is not JSON.
std::expected<std::optional<boost::json::value>, db::StoreError> read_stored_value(db::Connection& connection) {
  auto text = db::absent_when_no_row(db::read_settings_section_json(connection, kAdminHttpsSection));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text || !**text) return std::optional<boost::json::value>();
  auto parsed = json::parse_to_value(***text);
  if (!parsed) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
  return std::optional<boost::json::value>(std::move(*parsed));
}

}  // namespace

std::string_view to_string(AdminHttpsErrorKind kind) {
  switch (kind) {
    case AdminHttpsErrorKind::NotLinked:
      return "the server has no usable Dynvale link";
    case AdminHttpsErrorKind::Disabled:
      return "admin HTTPS is switched off";
    case AdminHttpsErrorKind::Busy:
      return "another admin HTTPS run is in progress";
    case AdminHttpsErrorKind::TooSoon:
      return "the last manual run was too recent";
    case AdminHttpsErrorKind::Storage:
      return "the admin HTTPS document could not be read or written";
  }
  return "admin HTTPS failed";
}

std::expected<Stored, AdminHttpsError> load_admin_https_state(const db::MainDatabase& database,
                                                              std::ostream& diagnostics) {
  auto value = db::with_reader(database, [](db::Connection& connection) { return read_stored_value(connection); });
  if (!value) return std::unexpected(kStorage);
  if (!*value) return Stored{};
  auto stored = decode_stored(**value);
  if (!stored) {
    std::string line(kUnreadableLine);
    line += stored.error().text();
    line.push_back('\n');
    diagnostics.write(line.data(), static_cast<std::streamsize>(line.size()));
    diagnostics.flush();
    return std::unexpected(kStorage);
  }
  return std::move(*stored);
}

std::expected<void, AdminHttpsError> store_admin_https_state(const db::MainDatabase& database,
                                                             const Stored& stored) {
  auto written = json::write_json(stored);
  if (!written) return std::unexpected(kStorage);
  auto fresh = json::parse_to_value(*written);
  if (!fresh || !fresh->is_object()) return std::unexpected(kStorage);
  const boost::json::object& keys = fresh->as_object();
  // The read and the upsert share one write transaction, so no other writer's keys are lost
  // between them.
  auto done = db::run_in_transaction(
      database, db::Access::Write, [&](db::Connection& connection) -> std::expected<bool, db::StoreError> {
        auto current = read_stored_value(connection);
        if (!current) return std::unexpected(std::move(current.error()));
        boost::json::object merged;
        if (*current && (*current)->is_object()) merged = std::move((*current)->as_object());
        for (const auto& member : keys) merged[member.key()] = member.value();
        auto text = json::write_sorted(merged);
        if (!text) return std::unexpected(db::StoreError(db::StoreErrorKind::Storage));
        auto upserted = db::upsert_settings_section_json(connection, kAdminHttpsSection, *text, kAdminHttpsWriter);
        if (!upserted) return std::unexpected(db::StoreError(std::move(upserted.error())));
        return true;
      });
  if (!done) return std::unexpected(kStorage);
  return {};
}

std::expected<std::string, AdminHttpsError> seal_stored_secret(const db::MainDatabase& database,
                                                               std::string_view pem) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(kStorage);
  auto sealed = security::seal_base64(*key, pem);
  if (!sealed) return std::unexpected(kStorage);
  return std::move(*sealed);
}

std::expected<protocol::SecretBytes, AdminHttpsError> open_stored_secret(const db::MainDatabase& database,
                                                                         std::string_view sealed) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(kStorage);
  auto opened = security::unseal_base64(*key, sealed);
  if (!opened || !encoding::is_valid_utf8(opened->expose().view())) return std::unexpected(kStorage);
  return std::move(*opened);
}

}  // namespace korvane::admin_https
