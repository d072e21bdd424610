#pragma once
// The records of the Dynvale link's two stored documents and of the service's host and domain
// replies, declared once for the JSON engine (object and array forms, key rules, writers). Pure.
// Sealed fields (the account password, the poll token, the private key) hold standard Base64
// of a sealed value, never the clear secret.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"

namespace korvane::dynvale_store {

// An update word and when.
struct StoredResult {
  std::string code;
  std::int64_t at = 0;
  friend bool operator==(const StoredResult&, const StoredResult&) = default;
};

struct StoredSuccess {
  std::string ip;
  std::int64_t at = 0;
  friend bool operator==(const StoredSuccess&, const StoredSuccess&) = default;
};

struct StoredAccount {
  std::string email;
  std::string password;  // sealed
  friend bool operator==(const StoredAccount&, const StoredAccount&) = default;
};

struct StoredHost {
  std::string fqdn;
  std::optional<StoredResult> result;
  std::optional<std::string> halted;  // "nohost" or "notfqdn"
  friend bool operator==(const StoredHost&, const StoredHost&) = default;
};

struct StoredRegistration {
  std::string id;
  std::string poll_token;   // sealed
  std::string private_key;  // sealed, 32 bytes when opened
  std::string email;
  std::int64_t expires_at = 0;
  std::uint64_t poll_interval = 10;
  friend bool operator==(const StoredRegistration&, const StoredRegistration&) = default;
};

// The "dynvale" document. `fqdn` is the older single-host layout: read, folded into `hosts` on
// loading, never written.
struct StoredLink {
  std::optional<std::string> device_seed;
  std::optional<StoredAccount> account;
  std::optional<std::string> fqdn;
  std::vector<StoredHost> hosts;
  std::optional<std::string> primary;
  std::optional<StoredSuccess> last_success;
  std::optional<StoredResult> last_result;
  std::optional<std::string> halted;  // "badauth" or "abuse"
  std::optional<StoredRegistration> registration;
  std::optional<std::string> registration_outcome;
  friend bool operator==(const StoredLink&, const StoredLink&) = default;
};

struct StoredIpv6Result {
  std::string code;
  std::int64_t at = 0;
  friend bool operator==(const StoredIpv6Result&, const StoredIpv6Result&) = default;
};

// The "dynvale_ipv6" document.
struct StoredIpv6 {
  bool register_ipv6 = true;
  std::optional<std::string> last_sent_ipv6;
  std::int64_t last_sent_at = 0;
  bool delete_pending = false;
  std::vector<std::string> pending_hosts;
  std::optional<StoredIpv6Result> last_delete;
  friend bool operator==(const StoredIpv6&, const StoredIpv6&) = default;
};

// One host of the service's host-list reply; addresses and times kept as the service's text.
struct RemoteHost {
  std::string fqdn;
  std::optional<std::string> hostname;
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
  std::string status;
  std::optional<std::string> updated_at;
  friend bool operator==(const RemoteHost&, const RemoteHost&) = default;
};

struct HostList {
  std::vector<RemoteHost> hosts;
  std::uint64_t limit = 0;
  friend bool operator==(const HostList&, const HostList&) = default;
};

struct Domain {
  std::string domain;
  friend bool operator==(const Domain&, const Domain&) = default;
};

// The rule a new host label must meet, as the service sends it; passed on, never applied here.
struct HostnameRule {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::string pattern;
  bool no_double_hyphen = false;
  friend bool operator==(const HostnameRule&, const HostnameRule&) = default;
};

// The service's domain list: each entry a domain name, or an object holding it as `domain`.
struct DomainList {
  std::vector<std::string> domains;
  HostnameRule hostname_rule;
  friend bool operator==(const DomainList&, const DomainList&) = default;
};

// Whether a label is free under a domain; absent and null `reason` both mean none.
struct Availability {
  bool available = false;
  std::optional<std::string> reason;
  friend bool operator==(const Availability&, const Availability&) = default;
};

// The 201 answer to a host claim.
struct CreatedHost {
  std::string fqdn;
  friend bool operator==(const CreatedHost&, const CreatedHost&) = default;
};

const json::RecordSpec& record_spec(const StoredResult*);
const json::RecordSpec& record_spec(const StoredSuccess*);
const json::RecordSpec& record_spec(const StoredAccount*);
const json::RecordSpec& record_spec(const StoredHost*);
const json::RecordSpec& record_spec(const StoredRegistration*);
const json::RecordSpec& record_spec(const StoredLink*);
const json::RecordSpec& record_spec(const StoredIpv6Result*);
const json::RecordSpec& record_spec(const StoredIpv6*);
const json::RecordSpec& record_spec(const RemoteHost*);
const json::RecordSpec& record_spec(const HostList*);
const json::RecordSpec& record_spec(const Domain*);
const json::RecordSpec& record_spec(const HostnameRule*);
const json::RecordSpec& record_spec(const DomainList*);
const json::RecordSpec& record_spec(const Availability*);
const json::RecordSpec& record_spec(const CreatedHost*);

}  // namespace korvane::dynvale_store
