// Kinds 22 and 23: another user's link speed (600, answered 601; a cloaked user is hidden from
// requesters below Moderator) and the server a user is on (10119, Moderators and above).

#include <string>
#include <utility>
#include <variant>

#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "message_types.hpp"
#include "messages/transfers/link_speed.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/context/canned_replies.hpp"
#include "wire_text.hpp"

namespace korvane::user_queries {
namespace {

constexpr std::uint8_t kWhichServerMinimumLevel = 2;
constexpr std::uint8_t kCloakSeeingLevel = 2;  // Moderator

// The not-online text around the name as received, cut at a CP932 character so that it fits.
FrameList user_speed_offline_reply(const QueryContext& context, std::string_view received) {
  const auto canned = runtime_bootstrap::current_canned(context.runtime.canned);
  if (!canned) return FrameList{};
  auto payload = protocol::assemble_truncated_cp932_payload(canned->offline_prefix, canned->offline_suffix, received,
                                                            query_payload_limit(context));
  if (!payload) return FrameList{};
  return frames_of_optional(query_error_frame(context, payload->view()));
}

// This server's name for a local user, the linked server's for a remote one; none when the
// directory does not know the server.
std::optional<std::string> server_of_user(const QueryContext& context,
                                          const user_lookup::UserTerminal& terminal) {
  if (std::holds_alternative<session_registry::LocalTarget>(terminal)) {
    return runtime_bootstrap::own_server_name(context.runtime);
  }
  const auto& remote = std::get<user_lookup::RemoteTerminal>(terminal).user;
  if (!context.runtime.remote_users) return std::nullopt;
  auto server = context.runtime.remote_users->find_remote_server_by_id(remote.server_id);
  if (!server || !*server) return std::nullopt;
  return (*server)->name;
}

}  // namespace

QueryAnswer run_user_speed_query(const QueryContext& context, const open_nap_session::SessionCommand& command) {
  const std::string_view received = command.payload.view();
  std::optional<user_lookup::NickOrConsole> found;
  if (auto name = protocol::decode_wire_text(received, false); name && context.handlers.lookup.registry) {
    auto resolved = user_lookup::resolve_nick_or_console(context.handlers.lookup, *name);
    if (!resolved) {
      write_query_line(context, "KORVANE_USER_SPEED_DEGRADED directory");
      return FrameList{};
    }
    found = std::move(*resolved);
  }
  // Below Moderator a cloaked user is not online, as whois and whowas see it; a requester whose
  // session cannot be read counts as below.
  if (found && found->cloaked) {
    const auto requester = snapshot_requester(context, command);
    if (!requester || requester->identity.level < kCloakSeeingLevel) found.reset();
  }
  if (!found) return user_speed_offline_reply(context, received);
  auto encoded = protocol::encode_client_text_owned(found->name, false);
  std::optional<protocol::Bytes> reply;
  if (encoded) {
    if (auto built = protocol::encode_link_speed_reply(*encoded, found->link_speed, query_payload_limit(context))) {
      reply = std::move(*built);
    }
  }
  if (!reply) {
    write_query_line(context, "KORVANE_USER_SPEED_DEGRADED response-encoding");
    return FrameList{};
  }
  return FrameList{std::move(*reply)};
}

QueryAnswer run_which_server(const QueryContext& context, const open_nap_session::SessionCommand& command) {
  auto requester = snapshot_requester(context, command);
  if (!requester) {
    if (requester.error() == RequesterMissing::Failed) {
      write_query_line(context, "KORVANE_WHICH_SERVER_DEGRADED requester-snapshot");
    }
    return FrameList{};
  }
  const auto locale = context.runtime.protocol_locale;
  const auto recipient = query_recipient(context, command.utf8);
  const bool hides_error = requester->identity.hides_error;
  if (requester->identity.level < kWhichServerMinimumLevel) {
    return frames_of_optional(command_replies::build_optional_notice_message(
        protocol_text::render_permission_denied_body_text(locale, command.utf8), command.notice_target, hides_error,
        recipient));
  }
  auto name = protocol::decode_wire_text(command.payload.view(), command.utf8);
  if (!name || !context.handlers.lookup.registry) return FrameList{};
  auto found = user_lookup::resolve_local_or_remote_user(context.handlers.lookup, *name);
  if (!found) {
    write_query_line(context, "KORVANE_WHICH_SERVER_DEGRADED directory");
    return FrameList{};
  }
  if (!*found) {
    return frames_of_optional(command_replies::build_optional_notice_message(
        protocol_text::render_private_message_offline_text(locale, command.utf8, *name), command.notice_target,
        hides_error, recipient));
  }
  auto server = server_of_user(context, (*found)->terminal);
  if (!server) return FrameList{};
  return frames_of_optional(
      command_replies::build_user_server_reply(*server, (*found)->name, locale, command.notice_target, recipient));
}

}  // namespace korvane::user_queries
