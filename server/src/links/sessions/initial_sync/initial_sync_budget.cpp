#include "links/sessions/initial_sync/initial_sync_budget.hpp"

#include <initializer_list>
#include <limits>

namespace korvane::server_link {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::optional<std::uint64_t> sum(std::initializer_list<std::uint64_t> values) {
  std::uint64_t total = 0;
  for (const std::uint64_t value : values) {
    if (value > kMost - total) return std::nullopt;
    total += value;
  }
  return total;
}

}  // namespace

std::expected<SyncFramePlan, SyncFrameBudgetError> plan_sync_frames(const SyncFrameCounts& counts,
                                                                    std::uint64_t frame_limit) {
  using enum SyncFrameBudgetError;
  if (counts.servers > kMost / 2) return std::unexpected(Overflow);
  const auto bans = counts.send_bans ? sum({counts.bans, 1}) : std::optional<std::uint64_t>(0);
  const auto blocks = counts.send_blocks ? sum({counts.block_rules, 1}) : std::optional<std::uint64_t>(0);
  if (!bans || !blocks) return std::unexpected(Overflow);
  // The 2 are this server's own 8029 and the closing 214.
  const auto fixed = sum({2 * counts.servers, counts.channel_frames, *bans, *blocks, 2});
  if (!fixed) return std::unexpected(Overflow);

  SyncFramePlan plan;
  std::uint64_t registered = 0;
  if (counts.registered_rows) {
    const auto block = sum({*counts.registered_rows, 1});
    if (!block) return std::unexpected(Overflow);
    const auto with_users = sum({*fixed, *block, counts.local_users, counts.forwarded_users});
    if (!with_users) return std::unexpected(Overflow);
    if (*with_users > frame_limit) {
      plan.registered_block_dropped = true;
    } else {
      plan.keep_registered_block = true;
      registered = *block;
    }
  }
  plan.announce_registered_users = counts.registered_sync ? plan.keep_registered_block : true;
  const std::uint64_t announced = plan.announce_registered_users ? counts.local_users : counts.local_unregistered_users;
  const std::uint64_t users =
      announced > kMost - counts.forwarded_users ? kMost : announced + counts.forwarded_users;
  const auto total = sum({*fixed, registered, users});
  if (!total) return std::unexpected(Overflow);
  if (*total > frame_limit) return std::unexpected(OverLimit);
  plan.total = *total;
  return plan;
}

}  // namespace korvane::server_link
