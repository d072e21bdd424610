#pragma once
// The log output settings: what the operation log shows administrators (four switches), which
// operator-notice modes the console hides, and the diagnostic log window. Kept as the
// "log_output" section of app_settings with its own revision; loaded afresh by every reader.
// Blocking (the main database): run on the blocking pool.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/main_database.hpp"

namespace korvane::log_settings {

inline constexpr std::string_view kLogOutputSection = "log_output";

// The notice modes that can be hidden, in the order the reply lists them.
inline constexpr std::array<std::string_view, 18> kAvailableNoticeModes = {
    "MBAN",   "MBANCONN", "SBAN",    "SBANCONN", "CHANGE",   "KILL", "LEVEL", "SERVER", "MUZZLE",
    "WALLOP", "CLOAK",    "FLOOD",   "MFRIEND",  "CHANNEL", "REGISTER", "VAR",  "PING",   "LEECH",
};

enum class DiagnosticSpan : std::uint8_t { OneHour, SixHours, OneDay };
inline constexpr std::array<std::string_view, 3> kDiagnosticSpanWords = {"1h", "6h", "24h"};
std::string_view span_word(DiagnosticSpan span);
std::uint64_t span_seconds(DiagnosticSpan span);
// Exactly "1h", "6h" or "24h"; none otherwise.
std::optional<DiagnosticSpan> parse_span_word(std::string_view word);
// The available mode equal to `word` ignoring ASCII case; none otherwise.
std::optional<std::string_view> match_notice_mode(std::string_view word);

struct LogOutputSettings {
  std::int64_t revision = 0;
  bool login_logout = true;
  bool search_requests = true;
  bool browse = true;
  bool file_transfers = true;
  std::set<std::string> hidden_notice_modes;  // canonical tokens, byte order
  std::optional<std::uint64_t> diagnostic_expires_at;
  std::optional<DiagnosticSpan> diagnostic_span;

  friend bool operator==(const LogOutputSettings&, const LogOutputSettings&) = default;
};

enum class LogOutputSettingsErrorKind : std::uint8_t {
  NotInitialized, InvalidDocument, RevisionConflict, InvalidRevision, InvalidUpdater, Storage, Sqlite, Json,
};

struct LogOutputSettingsError {
  LogOutputSettingsErrorKind kind = LogOutputSettingsErrorKind::NotInitialized;
  std::string detail;  // the wrapped error's text for Storage, Sqlite and Json

  // The fixed text of the kind, or the wrapped error's own.
  std::string message() const;
};

[[nodiscard]] std::expected<LogOutputSettings, LogOutputSettingsError> load_log_output_settings(
    const db::MainDatabase& database);

// What the console's log-output document shows of the stored settings: the four switches, the
// hidden modes as a list in their set's order, the expiry and the span's word.
struct LogOutputView {
  bool login_logout = true;
  bool search_requests = true;
  bool browse = true;
  bool file_transfers = true;
  std::vector<std::string> hidden_notice_modes;
  std::optional<std::uint64_t> diagnostic_log_expires_at;
  std::optional<std::string_view> diagnostic_log_span;  // "1h", "6h", "24h"
  bool admin_actions = true;  // administrators' actions are always logged
  friend bool operator==(const LogOutputView&, const LogOutputView&) = default;
};

LogOutputView log_output_view(bool login_logout, bool search_requests, bool file_transfers, bool browse,
                              const std::set<std::string>& hidden_notice_modes,
                              std::optional<std::uint64_t> diagnostic_expires_at,
                              std::optional<DiagnosticSpan> diagnostic_span);

// The submitted names as the hidden notice modes, each matched to an available mode ignoring
// ASCII case and kept once in its own spelling; none when a name matches no available mode.
std::optional<std::set<std::string>> parse_hidden_notice_modes(const std::vector<std::string>& names);

// What a save writes besides the revision.
struct LogOutputChange {
  bool login_logout = true;
  bool search_requests = true;
  bool browse = true;
  bool file_transfers = true;
  std::set<std::string> hidden_notice_modes;
  std::optional<std::uint64_t> diagnostic_expires_at;
  std::optional<DiagnosticSpan> diagnostic_span;
};

// Compares the stored revision with `expected_revision` and writes the change under the write
// lock (BEGIN IMMEDIATE), so two saves from one revision cannot both succeed. The saved settings
// carry expected + 1.
[[nodiscard]] std::expected<LogOutputSettings, LogOutputSettingsError> save_log_output_settings(
    const db::MainDatabase& database, std::uint64_t expected_revision, const LogOutputChange& change,
    std::string_view updater);

}  // namespace korvane::log_settings
