#pragma once
// The frames of one channel text, built once per (recipient encoding, sender view) and shared
// by every recipient of that pair: a text to 5,000 members is at most six encodings, not 5,000.
// The sender views are the three ways a possibly cloaked sender is shown (the name, "Cloaked/"
// and the name, "Operator"). Used under the registry lock; builds only.

#include <array>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "state/channels/membership/texts/channel_frames.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/notices/pending_channel_notifications.hpp"
#include "state/session_registry/delivery/user_egress.hpp"

namespace korvane::channel_membership {

class SharedTextFrames {
 public:
  // `sender` as shown to recipients that see the sender plainly; `prefix` goes before whichever
  // form a recipient is shown ("ops/" for operator messages).
  SharedTextFrames(ChannelTextKind kind, std::string_view channel, std::string sender, bool sender_cloaked,
                   std::string_view text, std::size_t payload_limit, std::string prefix = {});

  // The frame for a recipient of that level and encoding; Encoding when it cannot be built.
  const std::expected<protocol::Bytes, ChannelMembershipError>& for_recipient(std::uint64_t level, bool utf8);

 private:
  ChannelTextKind kind_;
  std::string_view channel_;
  std::string sender_;
  std::string_view text_;
  std::size_t payload_limit_;
  std::string prefix_;
  bool sender_cloaked_;
  std::array<std::optional<std::expected<protocol::Bytes, ChannelMembershipError>>, 6> built_;
};

// Offers each member that `wanted` accepts its shared frame straight on its egress queue without
// waiting (a session sits in a channel once, so there is nothing to coalesce): a member whose
// frame cannot be built is counted in `skipped`; a queue that refuses counts as full or closed and
// has its stop signal raised. Safe under the registry lock: it takes no lock of its own, and the
// session tasks' wake-ups are left in `wakes` for the caller to make once the lock is released
// (with rt::mpsc::wake_from_io_job: one hand-over, not a thread wake-up per member).
template <class Wanted>
channel_notifications::DeliveryCounts send_shared_frames(const ChannelRecord& channel, SharedTextFrames& frames,
                                                         Wanted&& wanted, std::uint64_t& skipped,
                                                         rt::mpsc::DeferredWakes& wakes);

// Counts one skipped recipient, stopping at the maximum.
inline void count_skipped(std::uint64_t& skipped) {
  if (skipped < UINT64_MAX) ++skipped;
}

void count_delivery_refusal(channel_notifications::DeliveryCounts& counts,
                            const std::shared_ptr<const session_registry::UserEgress>& egress, bool full);
bool offer_frame(const session_registry::UserEgress& egress, const protocol::Bytes& frame, bool& full,
                 rt::mpsc::DeferredWakes& wakes);

template <class Wanted>
channel_notifications::DeliveryCounts send_shared_frames(const ChannelRecord& channel, SharedTextFrames& frames,
                                                         Wanted&& wanted, std::uint64_t& skipped,
                                                         rt::mpsc::DeferredWakes& wakes) {
  channel_notifications::DeliveryCounts counts;
  for (const auto& member : channel.members) {
    if (!wanted(member)) continue;
    const auto& frame = frames.for_recipient(member.level, member.utf8);
    if (!frame) {
      count_skipped(skipped);
      continue;
    }
    counts.attempted += 1;
    bool full = false;
    if (member.egress && offer_frame(*member.egress, *frame, full, wakes)) continue;
    count_delivery_refusal(counts, member.egress, full);
  }
  return counts;
}

}  // namespace korvane::channel_membership
