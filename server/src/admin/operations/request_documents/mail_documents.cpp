#include "admin/operations/request_documents/mail_documents.hpp"

#include <array>

#include "admin/operations/request_documents/secret_codecs.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const SmtpSettingsDocument*) {
  using D = SmtpSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::host>("host"),
      field<&D::port>("port"),
      field<&D::transport_security>("transportSecurity"),
      field<&D::auth_mode>("authMode"),
      field<&D::username>("username", Presence::defaulted),
      field<&D::password, SecretCodec>("password", Presence::defaulted, json::WriteRule::never),
      field<&D::sender_address>("senderAddress", Presence::defaulted),
  };
  static constexpr json::RecordSpec kSpec{"SmtpSettingsDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const RecoveryEmailDocument*) {
  using D = RecoveryEmailDocument;
  static constexpr std::array kFields = {field<&D::address>("address")};
  static constexpr json::RecordSpec kSpec{"RecoveryEmailDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const FaceNapCompatDocument*) {
  using D = FaceNapCompatDocument;
  static constexpr std::array kFields = {
      field<&D::cryptid_login_enabled>("cryptidLoginEnabled"),
      field<&D::cryptid_key, SecretCodec>("cryptidKey", Presence::defaulted, json::WriteRule::never),
  };
  static constexpr json::RecordSpec kSpec{"FaceNapCompatDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

}  // namespace korvane::admin
