#include "admin/operations/request_documents/password_documents.hpp"

#include <array>

#include "admin/operations/request_documents/secret_codecs.hpp"

namespace korvane::admin {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const PasswordDocument*) {
  using D = PasswordDocument;
  static constexpr std::array kFields = {
      field<&D::password, SecretCodec>("password", Presence::required, json::WriteRule::never)};
  static constexpr json::RecordSpec kSpec{"PasswordDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const GeneratedPasswordDocument*) {
  using D = GeneratedPasswordDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::secret, SecretCodec>("secret", Presence::defaulted, json::WriteRule::never),
  };
  static constexpr json::RecordSpec kSpec{"GeneratedPasswordDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

}  // namespace korvane::admin
