#include "app/import/settings_key_map.hpp"

#include <boost/json/object.hpp>

#include "base/json/value_tree.hpp"
#include "settings/record/settings_encoding.hpp"

namespace korvane::facenap_import {

namespace {

bool add_members(SettingsKeyMap& map, const std::string& text) {
  auto value = json::parse_to_value(text);
  if (!value || !value->is_object()) return false;
  for (const auto& member : value->get_object()) {
    map.insert_or_assign(std::string(member.key()), member.value());
  }
  return true;
}

}  // namespace

std::expected<SettingsKeyMap, open_nap_settings::OpenNapSettingsError> settings_key_map(
    const open_nap_settings::OpenNapSettings& settings) {
  auto sections = open_nap_settings::encode_open_nap_settings_sections(settings);
  if (!sections) return std::unexpected(std::move(sections.error()));
  SettingsKeyMap map;
  if (!add_members(map, sections->listeners) || !add_members(map, sections->runtime)) {
    return std::unexpected(open_nap_settings::invalid_settings());
  }
  return map;
}

}  // namespace korvane::facenap_import
