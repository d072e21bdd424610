#include "admin/operations/request_documents/management_documents.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::admin {

using json::field;

const json::RecordSpec& record_spec(const RegisteredChannelNameDocument*) {
  using D = RegisteredChannelNameDocument;
  static constexpr std::array kFields = {field<&D::name>("name")};
  static constexpr json::RecordSpec kSpec{"RegisteredChannelNameDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ChannelMotdDocument*) {
  using D = ChannelMotdDocument;
  static constexpr std::array kFields = {field<&D::motd>("motd")};
  static constexpr json::RecordSpec kSpec{"ChannelMotdDocument", json::UnknownKeys::skip, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const StartupRegistrationDocument*) {
  using D = StartupRegistrationDocument;
  static constexpr std::array kFields = {field<&D::enabled>("enabled")};
  static constexpr json::RecordSpec kSpec{"StartupRegistrationDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

const json::RecordSpec& record_spec(const ConsoleSettingsDocument*) {
  using D = ConsoleSettingsDocument;
  static constexpr std::array kFields = {field<&D::console_username>("consoleUsername"),
                                         field<&D::console_speed>("consoleSpeed")};
  static constexpr json::RecordSpec kSpec{"ConsoleSettingsDocument", json::UnknownKeys::refuse, kFields};
  return kSpec;
}

std::expected<RegisteredChannelNameDocument, json::ReadError> read_registered_channel_name_document(
    std::string_view body) {
  return json::read_stored<RegisteredChannelNameDocument>(body);
}

std::expected<ChannelMotdDocument, json::ReadError> read_channel_motd_document(std::string_view body) {
  return json::read_stored<ChannelMotdDocument>(body);
}

std::expected<StartupRegistrationDocument, json::ReadError> read_startup_registration_document(
    std::string_view body) {
  return json::read_stored<StartupRegistrationDocument>(body);
}

std::expected<ConsoleSettingsDocument, json::ReadError> read_console_settings_document(std::string_view body) {
  return json::read_stored<ConsoleSettingsDocument>(body);
}

}  // namespace korvane::admin
