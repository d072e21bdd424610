#pragma once
// What the serve sequence reads of the server settings at start-up, through a loader of the
// stored settings (the settings store's load over the main database), with the fallbacks that
// keep serving going when they cannot be loaded.

#include <expected>
#include <functional>
#include <string>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::lib {

using OpenNapSettingsLoader = std::function<
    std::expected<open_nap_settings::LoadedOpenNapSettings, open_nap_settings::OpenNapSettingsError>()>;

// The configured protocol language name; empty when the settings cannot be loaded (no line is
// written, and the empty name clears any installed language).
std::string read_protocol_language_name(const OpenNapSettingsLoader& load);

// Whether the console is to be opened in a browser; false when the settings cannot be loaded.
bool read_startup_browser_enabled(const OpenNapSettingsLoader& load);

}  // namespace korvane::lib
