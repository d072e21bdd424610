#include "guild/queue/guild_peer_sender.hpp"

#include "frame.hpp"
#include "guild/wire/guild_encoder.hpp"

namespace korvane::guild {

bool GuildPeerSender::push(GuildFrame frame, std::uint64_t limit) const {
  const std::uint64_t length = frame.size();
  const std::uint64_t total = budget_->queued.fetch_add(length) + length;
  if (total > limit) {
    budget_->queued.fetch_sub(length);
    return false;
  }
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
