#include "storage/accounts/account_input_rules.hpp"

#include <atomic>

#include "storage/db/random_uuid.hpp"
#include "hex_text.hpp"
#include "utf8.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kPlaceholderPrefix = "unusable-";

std::atomic<bool> extended_user_names{false};

bool is_control_character(std::int32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Valid UTF-8 without a C0 or C1 control character or DEL.
bool is_clean_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::int32_t cp = encoding::next_code_point(text, pos);
    if (cp == encoding::kInvalidUtf8 || is_control_character(cp)) return false;
  }
  return true;
}

}  // namespace

std::expected<void, db::StoreError> check_password_rule(std::string_view password) {
  if (password.empty() || password.size() > kMaxPasswordBytes || !is_clean_text(password)) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidPassword));
  }
  return {};
}

std::expected<void, db::StoreError> check_short_password_rule(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidPassword));
  }
  for (const char c : password) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidPassword));
  }
  return {};
}

std::expected<void, db::StoreError> check_actor_rule(std::string_view actor) {
  if (actor.empty() || !is_clean_text(actor)) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  }
  return {};
}

std::expected<void, db::StoreError> check_counters(std::initializer_list<std::int64_t> values) {
  for (const std::int64_t value : values) {
    if (value < 0) return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  }
  return {};
}

void set_extended_user_names(bool enabled) {
  extended_user_names.store(enabled, std::memory_order_relaxed);
}

UserNameMode link_user_name_mode() {
  return extended_user_names.load(std::memory_order_relaxed) ? UserNameMode::Extended
                                                             : UserNameMode::Ascii;
}

std::expected<std::string, db::StoreError> placeholder_credential() {
  auto id = db::random_uuid_v4();
  if (!id) return std::unexpected(std::move(id.error()));
  return std::string(kPlaceholderPrefix) +
         encoding::encode_hex_lower(std::span<const std::uint8_t>(*id));
}

}  // namespace korvane::accounts
