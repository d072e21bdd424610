#pragma once
// Lock ranks of the user lookup locks, outermost first. A thread may take a lock only while every
// lock it already holds has a lower rank; debug builds check it on every acquisition and stop the
// process at the first violation, so a reversed nesting shows up in the first test that runs it.

#include <cstdint>

namespace korvane::remote_user_directory {

enum class LockRank : std::uint8_t {
  UserOwnership = 10,
  LoginReservation = 20,
  MembershipChange = 30,
  RegistryState = 40,
  ChannelRegistry = 50,
  RemoteDirectory = 60,
  LiveSetting = 70,
};

// Held for as long as the lock of its rank is held. Release in reverse order of acquisition.
class RankGuard {
 public:
  explicit RankGuard(LockRank rank);
  ~RankGuard();
  RankGuard(const RankGuard&) = delete;
  RankGuard& operator=(const RankGuard&) = delete;

 private:
  LockRank rank_;
  LockRank previous_;
};

// The highest rank this thread holds; 0 when none.
std::uint8_t highest_held_rank();

}  // namespace korvane::remote_user_directory
