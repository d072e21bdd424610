#include "commands/linked/server_pings.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> answer_linked_server_ping(const LinkedCommandContext&,
                                                                           const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Consumed;
}

rt::Awaitable<link_events::LinkEventDisposition> apply_ping_all_echo(const LinkedCommandContext&,
                                                                     const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
