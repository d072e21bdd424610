#include "base/security/cryptid_password_check.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "storage/db/settings_sections.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_error.hpp"
#include "base/json/value_tree.hpp"
#include "base/security/application_secret.hpp"
#include "base/security/cryptid_transform.hpp"
#include "base/security/sealed_value.hpp"
#include "utf8.hpp"

namespace korvane::security {

namespace {

constexpr std::string_view kEnabledKey = "cryptidLoginEnabled";
constexpr std::string_view kKeyKey = "cryptidKey";

constexpr std::array<std::int8_t, 256> make_base64_table() {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}
constexpr auto kBase64Table = make_base64_table();

db::StoreError invalid_ciphertext() {
  return db::StoreError(db::StoreErrorKind::InvalidCiphertext);
}

// The stored settings object; none stands for the empty object.
std::optional<boost::json::object> read_compat_settings(
    db::Connection& connection, std::ostream& diagnostics,
    std::expected<void, db::StoreError>& failure) {
  auto stored =
      db::absent_when_no_row(db::read_settings_section_json(connection, kFacenapCompatSection));
  if (!stored) {
    failure = std::unexpected(std::move(stored.error()));
    return std::nullopt;
  }
  if (!*stored || !**stored) return std::nullopt;
  auto parsed = json::parse_to_value(***stored);
  if (!parsed || !parsed->is_object()) {
    diagnostics << kFacenapCompatInvalidLine << '\n' << std::flush;
    return std::nullopt;
  }
  return std::move(parsed->as_object());
}

}  // namespace

std::optional<std::string> decode_cryptid_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const std::int8_t value = kBase64Table[static_cast<unsigned char>(text[i])];
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
    }
  }
  // The last quantum: two characters carry one byte, three carry two; the bits beyond must be 0.
  if (padding == 2) {
    if ((bits & 0xF) != 0) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 4));
  } else if (padding == 1) {
    if ((bits & 0x3) != 0) return std::nullopt;
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

std::expected<bool, db::StoreError> check_cryptid_password(const db::MainDatabase& database,
                                                           std::string_view candidate,
                                                           std::string_view stored_credential,
                                                           std::ostream& diagnostics) {
  std::string sealed_key_text;
  {
    auto connection = database.reader();
    if (!connection) return std::unexpected(std::move(connection.error()));
    std::expected<void, db::StoreError> failure;
    const auto settings = read_compat_settings(*connection, diagnostics, failure);
    if (!failure) return std::unexpected(std::move(failure.error()));
    if (!settings) return false;
    const auto* enabled = settings->if_contains(kEnabledKey);
    if (enabled == nullptr || !enabled->is_bool() || !enabled->get_bool()) return false;
    const auto* key = settings->if_contains(kKeyKey);
    if (key == nullptr || !key->is_string() || key->get_string().empty()) return false;
    sealed_key_text = std::string(key->get_string());
  }

  auto sealed = decode_cryptid_base64(sealed_key_text);
  if (!sealed) return std::unexpected(invalid_ciphertext());
  auto application_key = load_or_create_application_secret(database);
  if (!application_key) return std::unexpected(std::move(application_key.error()));
  if (sealed->size() < kSealedNonceBytes) return std::unexpected(invalid_ciphertext());
  auto key_text = open_with_application_key(
      *application_key, std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(sealed->data()), sealed->size()));
  if (!key_text) return std::unexpected(invalid_ciphertext());
  if (!encoding::is_valid_utf8(key_text->expose().view())) {
    return std::unexpected(invalid_ciphertext());
  }

  auto transformed = apply_cryptid_transform(candidate, key_text->expose().view());
  if (!transformed) return false;
  return secrets_equal(transformed->expose().view(), stored_credential);
}

bool check_facenap_cryptid_login(const db::MainDatabase& database, std::string_view account_name,
                                 std::string_view typed_password, std::ostream& diagnostics) {
  const auto checked = check_cryptid_password(database, account_name, typed_password, diagnostics);
  if (checked) return *checked;
  diagnostics << kFacenapCryptidStorageLine << '\n' << std::flush;
  return false;
}

}  // namespace korvane::security
