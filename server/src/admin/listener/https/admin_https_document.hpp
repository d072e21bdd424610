#pragma once
// The admin HTTPS certificate service's stored document (section "admin_https" of app_settings):
// the switch, one entry per Dynvale host name with its last certificate (chain and key sealed),
// the service-side state and the last result, the last run's result and time, the application
// limit and the accepted applications. Every record reads from an object or from an array of its
// values in declared order; keys this version does not know are ignored on reading (the store
// keeps the top-level ones on writing). Times are Unix seconds. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin_https {

// The state of a host's certificate as the Dynvale service reports it.
enum class RemoteStatus : std::uint8_t { not_requested, pending, issued, failed };
std::span<const std::string_view> variant_names(RemoteStatus);

// The outcome of a check or apply run, for the run as a whole and for each host. The order and
// the texts are fixed: they are stored, logged and answered.
enum class AdminHttpsResult : std::uint8_t {
  received,
  current,
  applied,
  not_requested,
  apply_limited,
  pending,
  failed,
  suspended,
  not_linked,
  invalid_certificate,
  storage_failed,
  dynvale_bad_credentials,
  dynvale_rejected,
  dynvale_rate_limited,
  dynvale_unavailable,
  dynvale_unreachable,
};
std::span<const std::string_view> variant_names(AdminHttpsResult);
std::string_view result_text(AdminHttpsResult result);

struct StoredCertificate {
  std::string host;
  std::string fingerprint;  // lower-case hexadecimal, of the leaf
  std::int64_t not_after = 0;
  std::int64_t received_at = 0;
  std::string chain;  // sealed text of the PEM chain
  std::string key;    // sealed text of the PEM private key
  friend bool operator==(const StoredCertificate&, const StoredCertificate&) = default;
};
const json::RecordSpec& record_spec(const StoredCertificate*);

struct StoredRemoteState {
  RemoteStatus status = RemoteStatus::not_requested;
  std::optional<std::string> error;  // the service's failure text
  std::int64_t at = 0;
  friend bool operator==(const StoredRemoteState&, const StoredRemoteState&) = default;
};
const json::RecordSpec& record_spec(const StoredRemoteState*);

// The single-host form of older versions, with the host name inside.
struct StoredRemote {
  std::string host;
  RemoteStatus status = RemoteStatus::not_requested;
  std::optional<std::string> error;
  std::int64_t at = 0;
  friend bool operator==(const StoredRemote&, const StoredRemote&) = default;
};
const json::RecordSpec& record_spec(const StoredRemote*);

struct StoredResult {
  AdminHttpsResult code = AdminHttpsResult::received;
  std::int64_t at = 0;
  friend bool operator==(const StoredResult&, const StoredResult&) = default;
};
const json::RecordSpec& record_spec(const StoredResult*);

struct StoredHost {
  std::string host;  // byte-exact as the Dynvale link lists it
  std::optional<StoredCertificate> certificate;
  std::optional<StoredRemoteState> remote;
  std::optional<StoredResult> last_result;
  friend bool operator==(const StoredHost&, const StoredHost&) = default;
};
const json::RecordSpec& record_spec(const StoredHost*);

struct Stored {
  bool enabled = false;
  // The single-host layout of older versions: moved into `hosts` when read, written as null.
  std::optional<StoredCertificate> certificate;
  std::optional<StoredRemote> remote;
  std::vector<StoredHost> hosts;  // first-seen order
  std::optional<StoredResult> last_result;
  std::int64_t last_check_at = 0;  // 0: never
  std::optional<std::int64_t> apply_not_before;
  std::vector<std::int64_t> requests;  // accepted applications
  friend bool operator==(const Stored&, const Stored&) = default;
};
const json::RecordSpec& record_spec(const Stored*);

// The entry whose host equals `host` byte for byte, or null.
const StoredHost* find_host_entry(const Stored& stored, std::string_view host);
// The entry whose host equals `host` byte for byte; without one, a new empty entry at the end.
StoredHost& host_entry(Stored& stored, std::string_view host);

// Decodes a parsed document and moves the older single-host layout into `hosts`: a certificate
// goes to its host's entry unless that entry has one, likewise the remote state; both top-level
// records are none afterwards. A value of the wrong shape gives the reader's refusal.
[[nodiscard]] std::expected<Stored, json::ReadError> decode_stored(const boost::json::value& value);

}  // namespace korvane::admin_https
