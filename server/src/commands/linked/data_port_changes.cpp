#include "commands/linked/data_port_changes.hpp"

#include <fmt/format.h>

#include "wire_text.hpp"
#include "messages/transfers/data_port.hpp"

namespace korvane::linked_commands {

rt::Awaitable<link_events::LinkEventDisposition> apply_linked_data_port_change(const LinkedCommandContext& context,
                                                                               const link_events::LinkEvent& event) {
  const auto degraded = [&context](std::string_view step) {
    write_link_line(context, fmt::format("{} {}\n", kDataPortChangeDegraded, step));
  };
  auto decoded = protocol::decode_linked_change_data_port(event.message);
  if (!decoded) {
    degraded("link-payload");
    co_return link_events::LinkEventDisposition::Applied;
  }
  // The nickname is CP932 on every link, whatever the link's text flag.
  auto nickname = protocol::decode_wire_text(decoded->origin.view(), false);
  if (!nickname) {
    degraded("link-encoding");
    co_return link_events::LinkEventDisposition::Applied;
  }
  if (!context.server.remote_users) co_return link_events::LinkEventDisposition::Applied;
  // A user the directory does not hold, or holds through another server or link session, is
  // left as it is.
  auto set = context.server.remote_users->set_remote_user_data_port(
      *nickname, event.generation, static_cast<remote_user_directory::ServerId>(event.link_id),
      decoded->record.port);
  if (!set) degraded("remote-directory");
  co_return link_events::LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
