#pragma once
// The rewrites of the stored runtime settings document (section 'open_nap_runtime') that schema
// steps 3, 7, 56 and 57 apply. Each takes the stored text and returns the rewritten text, or
// none when the text cannot be read as a runtime document of that age, which makes the step
// refuse the database with InvalidSchema.
//
// Reading and writing the runtime document belongs to the server settings. Until that reader is
// wired in here no stored document reads, so a database that still carries a runtime section at
// one of these steps is refused rather than rewritten wrongly; a new database has none then.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::persistence {

std::optional<std::string> upgrade_runtime_document_v3(std::string_view text);
std::optional<std::string> upgrade_runtime_document_v7(std::string_view text);
std::optional<std::string> drop_winmx_runtime_keys(std::string_view text);

// Step 57: maxSessions capped at kMaxSessionsCeiling; `capped` with the previous value when it was.
inline constexpr std::int64_t kMaxSessionsCeiling = 65535;
struct ClampedRuntimeDocument {
  std::string text;
  bool capped = false;
  std::int64_t previous_max_sessions = 0;
};
std::optional<ClampedRuntimeDocument> clamp_runtime_max_sessions(std::string_view text);

}  // namespace korvane::persistence
