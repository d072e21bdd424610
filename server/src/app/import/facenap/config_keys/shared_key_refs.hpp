#pragma once
// The configuration keys that more than one key-group reader names: a key read by one group
// and named as the related key, or as the key of a refusal, by another, and those that the
// configuration import's appliers name again.

#include <cstdint>

#include "app/import/facenap/config_keys/config_value_error.hpp"

namespace korvane::facenap {

inline constexpr IniKeyRef kServerPortsKey{"Server", "Ports"};
inline constexpr IniKeyRef kServerMaxConnectionsKey{"Server", "MaxConnections"};
inline constexpr IniKeyRef kNewReportPortKey{"NewReport", "Port"};
inline constexpr IniKeyRef kServerNetworkHubKey{"Server", "NetworkHub"};
inline constexpr IniKeyRef kConsoleUser{"Console", "User"};
inline constexpr IniKeyRef kConsoleSpeed{"Console", "Speed"};
inline constexpr IniKeyRef kAnnouncementsUser{"Announcements", "User"};
inline constexpr IniKeyRef kLoginImUser{"Other", "LoginIMUser"};
inline constexpr IniKeyRef kDefSearchResults{"Server", "DefSearchResults"};
inline constexpr IniKeyRef kFloodRepeat{"Channels", "FloodRepeat"};
inline constexpr IniKeyRef kAttestCount{"NewReport", "Attest_Cnt"};
inline constexpr IniKeyRef kMaxIgnoreList{"Server", "MaxIgnoreList"};
inline constexpr IniKeyRef kMaxClones{"Server", "MaxClones"};
inline constexpr IniKeyRef kMaxHotList{"Server", "MaxHotList"};
inline constexpr IniKeyRef kVersionCheck{"Server", "VersionCheck"};
inline constexpr IniKeyRef kMaxChannels{"Channels", "MaxChannels"};
inline constexpr IniKeyRef kSearchDomShare{"Share", "SearchDomShare"};
inline constexpr IniKeyRef kSearchBlockShare{"Share", "SearchSearchBlockShare"};

// The largest ignore list, hot list and count of connections from one address that the import
// carries over; the key readers and the appliers both hold to it.
inline constexpr std::int64_t kMaxListEntries = 256;

}  // namespace korvane::facenap
