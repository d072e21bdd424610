#pragma once
// Link credential forms: the SlavaNap encoded credential (a chain of MD5 digests that servers
// of that kind compute the same way), the choice between it and the raw password for a link,
// and the test for an account whose SlavaNap credential is the empty password. Pure; the
// account stores, login, commands and the link layer call it.

#include <expected>
#include <string_view>

#include "storage/db/store_error.hpp"
#include "secret.hpp"

namespace korvane::security {

// Texts of user_link_sync.credential_encoding.
inline constexpr std::string_view kRawCredentialEncoding = "raw";
inline constexpr std::string_view kSlavanapCredentialEncoding = "slavanap_encoded";

inline constexpr std::string_view credential_encoding_text(bool slavanap_encoded) {
  return slavanap_encoded ? kSlavanapCredentialEncoding : kRawCredentialEncoding;
}

// The SlavaNap form of a password: 15 to 24 characters from "a" to "p". It stands in for the
// password on a link, so it is as secret as the password itself.
protocol::SecretBytes slavanap_encode_password(std::string_view password);
inline protocol::SecretBytes slavanap_encode_password(const protocol::SecretBytes& password) {
  return slavanap_encode_password(password.expose().view());
}

// The credential a link carries for a password: its SlavaNap form when `slavanap` is set,
// otherwise the password bytes unchanged.
protocol::SecretBytes encode_link_password(std::string_view password, bool slavanap);
inline protocol::SecretBytes encode_link_password(const protocol::SecretBytes& password,
                                                  bool slavanap) {
  return encode_link_password(password.expose().view(), slavanap);
}

// The same choice for callers that hold the opposite flag: the raw bytes when `raw` is set.
inline protocol::SecretBytes encode_link_password_unless_raw(std::string_view password, bool raw) {
  return encode_link_password(password, !raw);
}

// Whether the stored hash is that of the SlavaNap form of the empty password, which marks an
// account without a password yet. False at once, without parsing, when the account's credential
// is not SlavaNap-encoded; a stored string that is no PHC string is InvalidStoredAccount.
[[nodiscard]] std::expected<bool, db::StoreError> is_slavanap_empty_password_hash(std::string_view stored_hash,
                                                                    bool slavanap_encoded);

}  // namespace korvane::security
