#pragma once
// The Dynvale service's list of domain entries as the certificate runs read it: each entry an
// object with `fqdn` and `certificate`, where `certificate` is null (nothing requested) or the
// certificate status record, as an object or as an array [status, fingerprint]. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/fwd.hpp>

#include "admin/listener/https/admin_https_document.hpp"
#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_https {

// The certificate status record, texts exactly as the service sent them.
struct Summary {
  std::string status;
  std::optional<std::string> fingerprint;
  friend bool operator==(const Summary&, const Summary&) = default;
};
const json::RecordSpec& record_spec(const Summary*);

// Reads the record from an object's members, met in ascending byte order of their keys; other
// keys are skipped unexamined. A repeated, missing or mistyped `status` or `fingerprint` gives the
// JSON reader's refusal for the key met first.
[[nodiscard]] std::expected<Summary, json::ReadError> read_summary_object(const boost::json::object& members);

// Why the service's answer gives no usable state for one host.
enum class ServiceFailureKind : std::uint8_t {
  RateLimited,
  BadCredentials,
  Suspended,
  Rejected,
  Unavailable,
  Unreachable,
};

struct ServiceFailure {
  ServiceFailureKind kind = ServiceFailureKind::Unreachable;
  std::optional<std::int64_t> retry_after_seconds;  // RateLimited only, when the reply gave them
  friend bool operator==(const ServiceFailure&, const ServiceFailure&) = default;
};

// A host's certificate as the service lists it: not requested (no fingerprint), or pending,
// issued or failed with the fingerprint in ASCII lower case when the service gave one.
struct HostCertificateState {
  RemoteStatus status = RemoteStatus::not_requested;
  std::optional<std::string> fingerprint;
  friend bool operator==(const HostCertificateState&, const HostCertificateState&) = default;
};

// The state of `host` from the first entry whose `fqdn` is a string equal to it without regard
// to ASCII letter case. No such entry: Rejected; an entry without `certificate`: Unavailable; a
// record that does not read or carries another status: Unreachable.
[[nodiscard]] std::expected<HostCertificateState, ServiceFailure> read_domain_entry(
    const boost::json::array& entries, std::string_view host);

}  // namespace korvane::admin_https
