#pragma once
// Reading and writing the admin HTTPS document (section "admin_https" of main.sqlite's
// app_settings), and the sealing of the certificate chain and private key kept inside it.
// Blocking: call on the blocking pool. Each call opens its own connection; a caller that reads,
// changes and writes the document holds the certificate service's operation lock throughout.

#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "admin/listener/https/admin_https_document.hpp"
#include "secret.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::admin_https {

inline constexpr std::string_view kAdminHttpsSection = "admin_https";
inline constexpr std::string_view kAdminHttpsWriter = "admin-https";
inline constexpr std::string_view kUnreadableLine = "KORVANE_ADMIN_HTTPS_UNREADABLE error=";

// The errors of the certificate service. TooSoon carries the seconds left to wait.
enum class AdminHttpsErrorKind : std::uint8_t { NotLinked, Disabled, Busy, TooSoon, Storage };

struct AdminHttpsError {
  AdminHttpsErrorKind kind = AdminHttpsErrorKind::Storage;
  std::int64_t seconds_to_wait = 0;
  friend bool operator==(const AdminHttpsError&, const AdminHttpsError&) = default;
};

std::string_view to_string(AdminHttpsErrorKind kind);

// The stored document, the default one without a row. Storage when the database cannot be read
// or the text is not JSON; for JSON of the wrong shape also after the unreadable line on
// `diagnostics` (the row is left as it is).
[[nodiscard]] std::expected<Stored, AdminHttpsError> load_admin_https_state(const db::MainDatabase& database,
                                                                            std::ostream& diagnostics = std::cerr);

// Writes every key of `stored` into the stored object, keeping the keys it does not know, and
// upserts it (revision raised by one, no revision compared). Storage when the stored text is
// not JSON or the write fails; the previous row then stays.
[[nodiscard]] std::expected<void, AdminHttpsError> store_admin_https_state(const db::MainDatabase& database,
                                                                           const Stored& stored);

// PEM text sealed under the application key, as padded standard Base64.
[[nodiscard]] std::expected<std::string, AdminHttpsError> seal_stored_secret(const db::MainDatabase& database,
                                                                             std::string_view pem);

// The PEM text of a sealed text; Storage when it is not such a text under this database's key
// or does not open to UTF-8.
[[nodiscard]] std::expected<protocol::SecretBytes, AdminHttpsError> open_stored_secret(
    const db::MainDatabase& database, std::string_view sealed);

}  // namespace korvane::admin_https
