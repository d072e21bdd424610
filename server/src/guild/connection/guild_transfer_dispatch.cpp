#include "guild/connection/guild_transfer_dispatch.hpp"

#include <algorithm>

#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/relay/guild_presence_queries.hpp"
#include "guild/relay/guild_private_messages.hpp"
#include "guild/relay/guild_transfer_sink.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "guild/wire/guild_decoder.hpp"
#include "guild/wire/guild_fields.hpp"
#include "message_types.hpp"
#include "name_key.hpp"
#include "protocol/text/renderers/share_renderers.hpp"
#include "guild/wire/guild_message.hpp"

namespace korvane::guild {
namespace {

// The answer while the hook a message needs is not installed.
constexpr std::uint8_t kHookMissing = 3;
constexpr std::uint16_t kBrowseRequestCode = 640;

class GuildTransferTraffic {
 public:
  GuildTransferTraffic(GuildService& service, GuildPeerLink& link, std::uint16_t type)
      : service_(service), link_(link), type_(type) {}

  rt::Awaitable<void> request(const TransferRequest& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    const auto from = sender(message.nick);
    if (!from) co_return report(GuildReportReason::UnknownSender);
    GuildTransferRequest request{link_.peer_key, message.nick, from->display_name, from->alias, message.target,
                                 message.filename, from->speed, std::nullopt};
    auto delivering = deliver(std::move(request));
    const GuildRequestDelivery delivery = co_await std::move(delivering);
    answer(delivery, message.nick, message.target, message.filename);
  }

  // A push names the uploader here as its nick and the requester as its answer's first name.
  rt::Awaitable<void> push(const TransferAnswerAlternate& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    const TransferAnswerRecord& fields = message.answer;
    const auto from = sender(fields.target);
    if (!from) co_return report(GuildReportReason::UnknownSender);
    GuildTransferRequest request{link_.peer_key, fields.target, from->display_name, from->alias, message.nick,
                                 fields.filename, from->speed,
                                 GuildTransferPush{fields.hash, fields.address, fields.port, fields.speed}};
    auto delivering = deliver(std::move(request));
    const GuildRequestDelivery delivery = co_await std::move(delivering);
    answer(delivery, fields.target, message.nick, fields.filename);
  }

  // An uploader's answer: the uploader is the peer's user, the requester is somebody here.
  rt::Awaitable<void> accepted(const TransferAnswer& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    const auto from = sender(message.nick);
    if (!from) co_return report(GuildReportReason::UnknownSender);
    const TransferAnswerRecord& fields = message.answer;
    auto answering = hand_answer(fields.target, message.nick, from, fields.filename,
                                 GuildAnswerAccepted{fields.hash, fields.address, fields.port, fields.speed});
    co_await std::move(answering);
  }
  rt::Awaitable<void> accept_failed(const TransferRequestAlternate& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    const auto from = sender(message.target);
    if (!from) co_return report(GuildReportReason::UnknownSender);
    auto answering = hand_answer(message.nick, message.target, from, message.filename, GuildAnswerAcceptFailed{});
    co_await std::move(answering);
  }
  rt::Awaitable<void> get_error(const TransferError& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    auto answering = hand_answer(message.nick, message.target, std::nullopt, message.filename, GuildAnswerGetError{});
    co_await std::move(answering);
  }
  rt::Awaitable<void> refused(const TransferFailure& message) {
    if (!allowed(kXferCapability)) co_return report(GuildReportReason::NotAllowed);
    auto answering = hand_answer(message.nick, message.target, std::nullopt, message.filename,
                                 GuildAnswerRefused{message.reason});
    co_await std::move(answering);
  }

  rt::Awaitable<void> relayed(const RelayedMessage& message) {
    const auto from = sender(message.nick);
    if (!from) co_return report(GuildReportReason::UnknownSender);
    const auto slot = map_guild_relay_code(message.code);
    if (!slot) {
      const std::string_view body = message.body;
      const std::string_view word = body.substr(0, body.find(' '));
      if (!is_valid_guild_token(word)) co_return report(GuildReportReason::Malformed);
      co_return fail_relay(message, std::string(word), guild_report_code(GuildReportReason::NotAllowed));
    }
    const auto capability = guild_relay_slot_capability(*slot);
    if (!capability || !allowed(*capability)) co_return report(GuildReportReason::NotAllowed);
    auto body = parse_relayed_body(*slot, message.body);
    if (!body) co_return report(GuildReportReason::Malformed);
    const std::string target = std::visit([](const auto& record) { return record.target; }, *body);
    const auto relay = service_.user_relay().get();
    if (!relay) co_return fail_relay(message, target, kHookMissing);
    if (std::holds_alternative<RelayedDirectBrowse>(*body) && known_through_links(target) && !from->alias) {
      // A user of a linked server meets the origin under the alias the guild's link bridge
      // presented it by; without one the links do not know the origin.
      co_return fail_relay(message, target, kRelayNotDelivered);
    }
    GuildRelayDelivery delivery{std::move(*body), *from, message.address, message.port, *slot};
    auto delivering = relay->deliver_relayed_message(service_, std::move(delivery));
    const std::optional<std::uint8_t> reason = co_await std::move(delivering);
    if (reason) fail_relay(message, target, *reason);
  }

  void relay_failed(const RelayFailure& failure) {
    const auto slot = map_guild_relay_code(failure.code);
    const auto capability = slot ? guild_relay_slot_capability(*slot) : std::nullopt;
    if (!capability || !allowed(*capability)) return report(GuildReportReason::NotAllowed);
    // The writer of an offline message was told that it is stored: the peer could not keep it as
    // one, so it goes again in the form every peer stores.
    if (*slot == kGuildOfflineMessageSlot) {
      const auto origin = guild_peer_origin(link_);
      (void)resend_offline_message_as_private(service_, origin.peer_key, origin.generation, failure.nick,
                                              failure.target);
      return;
    }
    const auto local = guild_local_server(service_);
    if (!local || !local->registry) return;
    const auto [display, alias] = guild_sender_names(service_, guild_peer_origin(link_), std::nullopt, failure.target);
    auto found = user_lookup::resolve_user_with_server(local->lookup, failure.nick);
    if (!found || !*found) return;
    // A sender behind a server link would be told over its link, which the guild does not reach.
    if (!std::holds_alternative<session_registry::LocalTarget>((*found)->terminal)) return;
    const std::string key = encoding::lowercase_chars((*found)->name);
    const bool browse = *slot == 3 || *slot == 4;
    std::string text;
    std::uint16_t type = protocol::kErrorMessageType;
    if (browse) {
      type = protocol::kDirectBrowseErrorType;
      std::optional<std::string> reason;
      if (failure.reason == kRelayFirewalled) {
        const std::optional<std::string_view> named =
            failure.code == kBrowseRequestCode ? std::optional<std::string_view>(display) : std::nullopt;
        reason = protocol_text::render_direct_browse_firewall_text(service_.locale(), true, named);
      } else {
        reason = guild_not_online_text(service_, display);
      }
      if (!reason) return service_.write_line("KORVANE_GUILD_DEGRADED error_id=relay-failure-notice");
      text = display + " \"" + *reason + "\"";
    } else {
      text = guild_not_online_text(service_, display);
    }
    const auto outcome = user_lookup::deliver_to_user_sessions(local->lookup, key, type, text);
    if (outcome != session_registry::DeliveryOutcome::Delivered) {
      service_.write_line("KORVANE_GUILD_DEGRADED error_id=relay-failure-notice");
    }
  }

 private:
  bool allowed(std::uint8_t capability) const {
    return std::ranges::find(link_.capabilities, capability) != link_.capabilities.end();
  }
  void report(GuildReportReason reason) {
    (void)queue_guild_message(link_.sender, ErrorReport{type_, guild_report_code(reason), ""});
  }
  std::string local_name() const { return read_guild_local_identity(service_).server_name; }
  std::optional<GuildRemoteUser> sender(std::string_view nick) {
    return lookup_peer_user(service_, guild_peer_origin(link_), nick);
  }

  rt::Awaitable<GuildRequestDelivery> deliver(GuildTransferRequest request) {
    const auto sink = service_.transfer_sink().get();
    if (!sink) co_return GuildRequestDelivery{GuildRequestOutcome::Refused, kHookMissing};
    auto delivering = sink->deliver_guild_transfer_request(std::move(request));
    co_return co_await std::move(delivering);
  }

  void answer(const GuildRequestDelivery& delivery, const std::string& requester, const std::string& uploader,
              const std::string& file) {
    switch (delivery.outcome) {
      case GuildRequestOutcome::Delivered: return;
      case GuildRequestOutcome::NotDelivered:
        (void)queue_guild_message(link_.sender, TransferError{{local_name(), requester, uploader, file}});
        return;
      case GuildRequestOutcome::Refused:
        (void)queue_guild_message(link_.sender,
                                  TransferFailure{local_name(), requester, delivery.reason, uploader, file});
        return;
    }
  }

  // Every argument by value: the coroutine starts only when awaited, after the temporaries of
  // its call (an empty record among them) are gone.
  rt::Awaitable<void> hand_answer(std::string requester, std::string uploader, std::optional<GuildRemoteUser> record,
                                  std::string file, GuildAnswerKind kind) {
    const auto sink = service_.transfer_sink().get();
    if (!sink) co_return;
    auto [display, alias] = guild_sender_names(service_, guild_peer_origin(link_), record, uploader);
    GuildTransferAnswer answer{std::move(requester), std::move(display), std::move(alias), std::move(file),
                               std::move(kind)};
    auto delivering = sink->deliver_guild_transfer_answer(std::move(answer));
    co_await std::move(delivering);
  }

  void fail_relay(const RelayedMessage& message, std::string target, std::uint8_t reason) {
    (void)queue_guild_message(link_.sender,
                              RelayFailure{local_name(), message.code, message.nick, std::move(target), reason});
  }

  bool known_through_links(const std::string& target) const {
    const auto local = guild_local_server(service_);
    if (!local || !local->remote_users) return false;
    auto found = local->remote_users->find_remote_user(target);
    return found && *found;
  }

  GuildService& service_;
  GuildPeerLink& link_;
  std::uint16_t type_;
};

}  // namespace

rt::Awaitable<bool> handle_guild_transfer_traffic(GuildService& service, GuildPeerLink& link, std::uint16_t type,
                                                  const GuildMessage& message) {
  GuildTransferTraffic traffic(service, link, type);
  if (const auto* request = std::get_if<TransferRequest>(&message)) {
    co_await traffic.request(*request);
  } else if (const auto* push = std::get_if<TransferAnswerAlternate>(&message)) {
    co_await traffic.push(*push);
  } else if (const auto* accepted = std::get_if<TransferAnswer>(&message)) {
    co_await traffic.accepted(*accepted);
  } else if (const auto* failed = std::get_if<TransferRequestAlternate>(&message)) {
    co_await traffic.accept_failed(*failed);
  } else if (const auto* error = std::get_if<TransferError>(&message)) {
    co_await traffic.get_error(*error);
  } else if (const auto* refusal = std::get_if<TransferFailure>(&message)) {
    co_await traffic.refused(*refusal);
  } else if (const auto* relayed = std::get_if<RelayedMessage>(&message)) {
    co_await traffic.relayed(*relayed);
  } else if (const auto* failure = std::get_if<RelayFailure>(&message)) {
    traffic.relay_failed(*failure);
  } else {
    co_return false;
  }
  co_return true;
}

}  // namespace korvane::guild
