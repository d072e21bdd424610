#include "settings/log_output/log_output_settings.hpp"

#include <limits>
#include <utility>
#include <vector>

#include "base/json/records/log_output_settings.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::log_settings {
namespace {

using Kind = LogOutputSettingsErrorKind;

constexpr std::string_view kSelectSection = "SELECT revision, json_value FROM app_settings WHERE section = ?1";
constexpr std::string_view kSelectRevision = "SELECT revision FROM app_settings WHERE section = ?1";
constexpr std::string_view kUpdateSection =
    "UPDATE app_settings SET revision = ?1, json_value = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
    "updated_by = ?3 WHERE section = ?4 AND revision = ?5";

constexpr std::array<std::uint64_t, 3> kSpanSeconds = {3600, 21600, 86400};

LogOutputSettingsError error_of(Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

LogOutputSettingsError sqlite_error(const db::SqliteError& error) { return error_of(Kind::Sqlite, error.to_string()); }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_control_scalar(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Decodes well-formed UTF-8 far enough to find C0 and C1 controls; ill-formed text counts as
// refused.
bool updater_acceptable(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    char32_t scalar = 0;
    std::size_t length = 1;
    if (lead < 0x80) {
      scalar = lead;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      scalar = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      scalar = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      scalar = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      scalar = (scalar << 6) | (next & 0x3f);
    }
    if (is_control_scalar(scalar)) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::string_view span_word(DiagnosticSpan span) { return kDiagnosticSpanWords[static_cast<std::size_t>(span)]; }
std::uint64_t span_seconds(DiagnosticSpan span) { return kSpanSeconds[static_cast<std::size_t>(span)]; }

std::optional<DiagnosticSpan> parse_span_word(std::string_view word) {
  for (std::size_t i = 0; i < kDiagnosticSpanWords.size(); ++i) {
    if (kDiagnosticSpanWords[i] == word) return static_cast<DiagnosticSpan>(i);
  }
  return std::nullopt;
}

std::optional<std::string_view> match_notice_mode(std::string_view word) {
  for (const std::string_view mode : kAvailableNoticeModes) {
    if (mode.size() != word.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) same = fold(word[i]) == mode[i];
    if (same) return mode;
  }
  return std::nullopt;
}

std::string LogOutputSettingsError::message() const {
  switch (kind) {
    case Kind::NotInitialized: return "log output settings are not initialized";
    case Kind::InvalidDocument: return "log output settings document is invalid";
    case Kind::RevisionConflict: return "log output settings revision conflicts";
    case Kind::InvalidRevision: return "log output settings revision is invalid";
    case Kind::InvalidUpdater: return "log output settings updater is invalid";
    case Kind::Storage:
    case Kind::Sqlite:
    case Kind::Json: return detail;
  }
  return detail;
}

std::expected<LogOutputSettings, LogOutputSettingsError> load_log_output_settings(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(error_of(Kind::Storage, connection.error().message()));
  struct Row {
    std::int64_t revision = 0;
    std::optional<std::string> json;
  };
  auto row = db::query_single_row(connection->connection(), kSelectSection, {db::SqlValue(kLogOutputSection)},
                                  [](const db::Row& r) -> std::expected<Row, db::SqliteError> {
                                    auto revision = r.integer(0);
                                    if (!revision) return std::unexpected(revision.error());
                                    auto json = r.optional_text(1);
                                    if (!json) return std::unexpected(json.error());
                                    return Row{*revision, std::move(*json)};
                                  });
  if (!row) {
    if (row.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(error_of(Kind::NotInitialized));
    }
    return std::unexpected(sqlite_error(row.error()));
  }
  if (!row->json) return std::unexpected(error_of(Kind::NotInitialized));
  if (row->revision < 0) return std::unexpected(error_of(Kind::InvalidRevision));
  auto stored = json::read_stored_log_output_settings(*row->json);
  if (!stored) return std::unexpected(error_of(Kind::InvalidDocument));

  LogOutputSettings settings;
  settings.revision = row->revision;
  settings.login_logout = stored->login_logout;
  settings.search_requests = stored->search_requests;
  settings.browse = stored->browse;
  settings.file_transfers = stored->file_transfers;
  // Words that name no hideable mode are dropped; the others take the mode's own spelling.
  for (const auto& word : stored->hidden_notice_modes) {
    if (auto mode = match_notice_mode(word)) settings.hidden_notice_modes.emplace(*mode);
  }
  settings.diagnostic_expires_at = stored->diagnostic_log_expires_at;
  if (stored->diagnostic_log_expires_at && stored->diagnostic_log_span) {
    settings.diagnostic_span = parse_span_word(*stored->diagnostic_log_span);
  }
  return settings;
}

LogOutputView log_output_view(bool login_logout, bool search_requests, bool file_transfers, bool browse,
                              const std::set<std::string>& hidden_notice_modes,
                              std::optional<std::uint64_t> diagnostic_expires_at,
                              std::optional<DiagnosticSpan> diagnostic_span) {
  LogOutputView view;
  if (diagnostic_span) view.diagnostic_log_span = span_word(*diagnostic_span);
  view.hidden_notice_modes.assign(hidden_notice_modes.begin(), hidden_notice_modes.end());
  view.login_logout = login_logout;
  view.search_requests = search_requests;
  view.browse = browse;
  view.file_transfers = file_transfers;
  view.diagnostic_log_expires_at = diagnostic_expires_at;
  return view;
}

std::optional<std::set<std::string>> parse_hidden_notice_modes(const std::vector<std::string>& names) {
  std::set<std::string> modes;
  for (const std::string& name : names) {
    const auto mode = match_notice_mode(name);
    if (!mode) return std::nullopt;
    modes.emplace(*mode);
  }
  return modes;
}

std::expected<LogOutputSettings, LogOutputSettingsError> save_log_output_settings(
    const db::MainDatabase& database, std::uint64_t expected_revision, const LogOutputChange& change,
    std::string_view updater) {
  if (!updater_acceptable(updater)) return std::unexpected(error_of(Kind::InvalidUpdater));
  auto connection = database.writer();
  if (!connection) return std::unexpected(error_of(Kind::Storage, connection.error().message()));
  db::Connection& sql = connection->connection();
  auto transaction = db::StoreTransaction::begin(sql, db::kBeginImmediate);
  if (!transaction) return std::unexpected(error_of(Kind::Storage, transaction.error().message()));

  auto stored_revision = db::query_single_row(sql, kSelectRevision, {db::SqlValue(kLogOutputSection)},
                                              [](const db::Row& r) { return r.integer(0); });
  if (!stored_revision) {
    if (stored_revision.error().kind == db::SqliteErrorKind::QueryReturnedNoRows) {
      return std::unexpected(error_of(Kind::NotInitialized));
    }
    return std::unexpected(sqlite_error(stored_revision.error()));
  }
  if (*stored_revision < 0) return std::unexpected(error_of(Kind::InvalidRevision));
  if (static_cast<std::uint64_t>(*stored_revision) != expected_revision) {
    return std::unexpected(error_of(Kind::RevisionConflict));
  }
  if (expected_revision >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::unexpected(error_of(Kind::InvalidRevision));
  }
  const auto new_revision = static_cast<std::int64_t>(expected_revision + 1);

  json::StoredLogOutputSettings document;
  document.login_logout = change.login_logout;
  document.search_requests = change.search_requests;
  document.file_transfers = change.file_transfers;
  document.browse = change.browse;
  document.admin_actions = true;
  document.hidden_notice_modes.assign(change.hidden_notice_modes.begin(), change.hidden_notice_modes.end());
  document.diagnostic_log_expires_at = change.diagnostic_expires_at;
  if (change.diagnostic_span) document.diagnostic_log_span = std::string(span_word(*change.diagnostic_span));
  auto text = json::serialize_stored_log_output_settings(document);
  if (!text) return std::unexpected(error_of(Kind::Json, std::string(json::message(text.error()))));

  auto changed = db::execute_statement(
      sql, kUpdateSection,
      {db::SqlValue(new_revision), db::SqlValue(std::string_view(*text)), db::SqlValue(updater),
       db::SqlValue(kLogOutputSection), db::SqlValue(static_cast<std::int64_t>(expected_revision))});
  if (!changed) return std::unexpected(sqlite_error(changed.error()));
  if (*changed != 1) return std::unexpected(error_of(Kind::RevisionConflict));
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(error_of(Kind::Sqlite, committed.error().message()));
  }

  LogOutputSettings saved;
  saved.revision = new_revision;
  saved.login_logout = change.login_logout;
  saved.search_requests = change.search_requests;
  saved.browse = change.browse;
  saved.file_transfers = change.file_transfers;
  saved.hidden_notice_modes = change.hidden_notice_modes;
  saved.diagnostic_expires_at = change.diagnostic_expires_at;
  saved.diagnostic_span = change.diagnostic_expires_at ? change.diagnostic_span : std::nullopt;
  return saved;
}

}  // namespace korvane::log_settings
