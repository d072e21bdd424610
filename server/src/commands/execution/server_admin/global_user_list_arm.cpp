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

#include "ascii_case.hpp"
#include "commands/execution/command_arms.hpp"
#include "commands/execution/server_admin/admin_replies.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/replies/user_listing.hpp"
#include "frame.hpp"
#include "messages/operator_commands/global_user_list.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

using server_admin::AdminReplies;

constexpr std::uint8_t kListedConsoleLevel = 5;
constexpr std::string_view kConsoleClient = "Console";
constexpr std::string_view kSkippedUserLine = "KORVANE_GLOBAL_USER_LIST_DEGRADED user-skipped";

// One candidate as the filter and the line see it, its texts still in UTF-8 and viewed where
// they are kept (the published presence row, the remote user's copy).
struct ListedUser {
  std::uint8_t level = 1;
  bool cloaked = false;
  std::uint64_t shared_files = 0;
  std::string_view name;
  std::string_view address;
  std::string_view client;
  std::string_view server;
};

// The text in the requester's encoding: the text itself when it reads the same there (UTF-8, or
// ASCII alone, which CP932 keeps byte for byte), else its encoding kept in `scratch`; none when
// it has no form there.
std::optional<std::string_view> wire_form(std::string_view text, bool utf8, std::string& scratch) {
  if (utf8 || encoding::is_ascii(text)) return text;
  auto encoded = protocol::encode_client_text_owned(text, false);
  if (!encoded) return std::nullopt;
  scratch = std::move(*encoded);
  return std::string_view(scratch);
}

// Appends the line of a user whose texts are in the requester's encoding when the user passes
// the filter; false when the line cannot be framed.
bool append_entry(FrameList& frames, const protocol::GlobalUserListQuery& query,
                  const command_replies::UserListingEntry& entry, const AdminReplies& replies) {
  if (!command_replies::matches_user_filter(query, entry)) return true;
  auto line = command_replies::build_user_listing_line(query, entry, replies.route, replies.recipient);
  if (!line) return false;
  frames.push_back(std::move(*line));
  return true;
}

// Appends the user's line when the user passes the filter; false when one of its texts has no
// form in the requester's encoding or the line cannot be framed. `server` is already in that
// encoding.
bool append_listed_user(FrameList& frames, const protocol::GlobalUserListQuery& query, const ListedUser& user,
                        std::string_view server, const AdminReplies& replies) {
  std::string name_scratch;
  std::string client_scratch;
  const auto name = wire_form(user.name, replies.utf8, name_scratch);
  const auto client = wire_form(user.client, replies.utf8, client_scratch);
  if (!name || !client) return false;
  return append_entry(frames, query,
                      command_replies::UserListingEntry{.level = user.level,
                                                        .cloaked = user.cloaked,
                                                        .shared_files = user.shared_files,
                                                        .name = *name,
                                                        .address = user.address,
                                                        .client = *client,
                                                        .server = server},
                      replies);
}

// Appends the line of a user logged in here, read from the row's listing cell; the row itself
// is read only for a text the cell does not answer (a long name, the client text when the query
// looks at it, a text that must be encoded). False as append_listed_user.
bool append_local_user(FrameList& frames, const protocol::GlobalUserListQuery& query,
                       const session_registry::ListingCell& cell, bool reads_client, std::string_view server,
                       const AdminReplies& replies) {
  std::string name_scratch;
  std::string client_scratch;
  const auto name = replies.utf8 || cell.name_ascii
                        ? std::optional(cell.display_name())
                        : wire_form(cell.row->display_name, false, name_scratch);
  // The client text must have a form for the requester even when the line does not show it.
  std::optional<std::string_view> client;
  if (replies.utf8 || cell.client_ascii) {
    client = reads_client ? std::string_view(cell.row->secondary_text) : std::string_view();
  } else {
    client = wire_form(cell.row->secondary_text, false, client_scratch);
  }
  if (!name || !client) return false;
  const server_admin::DottedQuad address = server_admin::ipv4_field_quad(cell.ipv4_field);
  return append_entry(frames, query,
                      command_replies::UserListingEntry{.level = cell.level,
                                                        .cloaked = cell.cloaked,
                                                        .shared_files = cell.shared_files,
                                                        .name = *name,
                                                        .address = address.view(),
                                                        .client = *client,
                                                        .server = server},
                      replies);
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
  const std::string server_name = runtime_bootstrap::own_server_name(runtime);

  // The published rows are immutable: they are read where they are, without a copy.
  auto local = runtime.session_registry->published_index();
  if (!local) co_return std::nullopt;
  std::vector<remote_user_directory::RemoteUser> remote;
  if (runtime.remote_users) {
    auto users = runtime.remote_users->snapshot_remote_users();
    if (!users) co_return std::nullopt;
    remote = std::move(*users);
  }

  FrameList frames;
  frames.reserve((*local)->size() + remote.size() + 2);
  std::uint64_t skipped = 0;
  const auto list = [&](const ListedUser& user) {
    std::string server_scratch;
    const auto server = wire_form(user.server, replies.utf8, server_scratch);
    if (!server || !append_listed_user(frames, query, user, *server, replies)) ++skipped;
  };

  const std::string console_name = operator_notices::console_nickname(frame.execution().handlers.notices);
  list(ListedUser{.level = kListedConsoleLevel,
                  .name = console_name,
                  .address = protocol::kUnknownAddress,
                  .client = kConsoleClient,
                  .server = server_name});
  // Every local user is on this server: its name is encoded once.
  std::string local_server_scratch;
  const auto local_server = wire_form(server_name, replies.utf8, local_server_scratch);
  // The filter and the line look at the client text only for these.
  const bool reads_client = query.show_client || (query.client_filter && !query.client_filter->view().empty());
  (*local)->for_each_listing_cell([&](const session_registry::ListingCell& cell) {
    // The console user's own session is the first line already.
    if (cell.level >= kListedConsoleLevel) return;
    if (!local_server || !append_local_user(frames, query, cell, reads_client, *local_server, replies)) ++skipped;
  });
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
    const server_admin::DottedQuad address = server_admin::remote_address_quad(user.ipv4.value_or(0));
    list(ListedUser{.level = static_cast<std::uint8_t>(std::min<std::uint64_t>(user.level, kListedConsoleLevel)),
                    .cloaked = (user.mode_flags & remote_user_directory::kCloakedModeFlag) != 0,
                    .name = user.nickname,
                    .address = address.view(),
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
