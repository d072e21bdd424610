#pragma once
// The first step of the runtime start: the stored server settings, written first from the
// defaults and the operating system's host name when none are stored yet.

#include <expected>
#include <variant>

#include "storage/db/main_database.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "app/runtime/startup_steps/host_name_source.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

using ServerSettingsLoadError = std::variant<HostNameUnavailable, open_nap_settings::OpenNapSettingsError>;

// Reads the three settings sections. Only when none of them is stored is the host name source
// asked, and the first-run sections are written for that name and read back. Every other error,
// and a refusal of the source, is returned as it is. Blocking: run it on the blocking pool.
[[nodiscard]] std::expected<open_nap_settings::LoadedOpenNapSettings, ServerSettingsLoadError> load_server_settings(
    const db::MainDatabase& database, const HostNameSource& host_name);

}  // namespace korvane::runtime_bootstrap::startup_steps
