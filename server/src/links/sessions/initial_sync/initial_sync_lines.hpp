#pragma once
// The lines an initial synchronisation writes when it degrades or gives up, each one whole line.

#include <string_view>

namespace korvane::server_link {

inline constexpr std::string_view kInitialSyncShutdownLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-shutdown\n";
inline constexpr std::string_view kInitialSyncUnavailableLogLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-unavailable\n";
inline constexpr std::string_view kRegisteredPreflightLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=registered-preflight-failed\n";
inline constexpr std::string_view kInitialSyncFrameOverflowLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-frame-overflow\n";
inline constexpr std::string_view kInitialSyncFrameLimitLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=initial-sync-frame-limit\n";
inline constexpr std::string_view kOnlineAccountUnsynchronizableLine =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=online-account-unsynchronizable\n";

}  // namespace korvane::server_link
