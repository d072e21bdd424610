#include "state/channels/traffic/shared_text_frames.hpp"

#include "state/channels/membership/member_levels.hpp"
#include "state/channels/membership/texts/notice_steps.hpp"

namespace korvane::channel_membership {

SharedTextFrames::SharedTextFrames(ChannelTextKind kind, std::string_view channel, std::string sender,
                                   bool sender_cloaked, std::string_view text, std::size_t payload_limit,
                                   std::string prefix)
    : kind_(kind),
      channel_(channel),
      sender_(std::move(sender)),
      text_(text),
      payload_limit_(payload_limit),
      prefix_(std::move(prefix)),
      sender_cloaked_(sender_cloaked) {}

const std::expected<protocol::Bytes, ChannelMembershipError>& SharedTextFrames::for_recipient(std::uint64_t level,
                                                                                            bool utf8) {
  std::size_t view = 0;
  if (sender_cloaked_) view = level < kModeratorLevel ? 2 : 1;
  auto& slot = built_[view * 2 + (utf8 ? 1 : 0)];
  if (!slot) {
    const std::string shown = prefix_ + channel_actor_display(sender_cloaked_, sender_, level);
    slot = build_channel_text_frame(kind_, channel_, shown, text_, utf8, payload_limit_);
  }
  return *slot;
}

// Every member's frame goes on its queue, never to its socket from here: the caller holds the
// registry lock, so a write from this thread would make every channel's fan-out one socket write
// after another on whichever thread holds it. Queued, each member's own session writes it on its
// own thread, in one write with whatever else waits for it, and the lock is held only for the
// queueing (the private message's write at once, borrowing an idle session's writer, is for a
// single recipient, whose wake-up it saves).
bool offer_frame(const session_registry::UserEgress& egress, const protocol::Bytes& frame, bool& full,
                 rt::mpsc::DeferredWakes& wakes) {
  auto sent = session_registry::try_send_user_egress(egress, session_registry::EgressMessage::one_frame(frame), wakes);
  if (sent) return true;
  full = sent.error().kind == session_registry::EgressSendErrorKind::Full;
  return false;
}

void count_delivery_refusal(channel_notifications::DeliveryCounts& counts,
                            const std::shared_ptr<const session_registry::UserEgress>& egress, bool full) {
  if (full) {
    counts.queue_full += 1;
  } else {
    counts.closed += 1;
  }
  counts.failed += 1;
  if (egress) session_registry::raise_stop_signal(*egress);
}

}  // namespace korvane::channel_membership
