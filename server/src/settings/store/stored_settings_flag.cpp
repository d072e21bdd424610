#include "settings/store/stored_settings_flag.hpp"

#include "settings/store/settings_sections_store.hpp"

namespace korvane::open_nap_settings {

bool read_stored_settings_flag(const db::MainDatabase* database, bool OpenNapSettings::*flag) {
  if (database == nullptr) return false;
  auto stored = read_open_nap_settings(*database);
  if (!stored || !*stored) return false;
  return (*stored)->settings.*flag;
}

}  // namespace korvane::open_nap_settings
