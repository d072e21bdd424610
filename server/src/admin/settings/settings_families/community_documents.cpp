#include "admin/settings/settings_families/community_documents.hpp"

#include "base/json/record_reader.hpp"

namespace korvane::admin_settings_families {

using json::field;

const json::RecordSpec& record_spec(const LevelNamesDocument*) {
  using D = LevelNamesDocument;
  static constexpr std::array kFields = {field<&D::role_display_names>("roleDisplayNames")};
  static constexpr json::RecordSpec kSpec{"LevelNamesDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const AnnouncementDocument*) {
  using D = AnnouncementDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::interval_days>("intervalDays"),
      field<&D::max_deliveries>("maxDeliveries"),
      field<&D::sender>("sender"),
      field<&D::body>("body"),
  };
  static constexpr json::RecordSpec kSpec{"AnnouncementDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConsentDocument*) {
  using D = ConsentDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::body>("body"),
      field<&D::accept_phrase>("acceptPhrase"),
      field<&D::chat_block>("chatBlock"),
      field<&D::transfer_block>("transferBlock"),
      field<&D::mistype_ban_enabled>("mistypeBanEnabled"),
      field<&D::mistype_ban_attempts>("mistypeBanAttempts"),
      field<&D::mistype_ban_hours>("mistypeBanHours"),
      field<&D::retention_days>("retentionDays"),
  };
  static constexpr json::RecordSpec kSpec{"ConsentDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const OpenNapTlsDocument*) {
  using D = OpenNapTlsDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"OpenNapTlsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const LoginNoticeDocument*) {
  using D = LoginNoticeDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::sender>("sender"),
      field<&D::body>("body"),
  };
  static constexpr json::RecordSpec kSpec{"LoginNoticeDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const MotdDocument*) {
  using D = MotdDocument;
  static constexpr std::array kFields = {field<&D::body>("body")};
  static constexpr json::RecordSpec kSpec{"MotdDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin_settings_families
