#pragma once
// The client port's self-signed certificate kept sealed in the app_settings section
// "open_nap_tls_certificate": loaded at start-up, or made anew when it is missing, unreadable or
// expired. Blocking (SQLite, key generation): the service start-up runs it once on the blocking
// pool, before the client listeners start.

#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include "storage/db/main_database.hpp"
#include "base/json/record.hpp"
#include "network/client_tls/client_tls_material.hpp"

namespace korvane::open_nap_tls {

inline constexpr std::string_view kSelfSignedSection = "open_nap_tls_certificate";
inline constexpr std::string_view kSelfSignedUpdater = "open-nap-tls";

// The stored document: both values sealed and in Base64 (the certificate's DER bytes, the key's
// PKCS#8 bytes). Both keys required; written in this order.
struct StoredSelfSigned {
  std::string certificate;
  std::string private_key;
  friend bool operator==(const StoredSelfSigned&, const StoredSelfSigned&) = default;
};
const json::RecordSpec& record_spec(const StoredSelfSigned*);

struct SelfSignedCertificateError {
  enum class Kind { Generation, Storage };
  Kind kind;
  std::string detail;
  // "the self-signed certificate could not be generated: " or "... stored: " and the detail.
  std::string message() const;
};

// Why a new certificate is made: "missing", "unreadable" or "expired".
[[nodiscard]] std::expected<ClientTlsMaterial, SelfSignedCertificateError> load_or_create_client_tls_certificate(
    const db::MainDatabase& database, std::int64_t now, std::ostream& diagnostics = std::cerr);

}  // namespace korvane::open_nap_tls
