#pragma once
// GET and PUT /api/v1/settings/log-output: the log output settings with their revision in the
// ETag, and the revision-checked replace (If-Match, "admin-api" as the updater, no audit row).
// Both handlers run their store call on the blocking pool and sit inside the authentication
// layer; they take no administrator of their own.

#include <cstdint>
#include <functional>
#include <string_view>

#include "admin/listener/http/router.hpp"
#include "settings/log_output/log_output_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::log_settings {

inline constexpr std::string_view kLogOutputPath = "/api/v1/settings/log-output";
inline constexpr std::string_view kLogOutputUpdater = "admin-api";
inline constexpr std::string_view kLogOutputUnavailable = "log_output_unavailable";

struct LogOutputRouteState {
  db::MainDatabase database;
  // Hands the saved expiry (0 for no window) to the diagnostic log after a successful PUT.
  std::function<void(std::uint64_t)> publish_expiry;
  // Unix seconds now (0 before 1970); the system clock unless a test gives its own.
  std::function<std::uint64_t()> now;
};

admin_http::Router log_output_routes(LogOutputRouteState state);

// The reply record with its ETag, the active span judged at `now`.
admin_http::AdminResponse log_output_settings_reply(int status, const LogOutputSettings& settings, std::uint64_t now);

// The window a PUT's span word asks for: none for "off", now + the span's length (saturating)
// otherwise; no value when the word is none of the four.
struct RequestedWindow {
  std::optional<std::uint64_t> expires_at;
  std::optional<DiagnosticSpan> span;
};
std::optional<RequestedWindow> requested_window(std::string_view word, std::uint64_t now);

}  // namespace korvane::log_settings
