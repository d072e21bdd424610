#include "commands/login/handlers/motd_reply.hpp"

#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "commands/login/decision/login_attempt.hpp"
#include "commands/live_settings/live_settings.hpp"
#include "network/client_listener/session_log_context.hpp"
#include "commands/motd/motd_frames.hpp"
#include "app/runtime/periodic_tasks/statistics_push.hpp"

namespace korvane::login_handlers {
namespace {

void forward_motd_lines(const LoginHandlerContext& context, const std::string& written) {
  std::istringstream lines(written);
  std::string line;
  while (std::getline(lines, line)) write_handler_line(context, line);
}

}  // namespace

std::function<rt::Awaitable<MotdStatistics>()> network_motd_statistics(
    const runtime_bootstrap::SessionRuntimeContext& context) {
  namespace periodic = runtime_bootstrap::periodic_tasks;
  auto sources = std::make_shared<const periodic::StatisticsPushSources>(periodic::statistics_sources_of(context));
  return [sources]() -> rt::Awaitable<MotdStatistics> {
    MotdStatistics stats;
    if (!sources->registry) co_return stats;
    auto reading = periodic::compute_server_stats(*sources);
    const periodic::ServerStatsSnapshot snapshot = co_await std::move(reading);
    stats.users_local = snapshot.local_users;
    stats.files_local = snapshot.local_files;
    stats.bytes_local = snapshot.local_bytes;
    stats.users = snapshot.total_users;
    stats.files = snapshot.total_files;
    stats.bytes = snapshot.total_bytes;
    stats.max_users = snapshot.user_capacity;
    stats.max_users_total = snapshot.total_user_capacity;
    stats.servers = snapshot.linked_servers;
    co_return stats;
  };
}

rt::Awaitable<std::vector<protocol::Bytes>> build_motd_body_frames(const LoginHandlerContext& context,
                                                                   const MotdSources& sources, MotdUser user) {
  std::optional<std::string> motd = sources.motd_text ? sources.motd_text() : std::nullopt;
  if (!motd || motd->empty()) co_return std::vector<protocol::Bytes>{};

  server_motd::MotdContext values;
  if (server_motd::motd_uses_statistics(*motd) && sources.statistics) {
    auto reading = sources.statistics();
    const MotdStatistics stats = co_await std::move(reading);
    values.stats_available = true;
    values.users_local = stats.users_local;
    values.files_local = stats.files_local;
    values.bytes_local = stats.bytes_local;
    values.users = stats.users;
    values.files = stats.files;
    values.bytes = stats.bytes;
    values.max_users = stats.max_users;
    values.max_users_total = stats.max_users_total;
    values.servers = stats.servers;
  }
  values.level_number = user.level;
  values.user = user.nickname;
  values.server = sources.shown_name;
  values.level = handler_level_name(context, user.level);
  values.client = user.client;
  values.share_limits = sources.share_limits;
  if (context.lookup.console_nick) values.console = live_settings::read_console_nick(*context.lookup.console_nick);
  if (sources.counters) {
    const MotdCounters counters = sources.counters();
    values.connections = counters.connections;
    values.transfers = counters.transfers;
    values.searches = counters.searches;
    values.memory = counters.memory;
  }
  values.speed = user.link_speed;

  std::ostringstream dropped;
  auto frames = server_motd::build_motd_line_frames(*motd, values, user.utf8, context.notices.max_payload,
                                                    "user=" + login::escape_log_value(user.nickname), dropped);
  forward_motd_lines(context, dropped.str());
  co_return frames;
}

rt::Awaitable<std::vector<protocol::Bytes>> build_motd_reply(const LoginHandlerContext& context,
                                                             const MotdSources& sources,
                                                             session_registry::SessionHandle session) {
  std::vector<protocol::Bytes> reply;
  auto snapshot = context.notices.registry->snapshot_session(session);
  if (!snapshot || !*snapshot) co_return reply;
  const auto& identity = (*snapshot)->identity;
  if ((identity.hidden_categories & kHideMotdCategory) != 0) co_return reply;
  const std::string server_name = sources.server_name.empty() ? context.notices.server_name.name() : sources.server_name;
  auto header = server_motd::build_motd_frames(server_name, sources.shown_name, identity.utf8_text,
                                               context.notices.max_payload);
  if (!header) {
    write_handler_line(context, fmt::format("KORVANE_MOTD_DEGRADED {} error_id=version-server error={}",
                                            open_nap_listener::format_session_log_context(
                                                *context.notices.registry, session),
                                            server_motd::motd_error_text(header.error())));
    co_return reply;
  }
  reply.push_back(std::move((*header)[1]));
  reply.push_back(std::move((*header)[2]));
  MotdUser user{.level = identity.level,
                .nickname = identity.display_name,
                .client = identity.secondary_text,
                .link_speed = identity.link_speed,
                .utf8 = identity.utf8_text};
  auto building = build_motd_body_frames(context, sources, std::move(user));
  auto body = co_await std::move(building);
  for (auto& frame : body) reply.push_back(std::move(frame));
  co_return reply;
}

}  // namespace korvane::login_handlers
