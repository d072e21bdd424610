#include "admin/access/access_settings/admin_access_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin_access_settings {

using json::field;

const json::RecordSpec& record_spec(const AdminAccessSettingsDocument*) {
  using D = AdminAccessSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::exposure>("exposure"),
      field<&D::password_enabled>("passwordEnabled"),
      field<&D::username>("username"),
      field<&D::password>("password"),
  };
  static constexpr json::RecordSpec kSpec{"AdminAccessSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const AdminAccessSettingsView*) {
  using D = AdminAccessSettingsView;
  static constexpr std::array kFields = {
      field<&D::exposure>("exposure"),
      field<&D::password_configured>("passwordConfigured"),
      field<&D::restart_required>("restartRequired"),
      json::field_unless_default<&D::password_unchanged>("passwordUnchanged"),
  };
  static constexpr json::RecordSpec kSpec{"AdminAccessSettingsView", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::string write_admin_access_view(const AdminAccessSettingsView& view) {
  return json::write_json(view).value_or(std::string());
}

}  // namespace korvane::admin_access_settings
