#include "links/sync/inbound/remote_user_projection.hpp"

#include <algorithm>
#include <memory>

namespace korvane::link_sync_inbound {

remote_user_directory::RemoteUser project_remote_user(const server_link::IncomingUserRecord& record,
                                                      server_link::LinkGeneration generation) {
  const auto& user = record.user;
  remote_user_directory::RemoteUser entry;
  entry.nickname = user.name;
  entry.level = static_cast<std::uint64_t>(std::max<std::int64_t>(user.level, 0));
  entry.credential = std::make_shared<const std::string>(user.credential.expose().view());
  if (user.value4 != 0) entry.ipv4 = user.value4;
  entry.link = generation;
  entry.server_id = user.link_id;
  // The linked-user update's seven values travel as record values 6 to 11 and 13; value 12 is
  // the link speed and value 5 the data port.
  entry.update_values = {static_cast<std::int64_t>(user.value6), static_cast<std::int64_t>(user.value7),
                         user.value8, user.value9, user.value10, user.value11,
                         static_cast<std::int64_t>(user.value13)};
  entry.speed = user.value12;
  entry.data_port = user.value5;
  entry.received_text = user.third_text;
  entry.received_wide = static_cast<std::uint64_t>(user.state_word);
  entry.received_narrow = static_cast<std::uint32_t>(user.value15);
  if (user.ipv6) std::copy(user.ipv6->begin(), user.ipv6->end(), entry.received_address.begin());
  entry.received_short = record.flag;
  return entry;
}

remote_user_directory::RemoteServer project_remote_server(const server_link_transport::ServerAnnouncement& server,
                                                          server_link::LinkGeneration generation) {
  return remote_user_directory::RemoteServer{server.link_id, server.host, server.alias, generation, server.flag};
}

}  // namespace korvane::link_sync_inbound
