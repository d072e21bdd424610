#pragma once
// The Dynvale routes' request documents (the account sign-in with its password read as a
// secret, the registration start, the host claim, the host selection, the IPv6 switch; every key
// required, unknown keys refused) and their reply documents in the console's key names and
// order (the account's host list, the service's domains with the label rule, a name's
// availability). Read and written with the JSON layer.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "secret.hpp"

namespace korvane::admin {

struct AccountDocument {
  std::string email;
  protocol::SecretBytes password;
};
const json::RecordSpec& record_spec(const AccountDocument*);

// `locale` is any text: only "ja" asks for Japanese mail.
struct RegistrationDocument {
  std::string email;
  std::string locale;
  friend bool operator==(const RegistrationDocument&, const RegistrationDocument&) = default;
};
const json::RecordSpec& record_spec(const RegistrationDocument*);

struct NewHostDocument {
  std::string hostname;
  std::string domain;
  friend bool operator==(const NewHostDocument&, const NewHostDocument&) = default;
};
const json::RecordSpec& record_spec(const NewHostDocument*);

// The host names to keep up to date, in order; an empty list reads.
struct HostDocument {
  std::vector<std::string> fqdns;
  friend bool operator==(const HostDocument&, const HostDocument&) = default;
};
const json::RecordSpec& record_spec(const HostDocument*);

struct RegisterIpv6Document {
  bool register_ipv6 = false;
  friend bool operator==(const RegisterIpv6Document&, const RegisterIpv6Document&) = default;
};
const json::RecordSpec& record_spec(const RegisterIpv6Document*);

[[nodiscard]] std::expected<AccountDocument, json::ReadError> read_account_document(std::string_view body);
[[nodiscard]] std::expected<RegistrationDocument, json::ReadError> read_registration_document(std::string_view body);
[[nodiscard]] std::expected<NewHostDocument, json::ReadError> read_new_host_document(std::string_view body);
[[nodiscard]] std::expected<HostDocument, json::ReadError> read_host_document(std::string_view body);
[[nodiscard]] std::expected<RegisterIpv6Document, json::ReadError> read_register_ipv6_document(
    std::string_view body);

// One host the account holds, as the service gave it.
struct RemoteHostReply {
  std::string fqdn;
  std::optional<std::string> hostname;
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
  std::string status;
  std::optional<std::string> updated_at;
  friend bool operator==(const RemoteHostReply&, const RemoteHostReply&) = default;
};
const json::RecordSpec& record_spec(const RemoteHostReply*);

struct HostListReply {
  std::vector<RemoteHostReply> hosts;
  std::uint32_t limit = 0;
  friend bool operator==(const HostListReply&, const HostListReply&) = default;
};
const json::RecordSpec& record_spec(const HostListReply*);

struct HostnameRuleReply {
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  std::string pattern;
  bool no_double_hyphen = false;
  friend bool operator==(const HostnameRuleReply&, const HostnameRuleReply&) = default;
};
const json::RecordSpec& record_spec(const HostnameRuleReply*);

struct DomainsReply {
  std::vector<std::string> domains;
  HostnameRuleReply rule;
  friend bool operator==(const DomainsReply&, const DomainsReply&) = default;
};
const json::RecordSpec& record_spec(const DomainsReply*);

// `reason` is null when the service gave none.
struct AvailabilityReply {
  bool available = false;
  std::optional<std::string> reason;
  friend bool operator==(const AvailabilityReply&, const AvailabilityReply&) = default;
};
const json::RecordSpec& record_spec(const AvailabilityReply*);

}  // namespace korvane::admin
