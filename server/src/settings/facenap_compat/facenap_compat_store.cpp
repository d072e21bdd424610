#include "settings/facenap_compat/facenap_compat_store.hpp"

#include <boost/json/value.hpp>

#include <utility>

#include "base/json/value_tree.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/cryptid_password_check.hpp"
#include "base/security/sealed_text.hpp"
#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::admin_facenap_compat {
namespace {

constexpr std::string_view kEnabledKey = "cryptidLoginEnabled";
constexpr std::string_view kKeyKey = "cryptidKey";

constexpr std::string_view kUpsertSection =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES (?1, 1, ?2, "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?3) ON CONFLICT(section) DO UPDATE SET revision = "
    "app_settings.revision + 1, json_value = excluded.json_value, updated_at = excluded.updated_at, updated_by = "
    "excluded.updated_by";

// The section's object; no row (or a NULL value) is an empty object, a text that is not a JSON
// object one diagnostic line and an empty object.
[[nodiscard]] std::expected<boost::json::object, db::StoreError> read_facenap_compat_document(
    db::Connection& connection, std::ostream& diagnostics) {
  auto text = db::absent_when_no_row(db::read_settings_section_json(connection, security::kFacenapCompatSection));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text || !**text) return boost::json::object();
  auto parsed = json::parse_to_value(***text);
  if (!parsed || !parsed->is_object()) {
    diagnostics << security::kFacenapCompatInvalidLine << '\n' << std::flush;
    return boost::json::object();
  }
  return std::move(parsed->as_object());
}

FaceNapCompatFlags facenap_compat_flags(const boost::json::object& document) {
  FaceNapCompatFlags flags;
  if (const auto* enabled = document.if_contains(kEnabledKey); enabled && enabled->is_bool()) {
    flags.cryptid_login_enabled = enabled->as_bool();
  }
  if (const auto* key = document.if_contains(kKeyKey); key && key->is_string()) {
    flags.cryptid_key_configured = !key->as_string().empty();
  }
  return flags;
}

}  // namespace

std::expected<FaceNapCompatFlags, db::StoreError> load_facenap_cryptid_settings(const db::MainDatabase& database,
                                                                               std::ostream& diagnostics) {
  return db::with_reader(database, [&](db::Connection& connection) -> std::expected<FaceNapCompatFlags, db::StoreError> {
    auto document = read_facenap_compat_document(connection, diagnostics);
    if (!document) return std::unexpected(std::move(document.error()));
    return facenap_compat_flags(*document);
  });
}

std::expected<FaceNapCompatFlags, db::StoreError> save_facenap_compat_settings(
    const db::MainDatabase& database, bool cryptid_login_enabled,
    const std::optional<protocol::SecretBytes>& cryptid_key, std::string_view actor, std::ostream& diagnostics) {
  auto key = security::load_or_create_application_secret(database);
  if (!key) return std::unexpected(std::move(key.error()));
  return db::run_in_transaction(
      database, db::Access::Write,
      [&](db::Connection& connection) -> std::expected<FaceNapCompatFlags, db::StoreError> {
        auto document = read_facenap_compat_document(connection, diagnostics);
        if (!document) return std::unexpected(std::move(document.error()));
        (*document)[kEnabledKey] = cryptid_login_enabled;
        if (cryptid_key && !cryptid_key->empty()) {
          auto sealed = security::seal_base64(*key, cryptid_key->expose().view());
          if (!sealed) return std::unexpected(std::move(sealed.error()));
          (*document)[kKeyKey] = *sealed;
        }
        auto text = json::write_value(boost::json::value(std::move(*document)));
        if (!text) return std::unexpected(db::invalid_schema());
        auto written = db::execute_statement(connection, kUpsertSection,
                                             {security::kFacenapCompatSection, *text, actor});
        if (!written) return std::unexpected(db::StoreError(std::move(written.error())));
        auto reread = read_facenap_compat_document(connection, diagnostics);
        if (!reread) return std::unexpected(std::move(reread.error()));
        return facenap_compat_flags(*reread);
      });
}

}  // namespace korvane::admin_facenap_compat
