#include "guild/relay/guild_private_messages.hpp"

#include "ascii_case.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "cp932.hpp"
#include "encoded_text_cut.hpp"
#include "frame.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "guild/service/guild_peer_sends.hpp"
#include "name_key.hpp"
#include "wire_text.hpp"

namespace korvane::guild {
namespace {

constexpr std::uint16_t kPrivateMessageType = 205;
constexpr std::uint16_t kErrorMessageType = 404;
constexpr std::uint64_t kGuildOperatorLevel = 2;
constexpr std::uint8_t kGuildImCapability = 1;

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The sender's name and the text, as the recipient's sessions take them. ASCII is its own CP932
// code, so only other text is encoded to find out.
bool encodable_for(std::uint8_t text_flag, std::string_view name, std::string_view text) {
  if (text_flag == 1) return true;
  const auto encodable = [](std::string_view part) {
    return encoding::is_ascii(part) || encoding::encode_cp932_text(part).has_value();
  };
  return encodable(name) && encodable(text);
}

// What a delivery's outcome asks to answer; none: nothing to answer.
std::optional<std::uint8_t> answer_for(GuildService& service, session_registry::DeliveryOutcome outcome) {
  switch (outcome) {
    case session_registry::DeliveryOutcome::Delivered:
    case session_registry::DeliveryOutcome::Forwarded: return std::nullopt;
    case session_registry::DeliveryOutcome::Undeliverable:
    case session_registry::DeliveryOutcome::EncodingFailed:
      // The recipient's queue refused it or it does not fit a frame: nothing the peer can mend.
      service.write_line("KORVANE_GUILD_DEGRADED error_id=im-delivery");
      return std::nullopt;
    case session_registry::DeliveryOutcome::Offline: break;
  }
  return kGuildImNotDelivered;
}

// The one step of a message's handling that waits, with what it needs: the offline message for
// a recipient who is nowhere, or the delivery to a recipient on a linked server.
struct AwaitedStep {
  std::shared_ptr<const GuildLocalServer> local;
  std::shared_ptr<const GuildUserRelay> relay;  // set: store the offline message
  std::string name;                             // the sender as the recipient sees it
  std::optional<user_lookup::MessageRecipient> remote;
};
// The answer decided without waiting (none: delivered, or dropped without an answer), or the
// step still to take. Nothing is sent, written or logged before a step is returned, so a caller
// that cannot wait may leave the whole message to the awaited path.
using Received = std::variant<std::optional<std::uint8_t>, AwaitedStep>;

Received receive_now(GuildService& service, const GuildRemoteUser& from, const PrivateMessage& message) {
  auto local = guild_local_server(service);
  if (!local || !local->lookup.registry) return kGuildImNotDelivered;
  auto recipient = user_lookup::resolve_message_recipient(local->lookup, message.nick);
  if (!recipient) {
    service.write_line("KORVANE_GUILD_DEGRADED error_id=im-target");
    return kGuildImNotDelivered;
  }
  if (!*recipient) {
    auto relay = service.user_relay().get();
    const std::optional<std::string> name = from.alias ? from.alias : from.display_name;
    if (relay && name && !is_blank(message.text)) {
      return AwaitedStep{.local = std::move(local), .relay = std::move(relay), .name = *name, .remote = std::nullopt};
    }
    return kGuildImNotDelivered;
  }
  user_lookup::MessageRecipient& found = **recipient;
  const auto* here = std::get_if<user_lookup::LocalRecipient>(&found.terminal);
  const std::optional<std::string>& name = here ? from.display_name : from.alias;
  if (!name) return here ? kGuildImNoDisplayName : kGuildImNotDelivered;
  if (found.msg_off) return std::nullopt;
  // A cloaked operator takes private messages only from operators, and a guild user never counts
  // as one.
  if (found.level >= kGuildOperatorLevel && found.cloaked) return kGuildImNotDelivered;
  if (here) {
    auto ignored = local->lookup.registry->user_ignores_name(here->name_key, encoding::lowercase_chars(*name));
    if (!ignored) return kGuildImNotDelivered;
    if (*ignored) return kGuildImIgnored;
  }
  if (is_blank(message.text)) return std::nullopt;
  if (!encodable_for(found.text_flag, *name, message.text)) return kGuildImUnencodable;
  if (here) {
    return answer_for(service, user_lookup::deliver_text_to_message_terminals(
                                   local->lookup, here->name_key, here->terminals, *name, message.text, false));
  }
  return AwaitedStep{.local = std::move(local), .relay = nullptr, .name = *name, .remote = std::move(found)};
}

// The waiting step: the offline message stored (the answer is "not delivered" all the same), or
// the message handed to the linked server's user.
rt::Awaitable<std::optional<std::uint8_t>> take_awaited_step(GuildService& service, AwaitedStep step,
                                                             const PrivateMessage& message) {
  if (step.relay) {
    co_await step.relay->store_relayed_offline_message(step.name, message.nick, message.text);
    co_return kGuildImNotDelivered;
  }
  // The linked server takes a message only from a user it knows: the sender's announcement,
  // still on the guild's way to the links when the sender has just logged in, goes first.
  co_await until_guild_link_records_handed(service);
  const user_lookup::MessageRecipient& recipient = *step.remote;
  auto payload = protocol::encode_wire_text(step.name + " " + message.text, recipient.text_flag == 1);
  if (!payload) co_return kGuildImUnencodable;
  auto target = user_lookup::delivery_target_of(std::get<user_lookup::RemoteTerminal>(recipient.terminal));
  protocol::WireMessage wire{kPrivateMessageType, std::move(*payload)};
  const auto outcome =
      co_await session_registry::deliver_to_user(step.local->lookup.delivery(), std::move(target), std::move(wire));
  co_return answer_for(service, outcome);
}

void answer_guild_private_message(GuildService& service, const GuildPeerSender& peer, const PrivateMessage& message,
                                  std::uint8_t reason) {
  (void)queue_guild_message(peer, PrivateMessageFailure{read_guild_local_identity(service).server_name,
                                                        message.target, message.nick, reason});
}

// The longest start of the name whose notice fits the limit, cut at a character boundary.
std::string fitting_name(const GuildService& service, std::string_view name) {
  const std::size_t fixed = service.offline_prefix().text.size() + service.offline_suffix().text.size();
  const std::size_t limit = service.notice_limit();
  if (limit == 0 || fixed >= limit) return std::string(limit == 0 ? name : std::string_view());
  return std::string(encoding::truncate_encoded_text(name, limit - fixed, true));
}

// The peer's connection that replaced the origin's (a crossing pair's winner), with the origin
// as seen over it; none while the origin's is the peer's live connection, or none is.
std::optional<std::pair<GuildPeerOrigin, GuildPeerSender>> superseding_connection(GuildService& service,
                                                                                  const GuildPeerOrigin& origin) {
  auto kept = find_live_guild_connection(service, origin.peer_key);
  if (!kept || kept->generation == origin.generation) return std::nullopt;
  if (std::ranges::find(kept->capabilities, kGuildImCapability) == kept->capabilities.end()) return std::nullopt;
  GuildPeerOrigin over_kept = origin;
  over_kept.generation = kept->generation;
  return std::pair(std::move(over_kept), std::move(kept->sender));
}

}  // namespace

std::string guild_not_online_text(const GuildService& service, std::string_view name) {
  return service.offline_prefix().text + fitting_name(service, name) + service.offline_suffix().text;
}

rt::Awaitable<void> apply_guild_private_message(GuildService& service, const GuildPeerOrigin& origin,
                                                const GuildPeerSender& peer, PrivateMessage message) {
  const auto from = lookup_peer_user(service, origin, message.target);
  if (!from) {
    if (auto kept = superseding_connection(service, origin)) {
      co_await apply_carried_guild_private_message(service, kept->first, kept->second, std::move(message));
      co_return;
    }
    (void)queue_guild_message(peer, ErrorReport{9030, guild_report_code(GuildReportReason::UnknownSender), ""});
    co_return;
  }
  Received received = receive_now(service, *from, message);
  std::optional<std::uint8_t> reason;
  if (auto* step = std::get_if<AwaitedStep>(&received)) {
    reason = co_await take_awaited_step(service, std::move(*step), message);
  } else {
    reason = std::get<0>(received);
  }
  if (reason) answer_guild_private_message(service, peer, message, *reason);
}

rt::Awaitable<void> apply_carried_guild_private_message(GuildService& service, const GuildPeerOrigin& origin,
                                                        const GuildPeerSender& peer, PrivateMessage message) {
  if (!lookup_peer_user(service, origin, message.target)) {
    answer_guild_private_message(service, peer, message, kGuildImNotDelivered);
    co_return;
  }
  co_await apply_guild_private_message(service, origin, peer, std::move(message));
}

bool apply_guild_private_message_now(GuildService& service, const GuildPeerOrigin& origin, const GuildPeerSender& peer,
                                     const PrivateMessage& message) {
  const auto from = lookup_peer_user(service, origin, message.target);
  if (!from) {
    if (superseding_connection(service, origin)) return false;
    (void)queue_guild_message(peer, ErrorReport{9030, guild_report_code(GuildReportReason::UnknownSender), ""});
    return true;
  }
  const Received received = receive_now(service, *from, message);
  const auto* decided = std::get_if<std::optional<std::uint8_t>>(&received);
  if (decided == nullptr) return false;
  if (*decided) answer_guild_private_message(service, peer, message, **decided);
  return true;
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
