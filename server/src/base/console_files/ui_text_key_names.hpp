#pragma once
// The console catalog keys of the server's own texts, in the UI language's `UiTextKey` order.
// Header-only: the console's build-time generator requires every one of them in both catalogs,
// and the UI language looks its texts up by them.

#include <array>
#include <string_view>

namespace korvane::console_files {

inline constexpr std::array<std::string_view, 21> kUiTextKeyNames = {
    "tray.tooltip",
    "tray.tooltipRelease",
    "tray.updateTitle",
    "tray.updateBody",
    "tray.dynvaleHaltTitle",
    "tray.dynvaleHalt.badauth",
    "tray.dynvaleHalt.abuse",
    "tray.dynvaleHalt.nohost",
    "tray.openAdmin",
    "tray.exit",
    "tray.exitHeading",
    "tray.exitDetail",
    "tray.alreadyRunning",
    "tray.abnormalExit",
    "startup.cause.lock",
    "startup.cause.dataRoot",
    "startup.cause.adminBind",
    "protocolLanguage.templateHeader",
    "settings.section.connection",
    "settings.dynvaleLink.updateNow",
    "locale.nativeName",
};

}  // namespace korvane::console_files
