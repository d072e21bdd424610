#include "commands/linked/remote_variables.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> answer_remote_variable_request(const LinkedCommandContext&,
                                                                                const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Consumed;
}

rt::Awaitable<link_events::LinkEventDisposition> deliver_remote_variable_reply(const LinkedCommandContext&,
                                                                               const link_events::LinkEvent&) {
  co_return link_events::LinkEventDisposition::Consumed;
}

}  // namespace korvane::linked_commands
