#include "base/lock_rank/lock_rank.hpp"

#include <array>
#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace korvane::lock_rank {

std::string_view to_string(LockRank rank) {
  switch (rank) {
    case LockRank::UserOwnership: return "user-ownership";
    case LockRank::LoginReservation: return "login-reservation";
    case LockRank::MembershipChange: return "membership-change";
    case LockRank::RegistryLifecycle: return "registry-lifecycle";
    case LockRank::RegistryLifecycleDelivery: return "registry-lifecycle-delivery";
    case LockRank::RegistryLifecycleOrder: return "registry-lifecycle-order";
    case LockRank::GuildLinkUserOrder: return "guild-link-user-order";
    case LockRank::GuildPeerTable: return "guild-peer-table";
    case LockRank::GuildClusterState: return "guild-cluster-state";
    case LockRank::GuildPresence: return "guild-presence";
    case LockRank::RegistryState: return "registry-state";
    case LockRank::RegistryLifecycleHook: return "registry-lifecycle-hook";
    case LockRank::ChannelRegistry: return "channel-registry";
    case LockRank::RemoteDirectory: return "remote-directory";
    case LockRank::LiveSetting: return "live-setting";
    case LockRank::LinkRouteHook: return "link-route-hook";
    case LockRank::LinkBookkeeping: return "link-bookkeeping";
    case LockRank::RetryWorker: return "retry-worker";
    case LockRank::RetrySender: return "retry-sender";
    case LockRank::RetryPending: return "retry-pending";
  }
  return "unknown";
}

#ifndef NDEBUG

namespace {

// The ranks this thread holds, in the order taken. More than a handful at once would itself be a
// fault, so a small fixed table is enough.
struct HeldRanks {
  std::array<LockRank, 32> ranks{};
  std::size_t count = 0;

  std::uint8_t highest() const {
    std::uint8_t top = 0;
    for (std::size_t i = 0; i < count; ++i) top = std::max(top, static_cast<std::uint8_t>(ranks[i]));
    return top;
  }
};

thread_local HeldRanks held;

[[noreturn]] void stop(const char* what, LockRank rank) {
  std::fprintf(stderr, "%s: rank %u (%.*s) taken while holding rank %u\n", what, static_cast<unsigned>(rank),
               static_cast<int>(to_string(rank).size()), to_string(rank).data(),
               static_cast<unsigned>(held.highest()));
  std::abort();
}

}  // namespace

RankGuard::RankGuard(LockRank rank) : rank_(rank), held_(true) {
  if (static_cast<std::uint8_t>(rank) <= held.highest()) stop("lock order violated", rank);
  if (held.count == held.ranks.size()) stop("too many locks held", rank);
  held.ranks[held.count++] = rank;
}

void RankGuard::release() {
  if (!std::exchange(held_, false)) return;
  for (std::size_t i = held.count; i > 0; --i) {
    if (held.ranks[i - 1] != rank_) continue;
    for (std::size_t j = i; j < held.count; ++j) held.ranks[j - 1] = held.ranks[j];
    --held.count;
    return;
  }
}

std::uint8_t highest_held_rank() { return held.highest(); }

#else

RankGuard::RankGuard(LockRank rank) : rank_(rank) {}
void RankGuard::release() { held_ = false; }
std::uint8_t highest_held_rank() { return 0; }

#endif

RankGuard::RankGuard(RankGuard&& other) noexcept : rank_(other.rank_), held_(std::exchange(other.held_, false)) {}

RankGuard::~RankGuard() { release(); }

}  // namespace korvane::lock_rank
