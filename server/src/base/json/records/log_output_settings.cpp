#include "base/json/records/log_output_settings.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace korvane::json {

namespace {

using Settings = StoredLogOutputSettings;

constexpr std::array kLogOutputFields = {
    field<&Settings::login_logout>("loginLogout"),
    field<&Settings::search_requests>("searchRequests"),
    field<&Settings::file_transfers>("fileTransfers"),
    field<&Settings::browse>("browse", Presence::defaulted),
    field<&Settings::admin_actions>("adminActions", Presence::defaulted),
    field<&Settings::hidden_notice_modes>("hiddenNoticeModes", Presence::defaulted),
    field<&Settings::diagnostic_log_expires_at>("diagnosticLogExpiresAt", Presence::optional_may_be_left_off),
    field<&Settings::diagnostic_log_span>("diagnosticLogSpan", Presence::optional_may_be_left_off,
                                          WriteRule::omit_when_absent),
};

constexpr RecordSpec kLogOutputSpec{"StoredLogOutputSettings", UnknownKeys::refuse, kLogOutputFields};

}  // namespace

const RecordSpec& record_spec(const StoredLogOutputSettings*) { return kLogOutputSpec; }

std::expected<StoredLogOutputSettings, ReadError> read_stored_log_output_settings(std::string_view json) {
  return read_stored<StoredLogOutputSettings>(json);
}

std::expected<std::string, WriteError> serialize_stored_log_output_settings(const StoredLogOutputSettings& settings) {
  return write_json(settings);
}

}  // namespace korvane::json
