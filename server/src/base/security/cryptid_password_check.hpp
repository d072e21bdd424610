#pragma once
// The FaceNap CryptID password check: reads the FaceNap compatibility settings, opens the sealed
// CryptID key and compares the CryptID form of a candidate with a stored credential. The login
// path calls it on the blocking pool and treats any error as "no match".

#include <expected>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"

namespace korvane::security {

inline constexpr std::string_view kFacenapCompatSection = "facenap_compat";
inline constexpr std::string_view kFacenapCompatInvalidLine =
    "KORVANE_FACENAP_COMPAT_SETTINGS_DEGRADED error_id=invalid-document";
inline constexpr std::string_view kFacenapCryptidStorageLine =
    "KORVANE_FACENAP_CRYPTID_DEGRADED error_id=storage";

// True exactly when CryptID logins are enabled ("cryptidLoginEnabled" is JSON true), a key is
// stored ("cryptidKey" a non-empty string) and the CryptID form of `candidate` under that key
// equals `stored_credential` byte for byte. A candidate or key outside CP932 gives false. A
// stored key that is not canonical Base64, does not open under the application key or is not
// UTF-8 is InvalidCiphertext; a section that is not a JSON object costs one line on
// `diagnostics` and counts as empty. For FaceNap's own scheme the candidate is the account's
// stored name and the stored credential is the password as typed.
std::expected<bool, db::StoreError> check_cryptid_password(const db::MainDatabase& database,
                                                           std::string_view candidate,
                                                           std::string_view stored_credential,
                                                           std::ostream& diagnostics = std::cerr);

// The login's CryptID fallback: whether `typed_password` is the CryptID form of `account_name`
// (the name as stored). It never fails: a storage error, an unavailable application key or an
// unusable stored key writes the storage line on `diagnostics` and answers false, so the login
// only ever sees a wrong password. Nothing secret is written.
bool check_facenap_cryptid_login(const db::MainDatabase& database, std::string_view account_name,
                                 std::string_view typed_password,
                                 std::ostream& diagnostics = std::cerr);

// Standard Base64 with canonical padding: missing or superfluous "=", characters outside the
// alphabet and non-zero trailing bits are refused (none).
std::optional<std::string> decode_cryptid_base64(std::string_view text);

}  // namespace korvane::security
