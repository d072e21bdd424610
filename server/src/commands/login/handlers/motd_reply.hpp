#pragma once
// The message of the day for one session: the template of the live client-protocol settings
// expanded for the user as message-621 frames (at login), and the reply to the MOTD command (the
// version and server header lines, then the body). The statistics snapshot, the only costly
// input, is taken only when the template names a statistics variable.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "commands/login/handlers/handler_context.hpp"
#include "rt/awaitable.hpp"
#include "commands/motd/motd_template.hpp"
#include "state/session_registry/session_id.hpp"

namespace korvane::runtime_bootstrap {
struct SessionRuntimeContext;
}

namespace korvane::login_handlers {

inline constexpr std::uint64_t kHideMotdCategory = 0x1000000;

struct MotdStatistics {
  std::uint64_t users_local = 0;
  std::uint64_t files_local = 0;
  std::uint64_t bytes_local = 0;
  std::uint64_t users = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t max_users = 0;
  std::uint64_t max_users_total = 0;
  std::uint64_t servers = 0;
};

struct MotdCounters {
  std::uint64_t connections = 0;
  std::uint64_t transfers = 0;
  std::uint64_t searches = 0;
  std::uint64_t memory = 0;
};

// Where the message of the day comes from.
struct MotdSources {
  // The MOTD text of the live settings; none when there are none or they cannot be read.
  std::function<std::optional<std::string>()> motd_text;
  std::function<rt::Awaitable<MotdStatistics>()> statistics;  // empty: the statistics read as 0
  std::function<MotdCounters()> counters;                     // empty: 0
  std::string shown_name;  // the display name, else the server name
  std::string server_name;  // as saved last; empty: the name the server started with
  server_motd::ShareLimitTexts share_limits;
};

// The user as the registry knows it.
struct MotdUser {
  std::uint8_t level = 1;
  std::string nickname;
  std::string client;
  std::uint8_t link_speed = 0;
  bool utf8 = false;
};

// The statistics source of a MOTD: one reading of the figures the statistics reply (214) reads
// (users, files and bytes, here and network-wide), per call. The user limits and the server count
// read 0.
std::function<rt::Awaitable<MotdStatistics>()> network_motd_statistics(
    const runtime_bootstrap::SessionRuntimeContext& context);

rt::Awaitable<std::vector<protocol::Bytes>> build_motd_body_frames(const LoginHandlerContext& context,
                                                                   const MotdSources& sources, MotdUser user);

// Nothing for a session that is gone or hides the MOTD, or when the header cannot be built
// ("KORVANE_MOTD_DEGRADED <session> error_id=version-server error=<error>").
rt::Awaitable<std::vector<protocol::Bytes>> build_motd_reply(const LoginHandlerContext& context,
                                                             const MotdSources& sources,
                                                             session_registry::SessionHandle session);

}  // namespace korvane::login_handlers
