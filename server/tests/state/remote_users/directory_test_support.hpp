#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "state/remote_users/remote_user_directory.hpp"

namespace korvane::remote_user_directory::testing {

inline RemoteUser user(std::string nickname, LinkId link, ServerId server, std::uint64_t level = 1) {
  RemoteUser u;
  u.nickname = std::move(nickname);
  u.link = link;
  u.server_id = server;
  u.level = level;
  return u;
}

inline std::vector<std::string> nicknames(const std::vector<RemoteUser>& users) {
  std::vector<std::string> names;
  for (const auto& u : users) names.push_back(u.nickname);
  return names;
}

}  // namespace korvane::remote_user_directory::testing
