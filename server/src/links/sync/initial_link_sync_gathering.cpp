#include "links/sync/initial_link_sync_gathering.hpp"

#include <cstdio>
#include <string>

namespace korvane::server_link {
namespace {

constexpr std::string_view kPointBalancesDegraded =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=point-balances-";
constexpr std::string_view kExtensionsDegraded =
    "KORVANE_SERVER_LINK_SYNC_DEGRADED error_id=korvane-extensions-";

void write_degraded(std::string_view prefix, LinkSyncErrorId id) {
  std::string line(prefix);
  line.append(id);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::expected<InitialLinkSync, LinkSyncErrorId> gather_initial_link_sync(
    std::shared_ptr<LinkSyncSource> source, bool want_point_balances, bool want_online_names) {
  auto snapshot = source->build_initial_sync_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  InitialLinkSync gathered{std::move(*snapshot), {}, {}};
  if (want_point_balances) {
    auto balances = source->read_point_balances();
    if (!balances) {
      write_degraded(kPointBalancesDegraded, balances.error());
      return std::unexpected(balances.error());
    }
    gathered.point_balances = std::move(*balances);
  }
  if (want_online_names) {
    auto names = source->list_online_names();
    if (names) {
      gathered.online_names = std::move(*names);
    } else {
      write_degraded(kExtensionsDegraded, names.error());
    }
  }
  return gathered;
}

}  // namespace korvane::server_link
