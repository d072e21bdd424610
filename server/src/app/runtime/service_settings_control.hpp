#pragma once
// The settings control of a started service: the main database, the service's runtime-settings
// channel and live cells, with the start-up slots the service fills (session limits, the
// full-settings record, the local-to-global word, the share runtime's pause). The start builds
// it last; whoever saves settings while the server runs saves through it, so that the running
// service sees the change at once.

#include "settings/control/live_cells.hpp"
#include "settings/control/open_nap_settings_control.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::runtime_bootstrap {

struct OpenNapService;

open_nap_settings::OpenNapSettingsControl new_service_settings_control(const OpenNapService& service,
                                                                       const db::MainDatabase& database,
                                                                       open_nap_settings::LiveSettingsCells cells);

}  // namespace korvane::runtime_bootstrap
