#pragma once
// The configuration keys that more than one key-group reader names: a key read by one group
// and named as the related key, or as the key of a refusal, by another. For this module.

#include "app/import/facenap/config_keys/config_value_error.hpp"

namespace korvane::facenap {

inline constexpr IniKeyRef kServerPortsKey{"Server", "Ports"};
inline constexpr IniKeyRef kServerMaxConnectionsKey{"Server", "MaxConnections"};
inline constexpr IniKeyRef kNewReportPortKey{"NewReport", "Port"};
inline constexpr IniKeyRef kServerNetworkHubKey{"Server", "NetworkHub"};

}  // namespace korvane::facenap
