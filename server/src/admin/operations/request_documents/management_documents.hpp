#pragma once
// The small bodies of the management routes and the console settings: the registered channel to
// remove, a channel's new message of the day, the start-up registration switch, and the console
// user's name and link speed. Read by the admin management and console settings routes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"

namespace korvane::admin {

// Key `name`, required; unknown keys refused.
struct RegisteredChannelNameDocument {
  std::string name;
  friend bool operator==(const RegisteredChannelNameDocument&, const RegisteredChannelNameDocument&) = default;
};
const json::RecordSpec& record_spec(const RegisteredChannelNameDocument*);

// Key `motd`, required; unknown keys skipped.
struct ChannelMotdDocument {
  std::string motd;
  friend bool operator==(const ChannelMotdDocument&, const ChannelMotdDocument&) = default;
};
const json::RecordSpec& record_spec(const ChannelMotdDocument*);

// Key `enabled`, required; unknown keys refused.
struct StartupRegistrationDocument {
  bool enabled = false;
  friend bool operator==(const StartupRegistrationDocument&, const StartupRegistrationDocument&) = default;
};
const json::RecordSpec& record_spec(const StartupRegistrationDocument*);

// Keys `consoleUsername` and `consoleSpeed`, both required; unknown keys refused.
struct ConsoleSettingsDocument {
  std::string console_username;
  std::uint8_t console_speed = 0;
  friend bool operator==(const ConsoleSettingsDocument&, const ConsoleSettingsDocument&) = default;
};
const json::RecordSpec& record_spec(const ConsoleSettingsDocument*);

// The whole body text (white space may follow); a refusal's text_with_path() is its answer.
[[nodiscard]] std::expected<RegisteredChannelNameDocument, json::ReadError> read_registered_channel_name_document(
    std::string_view body);
[[nodiscard]] std::expected<ChannelMotdDocument, json::ReadError> read_channel_motd_document(std::string_view body);
[[nodiscard]] std::expected<StartupRegistrationDocument, json::ReadError> read_startup_registration_document(
    std::string_view body);
[[nodiscard]] std::expected<ConsoleSettingsDocument, json::ReadError> read_console_settings_document(
    std::string_view body);

}  // namespace korvane::admin
