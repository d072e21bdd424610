#pragma once
// One switch of the settings stored in the database, read fresh for the command that consults it.

#include "settings/record/open_nap_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::open_nap_settings {

// One switch of the settings stored in the database, read fresh; false without a database, when
// no settings are stored or when they cannot be read. Writes nothing. Blocking: the command that
// consults it runs it on the blocking pool, and names the switch it means.
bool read_stored_settings_flag(const db::MainDatabase* database, bool OpenNapSettings::*flag);

}  // namespace korvane::open_nap_settings
