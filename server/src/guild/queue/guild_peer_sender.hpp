#pragma once
// The send side of one guild peer connection: an unbounded queue of whole frames with a byte
// budget shared by every clone of the sender. Queueing never waits; a frame that would take the
// waiting bytes past the limit in use is refused at once and the sender decides what follows.
// A frame queued while nothing waits may be sent on the socket at once (GuildDirectWrite).
// Control messages go under the hard limit, result lines of answered queries under the lower
// soft limit, so the bulk of an answer gives way first. Any thread may queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bytes.hpp"
#include "guild/wire/guild_message.hpp"
#include "rt/sync/mpsc.hpp"

namespace korvane::guild {

inline constexpr std::uint64_t kGuildHardQueueLimit = 16777216;  // 16 MiB
inline constexpr std::uint64_t kGuildSoftQueueLimit = 15728640;  // 15 MiB

// A complete frame: the four header bytes and the payload.
using GuildFrame = protocol::Bytes;

// While the connection's writer runs, a thread that queues a frame when nothing else waits to
// be written (no byte counted in the budget) sends it on the socket itself, without waking the
// writer; what the socket does not take is kept here and goes out before anything the writer
// takes from the queue. `gate` orders these sends with the writer's own: it is held for each
// such send and by the writer while it writes without waiting.
struct GuildDirectWrite {
  std::mutex gate;
  int descriptor = -1;  // the socket while the writer runs, else -1 (every frame is queued)
  std::string remainder;
  std::function<void()> note_sent;  // the writer's record of the last send
};

// What the clones of one sender share: the bytes accepted and not yet written, and the two
// limits, which belong to the connection (registration may raise them by what it queued).
struct GuildQueueBudget {
  std::atomic<std::uint64_t> queued{0};
  std::atomic<std::uint64_t> hard_limit{kGuildHardQueueLimit};
  std::atomic<std::uint64_t> soft_limit{kGuildSoftQueueLimit};
  GuildDirectWrite direct;
};

class GuildPeerSender {
 public:
  GuildPeerSender(rt::mpsc::UnboundedSender<GuildFrame> queue, std::shared_ptr<GuildQueueBudget> budget)
      : queue_(std::move(queue)), budget_(std::move(budget)) {}

  // Adds the frame under the limit (a total equal to it is accepted); false when it is over the
  // limit or the queue is closed, the counter then as it was.
  bool push(GuildFrame frame, std::uint64_t limit) const;
  bool push_hard(GuildFrame frame) const { return push(std::move(frame), hard_limit()); }
  bool push_soft(GuildFrame frame) const { return push(std::move(frame), soft_limit()); }

  std::uint64_t queued() const { return budget_->queued.load(); }
  std::uint64_t hard_limit() const { return budget_->hard_limit.load(); }
  std::uint64_t soft_limit() const { return budget_->soft_limit.load(); }
  // Raises both limits by the bytes given (the connection's initial exchange).
  void raise_limits(std::uint64_t extra) const;
  const std::shared_ptr<GuildQueueBudget>& budget() const { return budget_; }

 private:
  mutable rt::mpsc::UnboundedSender<GuildFrame> queue_;  // sending is safe from any thread
  std::shared_ptr<GuildQueueBudget> budget_;
};

struct GuildPeerQueue {
  GuildPeerSender sender;
  rt::mpsc::Receiver<GuildFrame> receiver;
  std::shared_ptr<GuildQueueBudget> budget;
};
GuildPeerQueue new_guild_peer_queue();

// The message encoded (payload at most 65535 bytes) and framed; none when either step fails.
std::optional<GuildFrame> frame_guild_message(const GuildMessage& message);

// Encodes, frames and queues under the hard limit; false when it is not in the queue.
bool queue_guild_message(const GuildPeerSender& sender, const GuildMessage& message);
// Queues an already framed message under the soft limit.
bool queue_guild_frame(const GuildPeerSender& sender, GuildFrame frame);

}  // namespace korvane::guild
