#include "commands/transfer_relays/user_relays.hpp"

#include <utility>
#include <variant>

#include "commands/replies/command_helpers.hpp"
#include "message_types.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/ping_pong.hpp"
#include "name_key.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "state/session_registry/delivery/delivery.hpp"
#include "wire_text.hpp"

namespace korvane::transfer_relays {
namespace {

using user_lookup::UserTerminal;
using session_registry::DeliveryOutcome;

constexpr std::uint8_t kModeratorLevel = 2;

enum class RelayKind : std::uint8_t { Ping, DataPortError };

// "user <target> is not online" as message 404, the target as received cut to fit; none for a
// sender that hides ERROR unless `always`.
std::vector<protocol::Bytes> not_online_reply(const UserRelayContext& context, const UserRelayRequest& request,
                                              bool hides_error) {
  return operator_notices::undecodable_argument_reply(context.locale, request.target, request.utf8, hides_error,
                                                      context.lookup.max_payload);
}

bool terminal_speaks_utf8(const UserTerminal& terminal, std::uint8_t text_flag) {
  if (const auto* local = std::get_if<session_registry::LocalTarget>(&terminal)) {
    return local->snapshot.identity.utf8_text;
  }
  return text_flag == 1;
}

// The second field for a terminal: unchanged where a data-port error's encodings agree,
// otherwise decoded from the sender's encoding and encoded for the terminal. None: skip.
std::optional<std::optional<std::string>> field_for_terminal(RelayKind kind, const UserRelayRequest& request,
                                                             bool terminal_utf8) {
  if (!request.text) return std::optional<std::string>{};
  if (kind == RelayKind::DataPortError && terminal_utf8 == request.utf8) return request.text;
  const auto decoded = protocol::decode_wire_text(*request.text, request.utf8);
  if (!decoded) return std::nullopt;
  auto encoded = protocol::encode_client_text_owned(*decoded, terminal_utf8);
  if (!encoded) return std::nullopt;
  return std::optional<std::string>(std::move(*encoded));
}

std::optional<protocol::WireMessage> relayed_message(RelayKind kind, std::uint16_t type, std::string_view sender,
                                                     const std::optional<std::string>& field) {
  std::optional<std::string_view> view;
  if (field) view = *field;
  if (kind == RelayKind::Ping) return protocol::encode_ping_pong(type, sender, view);
  return protocol::encode_data_port_error(sender, view);
}

struct TerminalRun {
  DeliveryOutcome combined = DeliveryOutcome::Offline;
  std::size_t tried = 0;
  std::size_t skipped = 0;
};

rt::Awaitable<TerminalRun> deliver_to_terminals(const UserRelayContext& context, const UserRelayRequest& request,
                                                RelayKind kind, std::string sender_name,
                                                user_lookup::ResolvedUserWithServer found) {
  TerminalRun run;
  const auto delivery = context.lookup.delivery();
  auto terminals = user_lookup::collect_user_terminals(context.lookup, found.terminal);
  for (auto& terminal : terminals) {
    const bool utf8 = terminal_speaks_utf8(terminal, found.text_flag);
    const auto name = protocol::encode_client_text_owned(sender_name, utf8);
    const auto field = name ? field_for_terminal(kind, request, utf8) : std::nullopt;
    auto message = field ? relayed_message(kind, request.type, *name, *field) : std::nullopt;
    if (!message) {
      ++run.skipped;
      continue;
    }
    ++run.tried;
    auto target = user_lookup::delivery_target_of(std::move(terminal));
    auto delivering = session_registry::deliver_to_user(delivery, std::move(target), std::move(*message));
    const DeliveryOutcome outcome = co_await std::move(delivering);
    run.combined = session_registry::combine_delivery_outcomes(run.combined, outcome);
  }
  co_return run;
}

// The target known nowhere here (and taken by no guild user): the sender is told at once.
std::vector<protocol::Bytes> absent_target_reply(const UserRelayContext& context, const UserRelayRequest& request,
                                                 bool is_server, bool hides_error) {
  if (is_server) return {};
  return not_online_reply(context, request, hides_error);
}

rt::Awaitable<RelayReply> relay(UserRelayContext context, UserRelayRequest request, RelayKind kind) {
  const bool ping = kind == RelayKind::Ping;
  std::optional<session_registry::SessionProfile> sender;
  if (auto profile = context.lookup.registry->read_session_profile(request.sender); !profile) {
    if (ping) co_return std::unexpected(RelayFailure::Unavailable);
    operator_notices::write_diagnostic(context.write_line, "KORVANE_DATA_PORT_ERROR_RELAY_DEGRADED error_id=target-lookup");
  } else if (!*profile) {
    co_return std::vector<protocol::Bytes>{};
  } else {
    sender = std::move(**profile);
  }
  const bool hides_error = sender && sender->hides_error;
  const auto target = protocol::decode_wire_text(request.target, request.utf8);
  if (!target) co_return not_online_reply(context, request, hides_error);
  const bool is_server = command_replies::is_word_server(*target);
  // The data-port error answers its absent target with a 404 whatever the sender's ERROR setting.
  const bool reply_hides_error = ping && hides_error;
  if (!sender) co_return absent_target_reply(context, request, is_server, reply_hides_error);

  if (ping && request.type == protocol::kUserPongType && is_server) co_return std::vector<protocol::Bytes>{};
  if (ping && request.type == protocol::kUserPingType && sender->level < kModeratorLevel) {
    const auto ignored =
        context.lookup.registry->user_ignores_name(encoding::lowercase_chars(*target), sender->display_name);
    if (!ignored) co_return std::unexpected(RelayFailure::Unavailable);
    if (*ignored) co_return not_online_reply(context, request, hides_error);
  }

  auto resolved = user_lookup::resolve_user_with_server(context.lookup, *target);
  if (!resolved) {
    if (ping) co_return std::unexpected(RelayFailure::Unavailable);
    operator_notices::write_diagnostic(context.write_line, "KORVANE_DATA_PORT_ERROR_RELAY_DEGRADED error_id=target-lookup");
    co_return absent_target_reply(context, request, is_server, reply_hides_error);
  }
  if (!*resolved) {
    if (context.guild_notice &&
        context.guild_notice(sender->display_name, *target, request.type, request.text, request.utf8)) {
      co_return std::vector<protocol::Bytes>{};
    }
    co_return absent_target_reply(context, request, is_server, reply_hides_error);
  }

  auto delivering = deliver_to_terminals(context, request, kind, sender->display_name, std::move(**resolved));
  const TerminalRun run = co_await std::move(delivering);
  // Nothing could be written for any terminal: the sender is not told.
  if (run.tried == 0 && run.skipped != 0) co_return std::vector<protocol::Bytes>{};
  if (run.tried != 0 && run.combined != DeliveryOutcome::Offline) co_return std::vector<protocol::Bytes>{};
  // Every session was gone by the time it was tried, or there was none: the ping does not ask
  // the guild again; the data-port error takes the whole absent path.
  co_return absent_target_reply(context, request, is_server, reply_hides_error);
}

}  // namespace

rt::Awaitable<RelayReply> relay_ping(UserRelayContext context, UserRelayRequest request) {
  return relay(std::move(context), std::move(request), RelayKind::Ping);
}

rt::Awaitable<RelayReply> relay_data_port_error(UserRelayContext context, UserRelayRequest request) {
  return relay(std::move(context), std::move(request), RelayKind::DataPortError);
}

}  // namespace korvane::transfer_relays
