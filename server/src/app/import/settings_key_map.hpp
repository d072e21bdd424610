#pragma once
// A server settings record as the keys of its two stored documents (the listener document and
// the runtime document) with their JSON values, so that the settings an import would store can
// be compared key by key with the ones stored. Pure. Holds Boost.JSON values: include it only
// where the comparison is made.

#include <expected>
#include <map>
#include <string>

#include <boost/json/value.hpp>

#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap_import {

// Each top-level key of the listener document, then of the runtime document, with its value; a
// key in both keeps the runtime document's value.
using SettingsKeyMap = std::map<std::string, boost::json::value>;

// The encoder's error when the record cannot be encoded; the same InvalidSettings when a
// document does not read back as a JSON object.
[[nodiscard]] std::expected<SettingsKeyMap, open_nap_settings::OpenNapSettingsError> settings_key_map(
    const open_nap_settings::OpenNapSettings& settings);

}  // namespace korvane::facenap_import
