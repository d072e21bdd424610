#include "admin/access/session_auth/auth_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin_session_auth {

using json::field;

const json::RecordSpec& record_spec(const AdminLoginRequest*) {
  using D = AdminLoginRequest;
  static constexpr std::array kFields = {
      field<&D::username>("username"),
      field<&D::password>("password"),
  };
  static constexpr json::RecordSpec kSpec{"AdminLoginRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const AdminSessionView*) {
  using D = AdminSessionView;
  static constexpr std::array kFields = {
      field<&D::authenticated>("authenticated"), field<&D::bypass>("bypass"),
      field<&D::username>("username"),           field<&D::level>("level"),
      field<&D::csrf_token>("csrfToken"),        field<&D::password_required>("passwordRequired"),
  };
  static constexpr json::RecordSpec kSpec{"AdminSessionView", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::string write_admin_session_view(const AdminSessionView& view) {
  // Names are checked text (extended-mode user names, hex tokens): the writer cannot refuse them.
  return json::write_json(view).value_or(std::string());
}

}  // namespace korvane::admin_session_auth
