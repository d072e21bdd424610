#pragma once
// Lock ranks: the order in which the server's shared locks may nest, outermost first. A thread may
// take a lock only while every lock it already holds has a lower rank. Debug builds check it on
// every acquisition, before the lock is taken, and stop the process at the first violation, so a
// reversed nesting shows up in the first test that runs it instead of as a rare deadlock. Release
// builds keep no record and check nothing.
//
// Locks that are never nested with each other may share a rank band; a rank is compared only
// with the ranks the same thread holds at that moment.

#include <cstdint>
#include <mutex>
#include <string_view>

namespace korvane::lock_rank {

enum class LockRank : std::uint8_t {
  // The lock every login and link event holds while user ownership may change.
  UserOwnership = 10,
  // The login's reservation lock, held across the nickname presence checks and the reservation.
  LoginReservation = 20,
  // The session registry's membership change lock, taken around channel membership changes.
  MembershipChange = 30,
  // The session registry's removal lock (`lifecycle_lock`): commits, removals, console
  // reservations and the finish of cleanup retries.
  RegistryLifecycle = 32,
  // Held while the session registry hands its queued lifecycle events and change requests to
  // the lifecycle hook, in the order they were queued; taken with no lock above the lifecycle
  // lock held.
  RegistryLifecycleDelivery = 33,
  // Keeps a user's lifecycle events in the order of the registry changes.
  RegistryLifecycleOrder = 34,
  // Keeps the guild peers' announcements of a user known through server links in the order of
  // the directory reads they were made from; taken with no hook lock held.
  GuildLinkUserOrder = 35,
  // The guild's peer table, and its cluster state taken under it.
  GuildPeerTable = 36,
  GuildClusterState = 37,
  // The guild's presence directory: after the user-ownership lock and the login reservation,
  // before the session registry and the remote-user directory its name test reads.
  GuildPresence = 38,
  // The session registry's data.
  RegistryState = 40,
  // The lifecycle hook, taken under `state` only to reserve one event slot.
  RegistryLifecycleHook = 42,
  ChannelRegistry = 50,
  RemoteDirectory = 60,
  // Live settings holders and other small tables: nothing is taken under them.
  LiveSetting = 70,
  // The link route the delivery looks up; taken alone.
  LinkRouteHook = 72,
  // The link runtime's small tables (how each link last ended); taken alone.
  LinkBookkeeping = 74,
  // The cleanup retry worker's bookkeeping, in this order; none is held while a removal runs.
  RetryWorker = 80,
  RetrySender = 82,
  RetryPending = 84,
};

std::string_view to_string(LockRank rank);

// Held for as long as the lock of its rank is held. Guards may be released in any order (a lock
// released early, a guard moved into a result); a moved-from guard holds nothing.
class RankGuard {
 public:
  explicit RankGuard(LockRank rank);
  ~RankGuard();
  RankGuard(RankGuard&& other) noexcept;
  RankGuard& operator=(RankGuard&&) = delete;
  RankGuard(const RankGuard&) = delete;
  RankGuard& operator=(const RankGuard&) = delete;

  // Gives the rank up before the guard ends (its lock was released early). Idempotent.
  void release();

 private:
  LockRank rank_;
  bool held_ = false;
};

// A plain mutex held with its rank: the rank is checked before the mutex is taken, and given up
// after it is released.
class RankedLock {
 public:
  RankedLock(std::mutex& mutex, LockRank rank) : rank_(rank), lock_(mutex) {}

 private:
  RankGuard rank_;
  std::unique_lock<std::mutex> lock_;
};

// The highest rank this thread holds; 0 when none (and always 0 in release builds).
std::uint8_t highest_held_rank();

}  // namespace korvane::lock_rank
