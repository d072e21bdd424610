// Kinds 24 and 25: the network statistics (214): the distinct users online here, the share
// database's totals without duplicates (0 and 0 without share storage) and the linked servers'
// figures; and the usage line (10115) for Moderators and above, with 0 for every figure whose
// source failed or does not run here (links, channel count, traffic metrics). Users and files
// stop at the largest 32-bit value, bytes at the largest 64-bit value.

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "rt/runtime/blocking.hpp"
#include "app/runtime/periodic_tasks/statistics_push.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::user_queries {
namespace {

namespace periodic = runtime_bootstrap::periodic_tasks;

// What the figures are read from: the registry, the share database while it runs, the links.
periodic::StatisticsPushSources statistics_sources(const QueryContext& context) {
  return periodic::statistics_sources_of(context.runtime);
}

constexpr std::uint8_t kUsageStatsMinimumLevel = 2;

std::int32_t usage_stats_i32(std::uint64_t value) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

rt::Awaitable<QueryAnswer> run_usage_stats(QueryContext context, open_nap_session::SessionCommand command) {
  auto requester = snapshot_requester(context, command);
  if (!requester) co_return FrameList{};
  if (requester->identity.level < kUsageStatsMinimumLevel) {
    if (requester->identity.hides_error) co_return FrameList{};
    auto denied = protocol_text::render_permission_denied_body_text(context.runtime.protocol_locale, command.utf8);
    co_return frames_of_optional(denied ? query_error_frame(context, *denied) : std::nullopt);
  }
  periodic::ServerStatsSnapshot figures;
  auto sources = statistics_sources(context);
  if (sources.registry) {
    auto reading = periodic::compute_server_stats(sources);
    figures = co_await std::move(reading);
  }
  std::uint64_t registered = 0;
  if (context.runtime.login_auth) {
    auto counting = login_auth::count_registered_users(*context.runtime.login_auth);
    auto counted = co_await std::move(counting);
    if (counted) registered = *counted;
  }
  const auto totals = figures.totals();
  protocol::ServerUsageStats stats;
  stats.local_users = figures.local_users;
  stats.snapshot_counter = 0;  // directly linked servers: no link service runs here
  stats.users = usage_stats_i32(totals.users);
  stats.files = usage_stats_i32(totals.files);
  stats.shared_gib = static_cast<std::int64_t>(totals.bytes >> 30);
  stats.channels = 0;  // the channel registry is not among the context's handles
  stats.context_value = context.runtime.created_unix_seconds;
  const auto up = std::chrono::steady_clock::now() - context.runtime.created_at;
  stats.uptime_seconds = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(up).count()));
  stats.extra_count = registered;
  if (!command.notice_target) {
    auto frame = protocol::encode_server_usage_stats(stats, query_payload_limit(context));
    if (!frame) co_return FrameList{};
    co_return FrameList{std::move(*frame)};
  }
  auto text = protocol_text::render_usage_stats_query_text(context.runtime.protocol_locale, command.utf8,
                                                           protocol::format_stats_fields_line(stats));
  if (!text) co_return FrameList{};
  co_return frames_of_optional(
      protocol::build_notice_frame(query_recipient(context, command.utf8), *command.notice_target, *text));
}

rt::Awaitable<QueryAnswer> run_server_stats(QueryContext context) {
  auto sources = statistics_sources(context);
  std::optional<protocol::Bytes> frame;
  if (sources.registry) {
    auto reading = periodic::read_network_totals(sources);
    auto totals = co_await std::move(reading);
    if (totals) {
      if (auto encoded = periodic::encode_network_totals(*totals, query_payload_limit(context))) {
        frame = std::move(*encoded);
      }
    }
  }
  if (!frame) {
    write_query_line(context, "KORVANE_SERVER_STATS_DEGRADED snapshot");
    co_return FrameList{};
  }
  co_return FrameList{std::move(*frame)};
}

}  // namespace korvane::user_queries
