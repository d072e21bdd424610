#pragma once
// A certificate chain and its private key checked for one host name at one time and turned into
// a certified key with the leaf's fingerprint and validity, or the reason it cannot be served.
// Pure: nothing about the key is written anywhere.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "admin/listener/https/certified_key.hpp"

namespace korvane::admin_https {

enum class CertificateProblem : std::uint8_t { Unreadable, Rejected, Expired, NotYetValid, WrongHost };

// The variant's name ("Unreadable", ...), as diagnostics write it.
std::string_view to_string(CertificateProblem problem);

struct PreparedCertificate {
  std::string fingerprint;  // lower-case hexadecimal SHA-256 of the leaf's DER bytes
  std::shared_ptr<const CertifiedKey> key;
  std::int64_t not_before = 0;  // Unix seconds
  std::int64_t not_after = 0;
};

// The DER bytes of every CERTIFICATE block of a PEM text, in order; blocks of other kinds are
// skipped. Nothing for malformed PEM.
[[nodiscard]] std::expected<std::vector<std::string>, CertificateProblem> collect_pem_certificates(
    std::string_view pem);

// Whether `host` can name a TLS server: an IPv4 or IPv6 address in text form, or a DNS name of
// at most 253 bytes (one trailing dot allowed) whose labels are 1 to 63 letters, digits, "-" or
// "_", neither starting nor ending with "-".
[[nodiscard]] bool is_server_name(std::string_view host);

// Checks, in this order: the chain reads and its first certificate has a validity (Unreadable);
// now before its end (Expired) and not before its start (NotYetValid); the host is a server name
// (WrongHost); the leaf parses (Unreadable) and its subject alternative names cover the host
// (WrongHost; the subject's common name is not consulted, and no trust is checked); the key text
// holds a private key block (Unreadable) that loads (Rejected) and belongs to the leaf
// (Rejected). The whole chain is served.
[[nodiscard]] std::expected<PreparedCertificate, CertificateProblem> build_certified_key(
    std::string_view chain_pem, std::string_view key_pem, std::string_view host, std::int64_t now);

}  // namespace korvane::admin_https
