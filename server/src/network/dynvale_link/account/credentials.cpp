#include "network/dynvale_link/account/credentials.hpp"

#include "base/security/sealed_text.hpp"
#include "network/dynvale_link/account/link_state.hpp"
#include "utf8.hpp"

namespace korvane::dynvale_account {

std::expected<security::ApplicationKey, DynvaleError> application_key(const DynvaleLink& link) {
  auto key = security::load_or_create_application_secret(link.database());
  if (!key) return std::unexpected(DynvaleErrorKind::Storage);
  return std::move(*key);
}

std::expected<std::string, DynvaleError> seal_secret_text(const DynvaleLink& link, std::string_view bytes) {
  auto key = application_key(link);
  if (!key) return std::unexpected(std::move(key.error()));
  auto sealed = security::seal_base64(*key, bytes);
  if (!sealed) return std::unexpected(DynvaleErrorKind::Storage);
  return std::move(*sealed);
}

std::expected<protocol::SecretBytes, DynvaleError> open_secret_text(const DynvaleLink& link,
                                                                    std::string_view sealed_text) {
  auto key = application_key(link);
  if (!key) return std::unexpected(std::move(key.error()));
  auto opened = security::unseal_base64(*key, sealed_text);
  if (!opened) return std::unexpected(DynvaleErrorKind::Storage);
  return std::move(*opened);
}

std::expected<AccountCredentials, DynvaleError> load_account_credentials(const DynvaleLink& link,
                                                                         const dynvale_store::StoredAccount& account) {
  auto password = open_secret_text(link, account.password);
  if (!password) return std::unexpected(std::move(password.error()));
  if (!encoding::is_valid_utf8(password->expose().view())) return std::unexpected(DynvaleErrorKind::Storage);
  return AccountCredentials{account.email, std::move(*password)};
}

std::expected<void, DynvaleError> halt_on_rejected_credentials(const DynvaleLink& link, std::string_view email) {
  const auto lock = link.lock_state();
  auto state = load_link_state(link);
  if (!state) return std::unexpected(std::move(state.error()));
  if (!state->account || state->account->email != email) return {};
  state->halted = std::string(update_word(UpdateCode::BadAuth));
  return store_link_state(link, *state);
}

}  // namespace korvane::dynvale_account
