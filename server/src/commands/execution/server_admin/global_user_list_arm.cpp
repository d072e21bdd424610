// Kind 37: the global user list (831) for Moderators and above: this server's console user, the
// users logged in here and the users known through server links, each passing the query's
// filter as one 832 (or one notice along the route), then the end of the list. A user whose
// texts have no form in the requester's encoding, or whose server the directory no longer knows,
// is left out with a diagnostic line instead of ending the requester's session.

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/replies/user_listing.hpp"
#include "frame.hpp"
#include "messages/global_user_list.hpp"
#include "protocol/text/user_renderers.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::AdminReplies;

constexpr std::uint8_t kListedConsoleLevel = 5;
constexpr std::string_view kConsoleClient = "Console";
constexpr std::string_view kSkippedUserLine = "KORVANE_GLOBAL_USER_LIST_DEGRADED user-skipped";

// One candidate as the filter and the line see it, its texts still in UTF-8.
struct ListedUser {
  std::uint8_t level = 1;
  bool cloaked = false;
  std::uint64_t shared_files = 0;
  std::string name;
  std::string address;
  std::string client;
  std::string server;
};

// Appends the user's line when the user passes the filter; false when one of its texts has no
// form in the requester's encoding or the line cannot be framed.
bool append_listed_user(FrameList& frames, const protocol::GlobalUserListQuery& query, const ListedUser& user,
                        const AdminReplies& replies) {
  auto name = protocol::encode_client_text_owned(user.name, replies.utf8);
  auto client = protocol::encode_client_text_owned(user.client, replies.utf8);
  auto server = protocol::encode_client_text_owned(user.server, replies.utf8);
  if (!name || !client || !server) return false;
  const command_replies::UserListingEntry entry{.level = user.level,
                                                .cloaked = user.cloaked,
                                                .shared_files = user.shared_files,
                                                .name = *name,
                                                .address = user.address,
                                                .client = std::string_view(*client),
                                                .server = *server};
  if (!command_replies::matches_user_filter(query, entry)) return true;
  auto line = command_replies::build_user_listing_line(query, entry, replies.route, replies.recipient);
  if (!line) return false;
  frames.push_back(std::move(*line));
  return true;
}

}  // namespace

ExecutionAnswer run_global_user_list(ExecutionFrame frame, SessionCommand command) {
  auto acting = server_admin::admin_actor(frame, command, server_admin::kModeratorLevel,
                                          server_admin::WithoutActor::Abort);
  if (!acting) co_return std::move(acting.error());
  const AdminReplies& replies = acting->replies;
  if (!command.user_list_query) co_return std::nullopt;
  const protocol::GlobalUserListQuery& query = *command.user_list_query;
  const auto& runtime = frame.runtime();
  const std::string server_name = runtime.server_name ? *runtime.server_name : std::string();

  auto local = runtime.session_registry->published_presence_rows();
  if (!local) co_return std::nullopt;
  std::vector<remote_user_directory::RemoteUser> remote;
  if (runtime.remote_users) {
    auto users = runtime.remote_users->snapshot_remote_users();
    if (!users) co_return std::nullopt;
    remote = std::move(*users);
  }

  FrameList frames;
  frames.reserve(local->size() + remote.size() + 2);
  std::uint64_t skipped = 0;
  const auto list = [&](const ListedUser& user) {
    if (!append_listed_user(frames, query, user, replies)) ++skipped;
  };

  list(ListedUser{.level = kListedConsoleLevel,
                  .name = operator_notices::console_nickname(frame.execution().handlers.notices),
                  .address = std::string(protocol::kUnknownAddress),
                  .client = std::string(kConsoleClient),
                  .server = server_name});
  for (const auto& row : *local) {
    // The console user's own session is the first line already.
    if (row.level >= kListedConsoleLevel) continue;
    list(ListedUser{.level = row.level,
                    .cloaked = row.cloaked,
                    .shared_files = row.stored_share_count,
                    .name = row.display_name,
                    .address = server_admin::ipv4_field_text(row.ipv4_field),
                    .client = row.secondary_text,
                    .server = server_name});
  }
  std::map<remote_user_directory::ServerId, std::optional<std::string>> servers;
  for (const auto& user : remote) {
    auto [known, fresh] = servers.try_emplace(user.server_id);
    if (fresh) {
      auto found = runtime.remote_users->find_remote_server_by_id(user.server_id);
      if (found && *found) known->second = (*found)->name;
    }
    // A server dropped from the directory since the users were copied: its users are left out.
    if (!known->second) {
      ++skipped;
      continue;
    }
    const std::uint32_t ip = user.ipv4.value_or(0);
    list(ListedUser{.level = static_cast<std::uint8_t>(std::min<std::uint64_t>(user.level, kListedConsoleLevel)),
                    .cloaked = (user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0,
                    .name = user.nickname,
                    .address = server_admin::remote_address_text(ip),
                    .server = *known->second});
  }
  if (skipped != 0) write_execution_line(frame, std::string(kSkippedUserLine) + " count=" + std::to_string(skipped));

  if (command.notice_target) {
    server_admin::append_frame(frames, replies.line("."));
  } else if (auto end = protocol::encode_global_user_list_end(replies.recipient.max_payload)) {
    frames.push_back(std::move(*end));
  }
  co_return std::move(frames);
}

}  // namespace korvane::command_execution
