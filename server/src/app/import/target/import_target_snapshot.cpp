#include "app/import/target/import_target_snapshot.hpp"

#include <algorithm>
#include <utility>

#include "name_key.hpp"

namespace korvane::import_target {

ImportTargetSnapshot default_import_target_snapshot() {
  ImportTargetSnapshot snapshot;
  snapshot.point_settings = open_nap_settings::default_point_settings();
  return snapshot;
}

ImportTargetSnapshot with_registered_channels(ImportTargetSnapshot snapshot,
                                              std::vector<channel::RegisteredChannel> channels) {
  snapshot.registered_channels = std::move(channels);
  return snapshot;
}

std::string_view reserved_setting_kind_id(ReservedSettingKind kind) {
  return kind == ReservedSettingKind::ConsoleUsername ? "console-username" : "level-names";
}

std::vector<ReservedSettingName> collect_reserved_setting_names(const open_nap_settings::OpenNapSettings& settings) {
  std::vector<ReservedSettingName> names;
  names.push_back({ReservedSettingKind::ConsoleUsername, encoding::lowercase_chars(settings.console_username)});
  const auto add_level_name = [&names](std::string_view name) {
    std::string folded = encoding::lowercase_chars(name);
    const bool seen = std::ranges::any_of(names.begin() + 1, names.end(),
                                          [&folded](const ReservedSettingName& entry) { return entry.name == folded; });
    if (!seen) names.push_back({ReservedSettingKind::LevelNames, std::move(folded)});
  };
  for (const std::string& name : open_nap_settings::kBuiltInLevelNames) add_level_name(name);
  for (const std::string& name : settings.role_display_names) add_level_name(name);
  return names;
}

}  // namespace korvane::import_target
