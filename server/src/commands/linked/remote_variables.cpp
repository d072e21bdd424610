#include "commands/linked/remote_variables.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "rt/runtime/blocking.hpp"
#include "wire_text.hpp"

namespace korvane::linked_commands {

using link_events::LinkEvent;
using link_events::LinkEventDisposition;

namespace {

// The variable requests know a link by a name and a session generation; a link event names its
// server by link id. The server's id in decimal is that name on both sides.
legacy_config_vars::LinkIdentity link_identity(std::int32_t link_id, std::uint64_t generation) {
  return legacy_config_vars::LinkIdentity{std::to_string(link_id), generation};
}

legacy_config_vars::RemoteUserLookup remote_user_lookup(std::shared_ptr<remote_user_directory::RemoteUserDirectory> directory) {
  return [directory = std::move(directory)](std::string_view nickname)
             -> std::optional<legacy_config_vars::RemoteUserEntry> {
    if (!directory) return std::nullopt;
    auto found = directory->find_remote_user(nickname);
    if (!found || !*found) return std::nullopt;
    const remote_user_directory::RemoteUser& user = **found;
    return legacy_config_vars::RemoteUserEntry{
        user.nickname, static_cast<std::uint8_t>(std::min<std::uint64_t>(user.level, 255)),
        link_identity(user.server_id, user.link)};
  };
}

}  // namespace

void announce_variable_change(const operator_notices::NoticeDeliveryContext& notices,
                              legacy_config_vars::ConfigVariableChange change) {
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::configChange,
                                          .actor_is_user = true,
                                          .actor = change.actor,
                                          .target = change.variable};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::value, change.value);
  operator_notices::send_config_variable_wallop(notices, change.wallop_text, std::move(notice));
}

rt::Awaitable<LinkEventDisposition> answer_remote_variable_request(const LinkedCommandContext& context,
                                                                   const LinkEvent& event) {
  const auto link_id = static_cast<std::int32_t>(event.link_id);
  legacy_config_vars::RemoteVariableOrigin origin;
  origin.link = link_identity(link_id, event.generation);
  origin.link_utf8 = link_events::is_utf8(event);
  origin.server_name = runtime_bootstrap::own_server_name(context.server);
  origin.locale = context.server.protocol_locale;
  std::optional<legacy_config_vars::ServerVariableContext> stores;
  if (context.variables) stores = context.variables();
  auto request = [stores = std::move(stores), origin = std::move(origin),
                  lookup = remote_user_lookup(context.server.remote_users),
                  payload = event.message.payload.to_string()] {
    legacy_config_vars::CollectedVariableReplies collected;
    legacy_config_vars::handle_remote_config_variable(stores, origin, payload, lookup, collected);
    return collected;
  };
  auto running = rt::run_blocking(std::move(request));
  legacy_config_vars::CollectedVariableReplies answer = co_await std::move(running);

  const std::shared_ptr<server_link::LinkRuntime> runtime = context.link_runtime.lock();
  if (runtime) {
    const auto own = static_cast<std::uint32_t>(runtime->own_link_id());
    // One line after the other, each send awaited, so that the lines leave in order.
    for (std::string& line : answer.texts) {
      server_link::LinkFrame reply{8034, protocol::Bytes::from_string(std::move(line))};
      (void)co_await server_link::send_frame_on_link_route_locked(*runtime, link_id, event.generation, own,
                                                                  std::move(reply));
    }
  }
  if (answer.change) announce_variable_change(context.notices, std::move(*answer.change));
  co_return LinkEventDisposition::Consumed;
}

namespace {

struct VariableReplyLine {
  std::string nick;
  std::string place;
  std::string line;
};

// The operator's nick, the place the request was typed in and the line, split at the first two
// spaces; none for an empty nick or place, or a part that does not decode.
std::optional<VariableReplyLine> split_reply_line(std::string_view payload, bool utf8) {
  const std::size_t first = payload.find(' ');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = payload.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return std::nullopt;
  auto nick = protocol::decode_wire_text(payload.substr(0, first), utf8);
  auto place = protocol::decode_wire_text(payload.substr(first + 1, second - first - 1), utf8);
  auto line = protocol::decode_wire_text(payload.substr(second + 1), utf8);
  if (!nick || !place || !line) return std::nullopt;
  return VariableReplyLine{std::move(*nick), std::move(*place), std::move(*line)};
}

}  // namespace

rt::Awaitable<LinkEventDisposition> deliver_remote_variable_reply(const LinkedCommandContext& context,
                                                                  const LinkEvent& event) {
  if (!link_events::is_routed(event)) co_return LinkEventDisposition::Consumed;
  const auto reply = split_reply_line(event.message.payload.view(), link_events::is_utf8(event));
  if (!reply) co_return LinkEventDisposition::Consumed;
  const user_lookup::LookupContext lookup = lookup_context(context);
  const auto recipient = user_lookup::resolve_message_recipient(lookup, reply->nick);
  if (!recipient || !*recipient) co_return LinkEventDisposition::Consumed;
  const auto* local = std::get_if<user_lookup::LocalRecipient>(&(*recipient)->terminal);
  if (!local) co_return LinkEventDisposition::Consumed;
  if (reply->place == "1") {
    (void)user_lookup::deliver_to_user_sessions(lookup, local->name_key, 404, reply->line);
  } else {
    (void)user_lookup::deliver_to_user_sessions(lookup, local->name_key, 403, reply->place + " " + reply->line);
  }
  co_return LinkEventDisposition::Consumed;
}

}  // namespace korvane::linked_commands
