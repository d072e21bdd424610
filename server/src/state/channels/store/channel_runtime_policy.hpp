#pragma once
// The channel runtime policy: the server-wide channel limits kept in the singleton row
// channel_runtime_policy, its reading and its five-column save on the caller's connection, and
// ChannelRuntimePolicyControl, the shared live policy that a saved policy is handed to. The
// reads and saves block: callers run them on the blocking pool.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "state/channels/store/channel_store_error.hpp"
#include "storage/db/sqlite_connection.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::channel {

struct ChannelRuntimePolicy {
  std::uint64_t revision = 1;
  bool allow_dynamic_create = false;
  std::uint8_t max_channels_per_user = 10;    // 0 to 15
  std::uint16_t max_channels_total = 100;     // 0 to 1023
  std::uint16_t max_channel_public_bytes = 8192;  // not 0
  bool anonymous_leech_identity = true;
  std::uint16_t anonymous_user_cap = 1000;  // at least 2
  friend bool operator==(const ChannelRuntimePolicy&, const ChannelRuntimePolicy&) = default;
};

// The row, read outside any explicit transaction of the caller. A missing row or one that
// breaks a limit is InvalidChannelPolicy; a failed statement Storage.
[[nodiscard]] std::expected<ChannelRuntimePolicy, ChannelStoreError> load_channel_runtime_policy(
    db::Connection& connection);

// Writes the four values with revision expected + 1 when the row still holds the expected
// revision, then reads it back. Limits (per user below 16, total below 1024, public bytes not
// 0) are checked first; RevisionOverflow when the next revision does not fit; RevisionConflict
// when no row changed.
[[nodiscard]] std::expected<ChannelRuntimePolicy, ChannelStoreError> save_channel_runtime_policy(
    db::Connection& connection, std::uint64_t expected_revision, bool allow_dynamic_create,
    std::uint8_t max_channels_per_user, std::uint16_t max_channels_total,
    std::uint16_t max_channel_public_bytes);

// The live policy: cheap to copy, every copy shares it. Holds under one mutex the revision, the
// public byte limit and the anonymous user cap it last took, and writes the anonymous Leech
// identity flag into the cell it shares with the channel registry.
class ChannelRuntimePolicyControl {
 public:
  ChannelRuntimePolicyControl(const ChannelRuntimePolicy& loaded,
                              std::shared_ptr<std::atomic<bool>> anonymous_leech_identity);

  struct Held {
    std::uint64_t revision = 0;
    std::uint16_t max_channel_public_bytes = 0;
    std::uint16_t anonymous_user_cap = 0;
  };
  // What the control holds; none when its lock is poisoned.
  std::optional<Held> held() const;
  const std::shared_ptr<std::atomic<bool>>& anonymous_leech_identity() const {
    return state_->anonymous_leech_identity;
  }

 private:
  friend bool apply_channel_runtime_policy(const ChannelRuntimePolicyControl&,
                                           const ChannelRuntimePolicy&);
  struct State {
    rt::Mutex<Held> held;
    std::shared_ptr<std::atomic<bool>> anonymous_leech_identity;
  };
  std::shared_ptr<State> state_;
};

// Takes the policy unless the control already holds a higher revision (then it stays, and that
// is no failure); false only when the control's lock is poisoned.
bool apply_channel_runtime_policy(const ChannelRuntimePolicyControl& control,
                                  const ChannelRuntimePolicy& policy);

}  // namespace korvane::channel
