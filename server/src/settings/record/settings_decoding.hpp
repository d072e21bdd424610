#pragma once
// Settings decoding: the one place where the three stored sections (listeners, runtime,
// identity) become a LoadedOpenNapSettings. Strict about what identifies the server and where it
// listens and about ranges the service cannot work with (the load fails); a value with a safe
// replacement falls back with one diagnostic line (settings_fallbacks.hpp). The record is built
// by the constructor, the load rules of the field table (load_rules.hpp) and the validated
// setters, so a decoded record meets the same rules as an edited one. Pure apart from those lines; every settings load and save calls it.

#include <cstdint>
#include <expected>
#include <iostream>
#include <ostream>
#include <string>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::open_nap_settings {

// One stored section: its JSON text and its revision.
struct StoredSection {
  std::string json;
  std::int64_t revision = 0;
};

// The steps run in a fixed order and the first failing one decides: InvalidStoredSettings for
// damaged or foreign sections (revisions, documents, server id, endpoints, the common password,
// the unregistered level), InvalidSettings for values out of range or refused by a setter.
// The revision is the listeners section's; the toggles keep the constructor's values.
[[nodiscard]] std::expected<LoadedOpenNapSettings, OpenNapSettingsError>
decode_open_nap_settings_sections(const StoredSection& listeners, const StoredSection& runtime,
                                  const StoredSection& identity,
                                  std::ostream& diagnostics = std::cerr);

}  // namespace korvane::open_nap_settings
