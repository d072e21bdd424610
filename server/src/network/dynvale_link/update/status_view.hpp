#pragma once
// The status view of the Dynvale link, for the console: the stored link state and IPv6 state,
// the run status and the live IPv6 facts (local selection, outside observation, cached port
// check), with every time as a UTC text ("YYYY-MM-DDTHH:MM:SSZ", empty outside the years -9999
// to 9999). Secrets (the password, the poll token, the private key) never enter it. Blocking
// (two loads); it takes no link lock and never contacts the service. Its JSON form, the
// console's status document, is declared for the JSON layer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/record.hpp"
#include "network/dynvale_link/client/dynvale_error.hpp"
#include "network/dynvale_link/update/link_services.hpp"

namespace korvane::dynvale_update {

inline constexpr std::uint32_t kMaxHosts = 20;

struct TimedWord {
  std::string code;
  std::string at;
  friend bool operator==(const TimedWord&, const TimedWord&) = default;
};

struct StatusHost {
  std::string fqdn;
  bool primary = false;
  std::optional<TimedWord> last_result;
  std::optional<std::string> halted;
  friend bool operator==(const StatusHost&, const StatusHost&) = default;
};

struct StatusSuccess {
  std::string ip;
  std::string at;
  friend bool operator==(const StatusSuccess&, const StatusSuccess&) = default;
};

struct StatusRegistration {
  std::string email;
  std::string expires_at;
  friend bool operator==(const StatusRegistration&, const StatusRegistration&) = default;
};

struct Ipv6StatusView {
  bool register_ipv6 = true;
  std::optional<std::string> last_sent;
  std::optional<std::string> last_sent_at;  // none for 0
  std::optional<std::string> current;
  std::string current_state;  // "available", "none", "not_listening", "unsupported", "unknown"
  std::optional<std::string> observed;
  std::string observed_state;  // "observed", "unreachable", "not_yet"
  bool mismatch = false;
  std::optional<std::string> reachability;  // for the selected address only
  std::optional<std::string> withheld;
  bool delete_pending = false;
  std::vector<std::string> pending_hosts;
  std::optional<TimedWord> last_delete;
  friend bool operator==(const Ipv6StatusView&, const Ipv6StatusView&) = default;
};

struct DynvaleStatusView {
  std::string service;                      // the API base address
  std::optional<std::string> account;       // the account's e-mail
  std::optional<std::string> fqdn;          // the primary host
  std::optional<std::string> primary;       // the same
  std::vector<StatusHost> hosts;
  std::uint32_t max_hosts = kMaxHosts;
  std::optional<StatusSuccess> last_success;
  std::optional<TimedWord> last_result;
  std::optional<std::string> halted;
  std::optional<StatusRegistration> registration;
  std::optional<std::string> registration_outcome;
  Ipv6StatusView ipv6;
  friend bool operator==(const DynvaleStatusView&, const DynvaleStatusView&) = default;
};

[[nodiscard]] std::expected<DynvaleStatusView, dynvale_client::DynvaleError> read_status_view(
    const LinkServices& services);

// The console's status document: keys in the order of the members above, every key written,
// an absent value as null.
const json::RecordSpec& record_spec(const TimedWord*);
const json::RecordSpec& record_spec(const StatusHost*);
const json::RecordSpec& record_spec(const StatusSuccess*);
const json::RecordSpec& record_spec(const StatusRegistration*);
const json::RecordSpec& record_spec(const Ipv6StatusView*);
const json::RecordSpec& record_spec(const DynvaleStatusView*);

}  // namespace korvane::dynvale_update
