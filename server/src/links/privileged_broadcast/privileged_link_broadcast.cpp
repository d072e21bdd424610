#include "links/privileged_broadcast/privileged_link_broadcast.hpp"

#include <iostream>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "rt/sync/mpsc.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::privileged_link_broadcast {

class PrivilegedBroadcastSender {
 public:
  explicit PrivilegedBroadcastSender(rt::mpsc::Sender<PrivilegedLinkRequest> queue) : queue_(std::move(queue)) {}

  void queue(PrivilegedLinkRequest request) {
    rt::mpsc::Sender<PrivilegedLinkRequest> sender = queue_;
    const std::uint16_t type = request.message_type;
    auto sent = sender.try_send(std::move(request));
    if (!sent) {
      const std::string_view reason =
          sent.error().kind == rt::mpsc::TrySendErrorKind::Full ? "queue-full" : "sender-stopped";
      report_degraded(reason, type);
    }
  }

  static void report_degraded(std::string_view error, std::uint16_t type) {
    std::cerr << fmt::format("OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error={} message_type={}\n", error, type);
  }

 private:
  rt::mpsc::Sender<PrivilegedLinkRequest> queue_;
};

namespace {

rt::Awaitable<void> run_sender(rt::mpsc::Receiver<PrivilegedLinkRequest> receiver, PrivilegedLinkBroadcastFn broadcast) {
  for (;;) {
    auto request = co_await receiver.recv();
    if (!request) co_return;
    auto sent = co_await broadcast(*request);
    if (!sent) PrivilegedBroadcastSender::report_degraded(sent.error(), request->message_type);
  }
}

}  // namespace

std::shared_ptr<PrivilegedBroadcastSender> start_privileged_broadcast_sender(rt::IoContextRef where,
                                                                             PrivilegedLinkBroadcastFn broadcast,
                                                                             std::size_t capacity) {
  auto [sender, receiver] = rt::mpsc::bounded<PrivilegedLinkRequest>(capacity);
  auto task = run_sender(std::move(receiver), std::move(broadcast));
  rt::spawn(where, std::move(task));  // detached: it ends with the queue
  return std::make_shared<PrivilegedBroadcastSender>(std::move(sender));
}

void spawn_privileged_link_broadcast(PrivilegedBroadcastSlot& slot, PrivilegedLinkRequest request) {
  auto sender = slot.with([](std::weak_ptr<PrivilegedBroadcastSender>& held) { return held.lock(); });
  if (!sender || !*sender) return;
  (*sender)->queue(std::move(request));
}

}  // namespace korvane::privileged_link_broadcast
