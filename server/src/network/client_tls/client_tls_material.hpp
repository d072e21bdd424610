#pragma once
// The client port's own certificate: the material that serves it (fingerprint, certified key,
// end of validity), built from a DER certificate and its PKCS#8 key, and the making of a new
// self-signed pair. Pure apart from OpenSSL's random source; any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "admin/listener/https/certified_key.hpp"
#include "secret.hpp"

namespace korvane::open_nap_tls {

struct ClientTlsMaterial {
  std::string fingerprint;  // SHA-256 of the certificate's DER bytes, 64 lower-case hex digits
  std::shared_ptr<const admin_https::CertifiedKey> certified_key;
  std::int64_t not_after = 0;  // Unix seconds
};

enum class CertifiedKeyError { Certificate, PrivateKey, Mismatch };

std::string_view to_string(CertifiedKeyError error);

// The certificate must be one whole DER certificate, the key one whole PKCS#8 document of a key
// type OpenSSL supports, and the two must belong together.
[[nodiscard]] std::expected<ClientTlsMaterial, CertifiedKeyError> build_client_certified_key(
    std::string_view certificate_der, const protocol::SecretBytes& private_key_pkcs8);

// A new key and certificate: ECDSA P-256, signed with SHA-256 by itself, X.509 v3 with a random
// positive serial, subject and issuer the common name "Korvane Server", valid from one day before
// `now` for 3650 days after it, no extensions.
struct SelfSignedPair {
  std::string certificate_der;
  protocol::SecretBytes private_key_pkcs8;
};
inline constexpr std::int64_t kSelfSignedBackdateSeconds = 86'400;
inline constexpr std::int64_t kSelfSignedLifetimeSeconds = 315'360'000;
inline constexpr std::string_view kSelfSignedCommonName = "Korvane Server";

// The error is the failing step's text.
[[nodiscard]] std::expected<SelfSignedPair, std::string> generate_self_signed_certificate(std::int64_t now);

}  // namespace korvane::open_nap_tls
