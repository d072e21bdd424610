#include "state/remote_users/link_user_presence.hpp"

namespace korvane::remote_user_directory {

LinkUserPresence link_user_presence(const RemoteUser& user) {
  return LinkUserPresence{.nickname = user.nickname,
                          .level = user.level,
                          .client = user.received_text,
                          .shared = shared_file_count(user),
                          .login_time = 0,
                          .flags = static_cast<std::uint8_t>(user.mode_flags & 0xFF),
                          .speed = user.speed};
}

DirectoryResult<std::vector<LinkUserPresence>> snapshot_link_users(const RemoteUserDirectory& directory) {
  auto users = directory.snapshot_remote_users();
  if (!users) return std::unexpected(users.error());
  std::vector<LinkUserPresence> presences;
  presences.reserve(users->size());
  for (const auto& user : *users) presences.push_back(link_user_presence(user));
  return presences;
}

}  // namespace korvane::remote_user_directory
