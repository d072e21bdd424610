#pragma once
// What other servers are shown of the users known through server links: name, level, client
// text, shared-file count, login time, cloak and link speed. The client text is the link user
// record's text and the shared-file count its seventh update value; the record carries no login
// time, so it is 0.

#include <cstdint>
#include <string>
#include <vector>

#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory {

struct LinkUserPresence {
  std::string nickname;
  std::uint64_t level = 0;
  std::string client;
  std::uint64_t shared = 0;
  std::uint64_t login_time = 0;
  std::uint8_t flags = 0;  // the low byte of the mode flags: the value 2 is the cloak
  std::uint8_t speed = 0;
  friend bool operator==(const LinkUserPresence&, const LinkUserPresence&) = default;
};

LinkUserPresence link_user_presence(const RemoteUser& user);

// Every user known through server links; fails when the directory is poisoned.
[[nodiscard]] DirectoryResult<std::vector<LinkUserPresence>> snapshot_link_users(const RemoteUserDirectory& directory);

}  // namespace korvane::remote_user_directory
