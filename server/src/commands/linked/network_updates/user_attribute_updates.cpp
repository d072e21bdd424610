#include "commands/linked/network_updates/user_attribute_updates.hpp"

#include <optional>
#include <string>

#include "cp932.hpp"
#include "messages/transfers/speed_change.hpp"
#include "state/remote_users/link_user_presence.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;
using remote_user_directory::RemoteUser;

namespace {

std::optional<RemoteUser> directory_copy(const remote_user_directory::RemoteUserDirectory& directory,
                                         const std::string& name) {
  auto found = directory.find_remote_user(name);
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

}  // namespace

LinkEventDisposition apply_linked_user_attributes(const LinkedCommandContext& context, const LinkEvent& event) {
  const auto decoded = protocol::decode_link_user_update(event.message);
  if (!decoded) {
    write_link_line(context, std::string(kUserUpdatePayloadDegraded) + "\n");
    return LinkEventDisposition::Applied;
  }
  // Users' names travel in CP932 whatever the link's text encoding.
  const auto name = encoding::decode_cp932_text(decoded->name.view());
  if (!name) {
    write_link_line(context, std::string(kUserUpdateEncodingDegraded) + "\n");
    return LinkEventDisposition::Applied;
  }
  if (!context.server.remote_users) return LinkEventDisposition::Applied;
  auto& directory = *context.server.remote_users;
  const std::optional<RemoteUser> before = directory_copy(directory, *name);
  const remote_user_directory::LinkedUserUpdate update{.values = decoded->values, .speed = decoded->link_speed};
  const auto applied = directory.apply_linked_user_update(*name, event.generation,
                                                          static_cast<remote_user_directory::ServerId>(event.link_id),
                                                          update);
  if (!applied) {
    if (applied.error() == remote_user_directory::DirectoryError::Poisoned) {
      write_link_line(context, std::string(kUserUpdateDirectoryDegraded) + "\n");
    }
    return LinkEventDisposition::Applied;
  }
  if (!*applied || !context.guild_user_event || !before) return LinkEventDisposition::Applied;
  const std::optional<RemoteUser> after = directory_copy(directory, *name);
  if (!after) return LinkEventDisposition::Applied;
  const auto shown_after = remote_user_directory::link_user_presence(*after);
  if (remote_user_directory::link_user_presence(*before) != shown_after) context.guild_user_event(shown_after);
  return LinkEventDisposition::Applied;
}

}  // namespace korvane::linked_commands
