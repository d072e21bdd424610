// Kind 24: the network statistics (214): the distinct users online here, the share database's
// totals without duplicates (0 and 0 without share storage) and the linked servers' figures.
// Users and files stop at the largest 32-bit value, bytes at the largest 64-bit value.

#include <memory>
#include <utility>

#include "command_execution/user_queries/query_support.hpp"
#include "command_execution/user_queries/user_queries.hpp"
#include "rt/blocking.hpp"
#include "runtime_bootstrap/periodic_tasks/statistics_push.hpp"
#include "shares/repository/share_reads.hpp"
#include "shares/runtime/share_runtime.hpp"

namespace korvane::user_queries {
namespace {

namespace periodic = runtime_bootstrap::periodic_tasks;

// The committed share totals, read on the blocking pool; none when the read failed.
rt::Awaitable<std::optional<periodic::LocalShareTotals>> read_local_share_totals(
    std::shared_ptr<shares::ShareRuntime> share_runtime) {
  auto job = [share_runtime] { return shares::read_link_sync_totals(share_runtime->repository()); };
  auto read = co_await rt::run_blocking(std::move(job));
  if (!read) co_return std::nullopt;
  co_return periodic::LocalShareTotals{read->files, read->bytes};
}

}  // namespace

rt::Awaitable<QueryAnswer> run_server_stats(QueryContext context) {
  periodic::StatisticsPushSources sources;
  sources.registry = context.runtime.session_registry;
  sources.remote_users = context.runtime.remote_users;
  sources.frame_limit = context.runtime.frame_limit;
  if (auto share_runtime = context.runtime.share_runtime) {
    sources.share_totals = [share_runtime] { return read_local_share_totals(share_runtime); };
  }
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
