#pragma once
// The user-lifecycle pusher: the task that drains the lifecycle queue in order. A login or
// logout on the queue is recorded in the operation log (login.accepted, logout.completed) unless
// it was recorded where it was emitted (record_lifecycle_event); the first login and the last
// logout of a name are published to the linked servers, and every logout first ends what the
// session still waited for from them; a speed or data port change is applied
// to the registry in its place in that order, published when it changed something, and answered
// only then; the end of a session whose name stays online parts the name from the channels it
// no longer is in. One task for every user, so that linked servers see one user's changes in
// the order the registry made them.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"
#include "rt/awaitable.hpp"
#include "state/observability/operation_log/operation_log.hpp"

namespace korvane::runtime_bootstrap::startup_steps {

// Where the pusher publishes to the linked servers. Each answers whether the publication went
// out; without a running link layer there is nothing to publish to, which counts as done.
class LifecyclePublication {
 public:
  virtual ~LifecyclePublication() = default;
  virtual rt::Awaitable<bool> user_online(std::string nickname) = 0;
  virtual rt::Awaitable<bool> user_offline(std::string nickname) = 0;
  // The name's last session was ended by a collision with a linked server's user, whose own
  // removal of the name has told the links: nothing more goes to them (a second removal could
  // reach a server after a new login of the name there and end it). The logout is done with.
  virtual rt::Awaitable<void> user_offline_by_collision(std::string /*nickname*/) { co_return; }
  virtual rt::Awaitable<bool> data_port_changed(std::string display_name, std::string port_text) = 0;
  virtual rt::Awaitable<bool> speed_changed(session_registry::SessionLinkRecord record) = 0;
  // A session of the name ended, whether or not the name stays online: the browse and the
  // search it still waited for from the linked servers end here, so that they hold up none of
  // the name's later requests.
  virtual rt::Awaitable<void> end_linked_requests(std::string /*nickname*/,
                                                  session_registry::SessionHandle /*session*/) {
    co_return;
  }
};

inline constexpr std::string_view kLifecycleDegradedLine = "KORVANE_SERVER_LINK_USER_LIFECYCLE_DEGRADED\n";

// The channels a name leaves when one of its sessions ends while another stays online: the ended
// session's channels that the name is no longer in through the other session are parted across
// the links (the name itself stays online, so no removal tells the links).
class ChannelPartRecheck {
 public:
  virtual ~ChannelPartRecheck() = default;
  // Whether the name is still a member of the channel; the error's text when the channel
  // registry cannot tell.
  virtual std::expected<bool, std::string> still_member(std::string_view nickname, std::string_view channel) = 0;
  // The name's part from the channel, handed to the linked servers; a refusal writes its own line.
  virtual rt::Awaitable<void> announce_part(std::string nickname, std::string channel) = 0;
};

inline constexpr std::string_view kPartRecheckDegradedLine =
    "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error_id=part-recheck error=";

// Runs until the queue is closed and drained. Without `publication` nothing is published; without
// `log` nothing is recorded here; without `parts` no channel is parted for a session whose name
// stays online (a part the channel registry cannot confirm is still announced, after the line
// "OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error_id=part-recheck error=<text>").
rt::Awaitable<void> run_user_lifecycle_pusher(UserLifecycleReceiver lifecycle,
                                              std::shared_ptr<session_registry::SessionRegistry> registry,
                                              operation_log::OperationLog log,
                                              std::shared_ptr<LifecyclePublication> publication = nullptr,
                                              std::shared_ptr<ChannelPartRecheck> parts = nullptr);

// The operation event of one lifecycle event: login.accepted or logout.completed. It does not
// wait, so the registry's sink may call it under the registry's lifecycle locks.
void record_lifecycle_event(operation_log::OperationLogState& log, const session_registry::LifecycleEvent& event);

}  // namespace korvane::runtime_bootstrap::startup_steps
