#pragma once
// The frame budget of an initial synchronisation, settled before its first write: the frames of
// the server, ban, block and channel sections, of the registered-account block when there is
// one, and of the user rows, against the frame limit. A registered block that does not fit is
// dropped (its registered users are then not announced); a total past the limit, or a sum that
// overflows, fails the run. A total equal to the limit passes. Pure.

#include <cstdint>
#include <expected>
#include <optional>

namespace korvane::server_link {

struct SyncFrameCounts {
  std::uint64_t servers = 0;         // announcements: two frames each
  std::uint64_t channel_frames = 0;  // the whole channel section
  std::uint64_t bans = 0;
  std::uint64_t block_rules = 0;
  bool send_bans = false;    // the ban list goes out (its opener counts)
  bool send_blocks = false;  // the block rules go out (their opener counts)
  bool registered_sync = false;  // the link is one whose registered accounts are sent
  std::optional<std::uint64_t> registered_rows;  // the prepared block's account rows
  std::uint64_t local_users = 0;
  std::uint64_t local_unregistered_users = 0;
  std::uint64_t forwarded_users = 0;
};

struct SyncFramePlan {
  bool keep_registered_block = false;
  bool registered_block_dropped = false;  // it was prepared but does not fit the limit
  bool announce_registered_users = true;
  std::uint64_t total = 0;
};

enum class SyncFrameBudgetError : std::uint8_t { Overflow, OverLimit };

[[nodiscard]] std::expected<SyncFramePlan, SyncFrameBudgetError> plan_sync_frames(const SyncFrameCounts& counts,
                                                                                  std::uint64_t frame_limit);

}  // namespace korvane::server_link
