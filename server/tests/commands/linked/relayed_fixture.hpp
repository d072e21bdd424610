#pragma once
// The bench of the commands linked servers relay for their users: the moderation ground
// (sessions whose queues the test reads, a migrated database with accounts and bans, the
// remote-user directory, the operator standing's link side) with the linked command context
// over it, whose moderation context is the one the moderation operations get. Remote users are
// on server 10, reported through link session 1; events come as broadcasts from there.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "../moderation/moderation_test_support.hpp"
#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event.hpp"

namespace korvane::linked_commands::testing {

inline constexpr std::uint32_t kFarServer = 10;
inline constexpr std::uint64_t kFarSession = 1;

class RelayedCommandsTest : public moderation::testing::OperatorTargetFixture {
 protected:
  RelayedCommandsTest() {
    linked.server.remote_users = directory;
    linked.server.session_registry = registry;
    linked.notices = context();
    linked.log = [this](std::string_view line) { lines.emplace_back(line); };
    linked.moderation = [this] { return std::make_shared<const moderation::ModerationContext>(linked_context()); };
  }

  static link_events::LinkEvent broadcast(std::uint16_t type, std::string payload,
                                          std::uint64_t generation = kFarSession) {
    link_events::LinkEvent event;
    event.route = link_events::LinkEventRoute::Broadcast;
    event.text_flag = 1;
    event.link_id = kFarServer;
    event.generation = generation;
    event.message = protocol::WireMessage{type, protocol::Bytes::from_string(std::move(payload))};
    return event;
  }

  template <class Branch>
  link_events::LinkEventDisposition apply(Branch branch, const link_events::LinkEvent& event) {
    return run(branch(linked, event));
  }

  LinkedCommandContext linked;
};

}  // namespace korvane::linked_commands::testing
