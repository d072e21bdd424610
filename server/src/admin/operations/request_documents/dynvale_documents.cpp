#include "admin/operations/request_documents/dynvale_documents.hpp"

#include <array>

#include "admin/operations/request_documents/secret_codecs.hpp"
#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;
using json::RecordSpec;
using json::UnknownKeys;

const RecordSpec& record_spec(const AccountDocument*) {
  using D = AccountDocument;
  static constexpr std::array kFields = {
      field<&D::email>("email"),
      field<&D::password, SecretCodec>("password", json::Presence::required, json::WriteRule::never),
  };
  static constexpr RecordSpec kSpec{"AccountDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const RegistrationDocument*) {
  using D = RegistrationDocument;
  static constexpr std::array kFields = {field<&D::email>("email"), field<&D::locale>("locale")};
  static constexpr RecordSpec kSpec{"RegistrationDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const NewHostDocument*) {
  using D = NewHostDocument;
  static constexpr std::array kFields = {field<&D::hostname>("hostname"), field<&D::domain>("domain")};
  static constexpr RecordSpec kSpec{"NewHostDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const HostDocument*) {
  static constexpr std::array kFields = {field<&HostDocument::fqdns>("fqdns")};
  static constexpr RecordSpec kSpec{"HostDocument", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const RegisterIpv6Document*) {
  static constexpr std::array kFields = {field<&RegisterIpv6Document::register_ipv6>("registerIpv6")};
  static constexpr RecordSpec kSpec{"RegisterIpv6Document", UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<AccountDocument, json::ReadError> read_account_document(std::string_view body) {
  return json::read_stored<AccountDocument>(body);
}
std::expected<RegistrationDocument, json::ReadError> read_registration_document(std::string_view body) {
  return json::read_stored<RegistrationDocument>(body);
}
std::expected<NewHostDocument, json::ReadError> read_new_host_document(std::string_view body) {
  return json::read_stored<NewHostDocument>(body);
}
std::expected<HostDocument, json::ReadError> read_host_document(std::string_view body) {
  return json::read_stored<HostDocument>(body);
}
std::expected<RegisterIpv6Document, json::ReadError> read_register_ipv6_document(std::string_view body) {
  return json::read_stored<RegisterIpv6Document>(body);
}

const RecordSpec& record_spec(const RemoteHostReply*) {
  using D = RemoteHostReply;
  static constexpr std::array kFields = {
      field<&D::fqdn>("fqdn"),         field<&D::hostname>("hostname"), field<&D::ipv4>("ipv4"),
      field<&D::ipv6>("ipv6"),         field<&D::status>("status"),     field<&D::updated_at>("updatedAt"),
  };
  static constexpr RecordSpec kSpec{"RemoteHost", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const HostListReply*) {
  static constexpr std::array kFields = {field<&HostListReply::hosts>("hosts"), field<&HostListReply::limit>("limit")};
  static constexpr RecordSpec kSpec{"HostListReply", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const HostnameRuleReply*) {
  using D = HostnameRuleReply;
  static constexpr std::array kFields = {field<&D::min>("min"), field<&D::max>("max"), field<&D::pattern>("pattern"),
                                         field<&D::no_double_hyphen>("noDoubleHyphen")};
  static constexpr RecordSpec kSpec{"HostnameRule", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const DomainsReply*) {
  static constexpr std::array kFields = {field<&DomainsReply::domains>("domains"), field<&DomainsReply::rule>("rule")};
  static constexpr RecordSpec kSpec{"DomainsReply", UnknownKeys::refuse, kFields};
  return kSpec;
}

const RecordSpec& record_spec(const AvailabilityReply*) {
  static constexpr std::array kFields = {field<&AvailabilityReply::available>("available"),
                                         field<&AvailabilityReply::reason>("reason")};
  static constexpr RecordSpec kSpec{"AvailabilityReply", UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin
