#pragma once
// The link's secrets at rest and for one operation: sealing and opening texts under the
// application key (standard Base64 of the nonce and the sealed bytes), the account's credentials
// opened for the length of one operation, and the halt that follows rejected credentials.
// Blocking (the application key is read from the database).

#include <expected>
#include <string>
#include <string_view>

#include "base/security/application_secret.hpp"
#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "secret.hpp"
#include "storage/dynvale/dynvale_records.hpp"

namespace korvane::dynvale_account {

// E-mail address and clear password; never stored, never logged.
struct AccountCredentials {
  std::string email;
  protocol::SecretBytes password;
};

[[nodiscard]] std::expected<security::ApplicationKey, dynvale_client::DynvaleError> application_key(
    const DynvaleLink& link);
[[nodiscard]] std::expected<std::string, dynvale_client::DynvaleError> seal_secret_text(const DynvaleLink& link,
                                                                                       std::string_view bytes);
// Storage for text that is not Base64, shorter than a nonce, or that does not open.
[[nodiscard]] std::expected<protocol::SecretBytes, dynvale_client::DynvaleError> open_secret_text(
    const DynvaleLink& link, std::string_view sealed_text);

// The stored account with its password opened; Storage when it does not open or is not UTF-8.
[[nodiscard]] std::expected<AccountCredentials, dynvale_client::DynvaleError> load_account_credentials(
    const DynvaleLink& link, const dynvale_store::StoredAccount& account);

// After a 401 for `email`: under the state lock, the link halts with "badauth" when that e-mail
// (byte for byte) is still the stored account's; otherwise nothing changes.
[[nodiscard]] std::expected<void, dynvale_client::DynvaleError> halt_on_rejected_credentials(const DynvaleLink& link,
                                                                                            std::string_view email);

}  // namespace korvane::dynvale_account
