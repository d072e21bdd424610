#pragma once
// StoredLogOutputSettings: the JSON of the "log_output" settings section and the body of the
// log-output PUT; its reader (object and array form, unknown keys refused) and compact writer.
// Which words the lists may hold is the log-output route's business, not the reader's.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/reader/read_error.hpp"
#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::json {

struct StoredLogOutputSettings {
  bool login_logout = true;
  bool search_requests = true;
  bool file_transfers = true;
  bool browse = true;
  bool admin_actions = true;
  std::vector<std::string> hidden_notice_modes;
  std::optional<std::uint64_t> diagnostic_log_expires_at;  // Unix seconds; written as null when absent
  std::optional<std::string> diagnostic_log_span;          // left out of the written text when absent

  friend bool operator==(const StoredLogOutputSettings&, const StoredLogOutputSettings&) = default;
};

const RecordSpec& record_spec(const StoredLogOutputSettings*);

[[nodiscard]] std::expected<StoredLogOutputSettings, ReadError> read_stored_log_output_settings(
    std::string_view json);

[[nodiscard]] std::expected<std::string, WriteError> serialize_stored_log_output_settings(
    const StoredLogOutputSettings& settings);

}  // namespace korvane::json
