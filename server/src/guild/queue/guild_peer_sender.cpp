#include "guild/queue/guild_peer_sender.hpp"

#include <sys/socket.h>

#include "frame.hpp"
#include "guild/wire/guild_encoder.hpp"

namespace korvane::guild {

namespace {

enum class DirectOutcome : std::uint8_t { Written, Partly, NotWritten };

// One send of the frame without waiting, under the gate; the bytes sent are given back to the
// budget and the rest kept for the writer. Nothing sent (a full socket, an error the writer will
// meet with the frame) leaves the frame to the queue.
DirectOutcome send_directly(GuildQueueBudget& budget, const GuildFrame& frame) {
  GuildDirectWrite& direct = budget.direct;
  const ssize_t sent = ::send(direct.descriptor, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent <= 0) return DirectOutcome::NotWritten;
  const auto taken = static_cast<std::size_t>(sent);
  budget.queued.fetch_sub(taken);
  if (direct.note_sent) direct.note_sent();
  if (taken == frame.size()) return DirectOutcome::Written;
  direct.remainder.assign(frame.data() + taken, frame.size() - taken);
  return DirectOutcome::Partly;
}

}  // namespace

bool GuildPeerSender::push(GuildFrame frame, std::uint64_t limit) const {
  const std::uint64_t length = frame.size();
  std::unique_lock gate(budget_->direct.gate, std::try_to_lock);
  const std::uint64_t before = budget_->queued.fetch_add(length);
  if (before + length > limit) {
    budget_->queued.fetch_sub(length);
    return false;
  }
  // Nothing counted means nothing queued and nothing being written: under the gate the frame
  // may go out at once, ahead of nobody.
  if (gate.owns_lock() && before == 0 && length > 0 && budget_->direct.descriptor >= 0) {
    switch (send_directly(*budget_, frame)) {
      case DirectOutcome::Written: return true;
      case DirectOutcome::Partly:
        // An empty frame wakes the writer, which sends the rest first.
        (void)queue_.send(GuildFrame{});
        return true;
      case DirectOutcome::NotWritten: break;
    }
  }
  gate = {};
  if (!queue_.send(std::move(frame))) {
    budget_->queued.fetch_sub(length);
    return false;
  }
  return true;
}

void GuildPeerSender::raise_limits(std::uint64_t extra) const {
  budget_->hard_limit.fetch_add(extra);
  budget_->soft_limit.fetch_add(extra);
}

GuildPeerQueue new_guild_peer_queue() {
  auto [sender, receiver] = rt::mpsc::unbounded<GuildFrame>();
  auto budget = std::make_shared<GuildQueueBudget>();
  return GuildPeerQueue{GuildPeerSender(std::move(sender), budget), std::move(receiver), budget};
}

std::optional<GuildFrame> frame_guild_message(const GuildMessage& message) {
  auto encoded = encode_guild_message(message, kGuildMaxPayload);
  if (!encoded) return std::nullopt;
  auto frame = protocol::encode_frame(*encoded, kGuildMaxPayload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

bool queue_guild_message(const GuildPeerSender& sender, const GuildMessage& message) {
  auto frame = frame_guild_message(message);
  return frame && sender.push_hard(std::move(*frame));
}

bool queue_guild_frame(const GuildPeerSender& sender, GuildFrame frame) { return sender.push_soft(std::move(frame)); }

}  // namespace korvane::guild
