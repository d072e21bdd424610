// Kind 38: the server's friend list, for administrators: list it, or add or remove an account.
// The listing is a heading, one line per friend (with the time online for a friend who is
// online) and a "." line, each a notice; a line that cannot be encoded for the requester is left
// out and logged.

#include <chrono>
#include <string>
#include <utility>

#include "commands/user_queries/query_support.hpp"
#include "commands/user_queries/user_queries.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "messages/operator_commands/friends.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "protocol/text/catalog.hpp"
#include "protocol/text/renderers/moderation_renderers.hpp"
#include "protocol/text/renderers/user_renderers.hpp"
#include "commands/text_arguments/text_functions.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::user_queries {
namespace {

constexpr std::uint8_t kFriendListMinimumLevel = 3;
// The request's kind when it reads: the friend action; when it does not, 0 for a missing name.
constexpr std::uint8_t kFriendMissingName = 0;

void friend_degraded(const QueryContext& context, std::string_view what) {
  write_query_line(context, std::string("KORVANE_FRIEND_DEGRADED ") + std::string(what));
}

std::uint64_t friend_list_now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// The listing's lines as plain text: heading, one per name, ".".
std::vector<std::string> friend_list_lines(const QueryContext& context, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  lines.push_back(protocol_text::render_protocol_text(protocol_text::Key::FRIEND_LIST_HEADING,
                                                      context.runtime.protocol_locale, {}));
  const auto& registry = context.runtime.session_registry;
  const std::uint64_t now = friend_list_now();
  for (const auto& name : names) {
    std::string line = name;
    if (registry) {
      auto online = registry->seconds_online_of_user(name, now);
      if (online && *online) {
        line += "    \t\t";
        line += text_arguments::format_clock_duration(**online);
      }
    }
    lines.push_back(std::move(line));
  }
  lines.emplace_back(".");
  return lines;
}

}  // namespace

rt::Awaitable<QueryAnswer> run_friend_list(QueryContext context, open_nap_session::SessionCommand command) {
  auto requester = snapshot_requester(context, command);
  if (!requester) {
    if (requester.error() == RequesterMissing::Failed) co_return std::nullopt;
    co_return FrameList{};
  }
  const auto locale = context.runtime.protocol_locale;
  const bool utf8 = command.utf8;
  const auto recipient = query_recipient(context, utf8);
  const bool hides_error = requester->identity.hides_error;
  const auto& route = command.notice_target;
  if (requester->identity.level < kFriendListMinimumLevel) {
    co_return frames_of_optional(command_replies::build_optional_notice_message(
        protocol_text::render_permission_denied_body_text(locale, utf8), route, hides_error, recipient));
  }
  if (!command.request || command.request->malformed) {
    // A client's own malformed 8115 is answered; an in-chat form says so by its route.
    if (!command.request || hides_error) co_return FrameList{};
    auto text = command.request->kind == kFriendMissingName
                    ? protocol_text::render_wrong_number_of_arguments_text(locale, utf8)
                    : protocol_text::render_friends_usage_text(locale, utf8);
    co_return frames_of_optional(command_replies::build_optional_notice_message(text, route, hides_error, recipient));
  }
  const auto& service = context.runtime.login_auth;
  const auto action = static_cast<protocol::FriendAction>(command.request->kind);

  if (action == protocol::FriendAction::List) {
    std::vector<std::string> names;
    if (service) {
      auto listing = login_auth::list_friend_accounts(*service);
      auto listed = co_await std::move(listing);
      if (listed) {
        names = std::move(*listed);
      } else {
        friend_degraded(context, "list");
      }
    } else {
      friend_degraded(context, "list");
    }
    FrameList frames;
    for (const auto& line : friend_list_lines(context, names)) {
      auto encoded = protocol::encode_client_text_owned(line, utf8);
      std::optional<protocol::Bytes> frame;
      if (encoded) frame = protocol::build_notice_message(recipient, false, route, *encoded);
      if (!frame) {
        friend_degraded(context, "row-encoding");
        continue;
      }
      frames.push_back(std::move(*frame));
    }
    co_return frames;
  }

  if (command.request->fields.empty()) co_return FrameList{};
  auto name = protocol::decode_wire_text(command.request->fields.front().view(), utf8);
  if (!name || !service) co_return FrameList{};
  auto lookup = login_auth::find_account_for_operator(*service, *name);
  auto account = co_await std::move(lookup);
  if (!account) {
    friend_degraded(context, "account-lookup");
    co_return FrameList{};
  }
  if (!*account) {
    const std::string text = protocol_text::render_protocol_text(protocol_text::Key::FRIEND_ACCOUNT_NOT_FOUND, locale,
                                                                 {{"target", *name}});
    co_return frames_of_optional(command_replies::encode_optional_notice(
        protocol::encode_client_text_owned(text, utf8), route, recipient));
  }
  const bool add = action == protocol::FriendAction::Add;
  auto change = login_auth::set_friend_account(*service, (*account)->id, add);
  auto changed = co_await std::move(change);
  if (!changed) {
    friend_degraded(context, "mutation");
  } else if (*changed) {
    operator_notices::send_friend_change_notice(
        true, context.handlers.notices, locale,
        operator_notices::FriendChange{requester->identity.display_name, (*account)->username, add});
  }
  co_return FrameList{};
}

}  // namespace korvane::user_queries
