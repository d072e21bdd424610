#include "storage/dynvale/dynvale_records.hpp"

#include <array>

namespace korvane::dynvale_store {
namespace {

using json::field;
using json::field_unless_default;
using json::Presence;
using json::RecordSpec;
using json::UnknownKeys;
using json::WriteRule;

constexpr auto kLeftOff = Presence::optional_may_be_left_off;
constexpr auto kOmitAbsent = WriteRule::omit_when_absent;

constexpr std::array kResultFields = {field<&StoredResult::code>("code"), field<&StoredResult::at>("at")};
constexpr std::array kSuccessFields = {field<&StoredSuccess::ip>("ip"), field<&StoredSuccess::at>("at")};
constexpr std::array kAccountFields = {field<&StoredAccount::email>("email"),
                                       field<&StoredAccount::password>("password")};
constexpr std::array kHostFields = {
    field<&StoredHost::fqdn>("fqdn"),
    field<&StoredHost::result>("result", kLeftOff, kOmitAbsent),
    field<&StoredHost::halted>("halted", kLeftOff, kOmitAbsent),
};
constexpr std::array kRegistrationFields = {
    field<&StoredRegistration::id>("id"),
    field<&StoredRegistration::poll_token>("pollToken"),
    field<&StoredRegistration::private_key>("privateKey"),
    field<&StoredRegistration::email>("email"),
    field<&StoredRegistration::expires_at>("expiresAt"),
    field<&StoredRegistration::poll_interval>("pollInterval"),
};
constexpr std::array kLinkFields = {
    field<&StoredLink::device_seed>("deviceSeed", kLeftOff, kOmitAbsent),
    field<&StoredLink::account>("account", kLeftOff, kOmitAbsent),
    field<&StoredLink::fqdn>("fqdn", kLeftOff, WriteRule::never),
    field_unless_default<&StoredLink::hosts>("hosts"),
    field<&StoredLink::primary>("primary", kLeftOff, kOmitAbsent),
    field<&StoredLink::last_success>("lastSuccess", kLeftOff, kOmitAbsent),
    field<&StoredLink::last_result>("lastResult", kLeftOff, kOmitAbsent),
    field<&StoredLink::halted>("halted", kLeftOff, kOmitAbsent),
    field<&StoredLink::registration>("registration", kLeftOff, kOmitAbsent),
    field<&StoredLink::registration_outcome>("registrationOutcome", kLeftOff, kOmitAbsent),
};
constexpr std::array kIpv6ResultFields = {field<&StoredIpv6Result::code>("code"),
                                          field<&StoredIpv6Result::at>("at")};
constexpr std::array kIpv6Fields = {
    field<&StoredIpv6::register_ipv6>("registerIpv6", Presence::defaulted),
    field<&StoredIpv6::last_sent_ipv6>("lastSentIpv6", Presence::defaulted),
    field<&StoredIpv6::last_sent_at>("lastSentAt", Presence::defaulted),
    field<&StoredIpv6::delete_pending>("deletePending", Presence::defaulted),
    field<&StoredIpv6::pending_hosts>("pendingHosts", Presence::defaulted),
    field<&StoredIpv6::last_delete>("lastDelete", Presence::defaulted),
};
constexpr std::array kRemoteHostFields = {
    field<&RemoteHost::fqdn>("fqdn"),
    field<&RemoteHost::hostname>("hostname", kLeftOff),
    field<&RemoteHost::ipv4>("ipv4", kLeftOff),
    field<&RemoteHost::ipv6>("ipv6", kLeftOff),
    field<&RemoteHost::status>("status"),
    field<&RemoteHost::updated_at>("updated_at", kLeftOff),
};
constexpr std::array kHostListFields = {field<&HostList::hosts>("hosts"), field<&HostList::limit>("limit")};
constexpr std::array kDomainFields = {field<&Domain::domain>("domain")};

// One domain entry: a text, or a Domain object; written as the text.
struct DomainEntryCodec {
  static bool read(json::Source& source, std::string& out) {
    json::Token token{};
    if (!source.peek(token)) return false;
    if (token == json::Token::string) return json::read_string_value(source, out);
    Domain entry;
    if (!json::read_record(source, record_spec(&entry), &entry)) return false;
    out = std::move(entry.domain);
    return true;
  }
  static void write(json::Writer& writer, const std::string& value) { writer.string(value); }
};

struct DomainEntriesCodec {
  static bool read(json::Source& source, std::vector<std::string>& out) {
    if (!json::open_list(source)) return false;
    out.clear();
    for (std::size_t index = 0;; ++index) {
      bool at_end = false;
      if (!source.next_element(at_end)) return false;
      if (at_end) return true;
      source.push_index(index);
      std::string value;
      if (!DomainEntryCodec::read(source, value)) return false;
      source.pop_segment();
      out.push_back(std::move(value));
    }
  }
  static void write(json::Writer& writer, const std::vector<std::string>& values) {
    writer.begin_array();
    for (const auto& value : values) writer.string(value);
    writer.end_array();
  }
};

constexpr std::array kHostnameRuleFields = {
    field<&HostnameRule::min>("min"),
    field<&HostnameRule::max>("max"),
    field<&HostnameRule::pattern>("pattern"),
    field<&HostnameRule::no_double_hyphen>("no_double_hyphen"),
};
constexpr std::array kDomainListFields = {
    field<&DomainList::domains, DomainEntriesCodec>("domains"),
    field<&DomainList::hostname_rule>("hostname_rule"),
};
constexpr std::array kAvailabilityFields = {
    field<&Availability::available>("available"),
    field<&Availability::reason>("reason", kLeftOff),
};
constexpr std::array kCreatedFields = {field<&CreatedHost::fqdn>("fqdn")};

}  // namespace

const RecordSpec& record_spec(const StoredResult*) {
  static constexpr RecordSpec kSpec{"StoredResult", UnknownKeys::refuse, kResultFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredSuccess*) {
  static constexpr RecordSpec kSpec{"StoredSuccess", UnknownKeys::refuse, kSuccessFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredAccount*) {
  static constexpr RecordSpec kSpec{"StoredAccount", UnknownKeys::refuse, kAccountFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredHost*) {
  static constexpr RecordSpec kSpec{"StoredHost", UnknownKeys::refuse, kHostFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredRegistration*) {
  static constexpr RecordSpec kSpec{"StoredRegistration", UnknownKeys::refuse, kRegistrationFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredLink*) {
  static constexpr RecordSpec kSpec{"Stored", UnknownKeys::refuse, kLinkFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredIpv6Result*) {
  static constexpr RecordSpec kSpec{"StoredIpv6Result", UnknownKeys::skip, kIpv6ResultFields};
  return kSpec;
}
const RecordSpec& record_spec(const StoredIpv6*) {
  static constexpr RecordSpec kSpec{"StoredIpv6", UnknownKeys::skip, kIpv6Fields, json::KeyOrder::sorted};
  return kSpec;
}
const RecordSpec& record_spec(const RemoteHost*) {
  static constexpr RecordSpec kSpec{"RemoteHost", UnknownKeys::skip, kRemoteHostFields};
  return kSpec;
}
const RecordSpec& record_spec(const HostList*) {
  static constexpr RecordSpec kSpec{"HostList", UnknownKeys::skip, kHostListFields};
  return kSpec;
}
const RecordSpec& record_spec(const Domain*) {
  static constexpr RecordSpec kSpec{"Domain", UnknownKeys::skip, kDomainFields};
  return kSpec;
}
const RecordSpec& record_spec(const HostnameRule*) {
  static constexpr RecordSpec kSpec{"HostnameRule", UnknownKeys::skip, kHostnameRuleFields};
  return kSpec;
}
const RecordSpec& record_spec(const DomainList*) {
  static constexpr RecordSpec kSpec{"Reply", UnknownKeys::skip, kDomainListFields};
  return kSpec;
}
const RecordSpec& record_spec(const Availability*) {
  static constexpr RecordSpec kSpec{"Availability", UnknownKeys::skip, kAvailabilityFields};
  return kSpec;
}
const RecordSpec& record_spec(const CreatedHost*) {
  static constexpr RecordSpec kSpec{"Created", UnknownKeys::skip, kCreatedFields};
  return kSpec;
}

}  // namespace korvane::dynvale_store
