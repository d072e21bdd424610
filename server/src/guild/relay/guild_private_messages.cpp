#include "guild/relay/guild_private_messages.hpp"

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "cp932.hpp"
#include "encoded_text_cut.hpp"
#include "frame.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kErrorMessageType = 404;
constexpr std::uint64_t kGuildOperatorLevel = 2;

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The sender's name and the text, as the recipient's sessions take them.
bool encodable_for(std::uint8_t text_flag, std::string_view name, std::string_view text) {
  if (text_flag == 1) return true;
  return encoding::encode_cp932_text(name).has_value() && encoding::encode_cp932_text(text).has_value();
}

// What delivering the message to the recipient gave; none: nothing to answer.
rt::Awaitable<std::optional<std::uint8_t>> deliver(GuildService& service, const GuildLocalServer& local,
                                                   const user_lookup::MessageRecipient& recipient,
                                                   const std::string& name, const std::string& text) {
  session_registry::DeliveryOutcome outcome = session_registry::DeliveryOutcome::Undeliverable;
  if (const auto* here = std::get_if<user_lookup::LocalRecipient>(&recipient.terminal)) {
    outcome = user_lookup::deliver_text_to_message_terminals(local.lookup, here->name_key, here->terminals, name,
                                                             text, false);
  } else {
    const bool utf8 = recipient.text_flag == 1;
    auto payload = protocol::encode_wire_text(name + " " + text, utf8);
    if (!payload) co_return kGuildImUnencodable;
    auto target = user_lookup::delivery_target_of(std::get<user_lookup::RemoteTerminal>(recipient.terminal));
    protocol::WireMessage message{kPrivateMessageType, std::move(*payload)};
    outcome = co_await session_registry::deliver_to_user(local.lookup.delivery(), std::move(target), std::move(message));
  }
  switch (outcome) {
    case session_registry::DeliveryOutcome::Delivered:
    case session_registry::DeliveryOutcome::Forwarded: co_return std::nullopt;
    case session_registry::DeliveryOutcome::Undeliverable:
    case session_registry::DeliveryOutcome::EncodingFailed:
      // The recipient's queue refused it or it does not fit a frame: nothing the peer can mend.
      service.write_line("KORVANE_GUILD_DEGRADED error_id=im-delivery");
      co_return std::nullopt;
    case session_registry::DeliveryOutcome::Offline: break;
  }
  co_return kGuildImNotDelivered;
}

// The reason the message is answered with; none: delivered, or dropped without an answer.
rt::Awaitable<std::optional<std::uint8_t>> receive(GuildService& service, const GuildPeerOrigin& origin,
                                                   const GuildRemoteUser& from, const PrivateMessage& message) {
  const auto local = guild_local_server(service);
  if (!local || !local->lookup.registry) co_return kGuildImNotDelivered;
  auto recipient = user_lookup::resolve_message_recipient(local->lookup, message.nick);
  if (!recipient) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=im-target");
    co_return kGuildImNotDelivered;
  }
  if (!*recipient) {
    const auto relay = service.user_relay().get();
    const std::optional<std::string> name = from.alias ? from.alias : from.display_name;
    if (relay && name && !is_blank(message.text)) {
      co_await relay->store_relayed_offline_message(*name, message.nick, message.text);
    }
    co_return kGuildImNotDelivered;
  }
  const user_lookup::MessageRecipient& found = **recipient;
  const auto* here = std::get_if<user_lookup::LocalRecipient>(&found.terminal);
  const std::optional<std::string> name = here ? from.display_name : from.alias;
  if (!name) co_return here ? kGuildImNoDisplayName : kGuildImNotDelivered;
  if (found.msg_off) co_return std::nullopt;
  // A cloaked operator takes private messages only from operators, and a guild user never counts
  // as one.
  if (found.level >= kGuildOperatorLevel && found.cloaked) co_return kGuildImNotDelivered;
  if (here) {
    auto ignored = local->lookup.registry->user_ignores_name(here->name_key, encoding::lowercase_chars(*name));
    if (!ignored) co_return kGuildImNotDelivered;
    if (*ignored) co_return kGuildImIgnored;
  }
  if (is_blank(message.text)) co_return std::nullopt;
  if (!encodable_for(found.text_flag, *name, message.text)) co_return kGuildImUnencodable;
  (void)origin;
  co_return co_await deliver(service, *local, found, *name, message.text);
}

// The longest start of the name whose notice fits the limit, cut at a character boundary.
std::string fitting_name(const GuildService& service, std::string_view name) {
  const std::size_t fixed = service.offline_prefix().text.size() + service.offline_suffix().text.size();
  const std::size_t limit = service.notice_limit();
  if (limit == 0 || fixed >= limit) return std::string(limit == 0 ? name : std::string_view());
  return std::string(encoding::truncate_encoded_text(name, limit - fixed, true));
}

}  // namespace

std::string guild_not_online_text(const GuildService& service, std::string_view name) {
  return service.offline_prefix().text + fitting_name(service, name) + service.offline_suffix().text;
}

rt::Awaitable<void> apply_guild_private_message(GuildService& service, const GuildPeerOrigin& origin,
                                                const GuildPeerSender& peer, PrivateMessage message) {
  const auto from = lookup_peer_user(service, origin, message.target);
  if (!from) {
    (void)queue_guild_message(peer, ErrorReport{9030, guild_report_code(GuildReportReason::UnknownSender), ""});
    co_return;
  }
  const std::optional<std::uint8_t> reason = co_await receive(service, origin, *from, message);
  if (!reason) co_return;
  (void)queue_guild_message(peer, PrivateMessageFailure{read_guild_local_identity(service).server_name,
                                                        message.target, message.nick, *reason});
}

rt::Awaitable<void> apply_guild_private_message_failure(GuildService& service, const GuildPeerOrigin& origin,
                                                        PrivateMessageFailure failure) {
  if (consume_guild_failure_suppression(service, origin.peer_key, origin.generation, failure.nick, failure.target)) {
    co_return;
  }
  const auto local = guild_local_server(service);
  if (!local || !local->lookup.registry) co_return;
  const auto [display, alias] = guild_sender_names(service, origin, std::nullopt, failure.target);
  auto sender = user_lookup::resolve_user_with_server(local->lookup, failure.nick);
  if (!sender || !*sender) co_return;
  const bool here = std::holds_alternative<session_registry::LocalTarget>((*sender)->terminal);
  const std::string text = guild_not_online_text(service, here ? display : alias);
  session_registry::DeliveryOutcome outcome = session_registry::DeliveryOutcome::Undeliverable;
  if (here) {
    outcome = user_lookup::deliver_to_user_sessions(local->lookup, encoding::lowercase_chars(failure.nick),
                                                    kErrorMessageType, text);
  } else if (auto payload = protocol::encode_wire_text(text, (*sender)->text_flag == 1)) {
    protocol::WireMessage message{kErrorMessageType, std::move(*payload)};
    outcome = co_await session_registry::deliver_to_user(
        local->lookup.delivery(), user_lookup::delivery_target_of((*sender)->terminal), std::move(message));
  }
  if (outcome != session_registry::DeliveryOutcome::Delivered &&
      outcome != session_registry::DeliveryOutcome::Forwarded) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=im-failure-notice");
  }
}

}  // namespace korvane::guild
