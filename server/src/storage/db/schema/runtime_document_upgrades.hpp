#pragma once
// The rewrites of the stored runtime settings document (section 'open_nap_runtime') that schema
// steps 3, 7, 56 and 57 apply. Each takes the stored text and returns the rewritten text, or
// none when the text cannot be read as a runtime document of that age, which makes the step
// refuse the database with InvalidSchema. Called by the migration steps only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::db::schema {

// Step 3: a V3 text (five keys) is written again in its own form; a V2 text (four keys) gains
// protocolLocale "ja-JP". Anything else: none.
std::optional<std::string> upgrade_runtime_document_v3(std::string_view text);

// Step 7: a current document is written again, provided a required common password carries a
// hash of the server's own Argon2id form and unregisteredLevel is 0 or 1; a V3 text becomes the full current
// document. Anything else: none.
std::optional<std::string> upgrade_runtime_document_v7(std::string_view text);

// Step 56: the members "winmxBlock", "winmxjBlock" and "winmxDetect" are taken out of the
// stored object before it is read as the current document and written again.
std::optional<std::string> drop_winmx_runtime_keys(std::string_view text);

// Step 57: maxSessions capped at kMaxSessionsCeiling; `capped` with the previous value when it was.
inline constexpr std::uint64_t kMaxSessionsCeiling = 65535;
struct ClampedRuntimeDocument {
  std::string text;
  bool capped = false;
  std::uint64_t previous_max_sessions = 0;
};
std::optional<ClampedRuntimeDocument> clamp_runtime_max_sessions(std::string_view text);

}  // namespace korvane::db::schema
