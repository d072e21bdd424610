#include "admin/settings/settings_families/outward_documents.hpp"

#include <array>

namespace korvane::admin_settings_families {

using json::field;
using json::Presence;

const json::RecordSpec& record_spec(const ExtendedReportSettingsDocument*) {
  using D = ExtendedReportSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::port>("port"),
      field<&D::hide_small_or_hub>("hideSmallOrHub"),
      field<&D::true_stats>("trueStats"),
  };
  static constexpr json::RecordSpec kSpec{"ExtendedReportSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UpdateCheckSettingsDocument*) {
  using D = UpdateCheckSettingsDocument;
  static constexpr std::array kFields = {
      field<&D::enabled>("enabled"),
      field<&D::endpoint>("endpoint"),
      json::skipped_field("defaultEndpoint"),
  };
  static constexpr json::RecordSpec kSpec{"UpdateCheckSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const UpnpSettingsDocument*) {
  using D = UpnpSettingsDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"UpnpSettingsDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const StartupBrowserSettingsDocument*) {
  using D = StartupBrowserSettingsDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"StartupBrowserSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const LeechHistoryDocument*) {
  using D = LeechHistoryDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"LeechHistoryDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const Local2GlobalDocument*) {
  using D = Local2GlobalDocument;
  static constexpr std::array kFields = {
      field<&D::moderator_only>("moderatorOnly"),
      field<&D::external_address>("externalAddress", Presence::optional),
  };
  static constexpr json::RecordSpec kSpec{"Local2GlobalDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ServerNameDocument*) {
  using D = ServerNameDocument;
  static constexpr std::array kFields = {
      field<&D::server_name>("serverName"),
      field<&D::display_name>("displayName"),
  };
  static constexpr json::RecordSpec kSpec{"ServerNameDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const PortVerificationRequest*) {
  using D = PortVerificationRequest;
  static constexpr std::array kFields = {field<&D::ports>("ports", Presence::defaulted)};
  static constexpr json::RecordSpec kSpec{"PortVerificationRequest", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

}  // namespace korvane::admin_settings_families
