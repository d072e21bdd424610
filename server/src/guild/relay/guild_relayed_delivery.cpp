// The delivery of a client message that a guild peer's user relayed to a user of this server:
// invitations, queue limits, data-port errors, pings and pongs, direct-browse requests and
// accepts, each written as the recipient's client expects it, in each session's encoding.

#include <variant>
#include <vector>

#include "commands/queue_limit/queue_limit_relay.hpp"
#include "commands/transfers/return_routes.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"
#include "guild/relay/guild_local_server.hpp"
#include "guild/relay/guild_user_relay.hpp"
#include "message_types.hpp"
#include "messages/channels/channel_membership.hpp"
#include "messages/transfers/data_port.hpp"
#include "messages/transfers/direct_browse.hpp"
#include "messages/ping_pong.hpp"
#include "name_key.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/membership/registry/channel_registry.hpp"
#include "state/channels/store/channel_name.hpp"
#include "wire_text.hpp"

namespace korvane::guild {
namespace {

using session_registry::DeliveryOutcome;
using Reason = std::optional<std::uint8_t>;

constexpr std::uint8_t kInviteSlot = 0;
constexpr std::uint8_t kDataPortErrorSlot = 2;
constexpr std::uint8_t kBrowseRequestSlot = 3;
constexpr std::uint8_t kBrowseAcceptSlot = 4;
constexpr std::uint8_t kPingSlot = 5;

// What the sessions of one recipient gave: done once any session took the message, else the
// reason of the first session that failed (1 when there was none).
class SessionTally {
 public:
  void delivered() { delivered_ = true; }
  void failed(std::uint8_t reason) {
    if (!first_failure_) first_failure_ = reason;
  }
  Reason result() const {
    if (delivered_) return std::nullopt;
    return first_failure_.value_or(kRelayNotDelivered);
  }

 private:
  bool delivered_ = false;
  std::optional<std::uint8_t> first_failure_;
};

struct RelayRun {
  const GuildService& service;
  const GuildLocalServer& local;
  const GuildRelayHandles& handles;
  const GuildRelayDelivery& delivery;

  void write(std::string_view line) const { service.write_line(line); }
  const std::optional<std::string>& display_name() const { return delivery.origin.display_name; }
};

std::string outcome_line(std::string_view prefix, DeliveryOutcome outcome) {
  return std::string(prefix) + std::string(session_registry::delivery_outcome_name(outcome));
}

// The channel an invitation names: as received with no topic when it is unknown here; its
// stored name and topic when known; none with the reason when it cannot be read or is not shared.
struct InvitedChannel {
  std::string name;
  std::string topic;
};
std::expected<InvitedChannel, std::uint8_t> invited_channel(const RelayRun& run, const std::string& channel) {
  const auto key = channel::channel_key(channel);
  if (!run.handles.channels || !key) return InvitedChannel{channel, ""};
  // Private and anonymous channels are not shown to other servers.
  struct Found {
    InvitedChannel channel;
    bool shared = true;
  };
  auto found = run.handles.channels->state->with([&](channel_membership::ChannelRegistryState& state) -> std::optional<Found> {
    const auto record = state.channels.find(*key);
    if (record == state.channels.end()) return std::nullopt;
    return Found{{record->second.name, record->second.topic}, !record->second.is_private && !record->second.anonymous};
  });
  if (!found) return std::unexpected(kRelayChannelUnreadable);
  if (!*found) return InvitedChannel{channel, ""};
  if (!(*found)->shared) return std::unexpected(kRelayChannelNotShared);
  return std::move((*found)->channel);
}

Reason deliver_invitation(const RelayRun& run, const RelayedChannelInvite& invite) {
  auto channel = invited_channel(run, invite.channel);
  if (!channel) return channel.error();
  auto resolved = user_lookup::resolve_user_with_server(run.local.lookup, invite.target);
  if (!resolved || !*resolved) return kRelayNotDelivered;
  // A user of a linked server would be invited over its link, which the guild does not reach.
  if (!std::holds_alternative<session_registry::LocalTarget>((*resolved)->terminal)) return kRelayNotDelivered;
  if (!run.display_name()) return kRelayNoDisplayName;
  const std::string& inviter = *run.display_name();
  const std::string notice = protocol_text::render_protocol_text(
      protocol_text::Key::CHANNEL_INVITE_NOTICE, run.service.locale(),
      {{"channel", channel->name}, {"inviter", inviter}});
  SessionTally tally;
  for (const auto& terminal : user_lookup::collect_user_terminals(run.local.lookup, (*resolved)->terminal)) {
    const auto* session = std::get_if<session_registry::LocalTarget>(&terminal);
    if (session == nullptr) continue;
    const bool utf8 = session->snapshot.identity.utf8_text;
    const auto notice_text = protocol::encode_client_text_owned(notice, utf8);
    const auto name = protocol::encode_client_text_owned(inviter, utf8);
    const auto channel_name = protocol::encode_client_text_owned(channel->name, utf8);
    const auto topic = protocol::encode_client_text_owned(channel->topic, utf8);
    if (!notice_text || !name || !channel_name || !topic) {
      tally.failed(kRelayUnencodable);
      continue;
    }
    const protocol::WireMessage frames[] = {
        protocol::WireMessage{protocol::kErrorMessageType, protocol::Bytes::copy_of(*notice_text)},
        protocol::encode_channel_invite(*name, *channel_name, *topic)};
    bool offline = false;
    for (const auto& frame : frames) {
      const auto outcome = user_lookup::deliver_one_frame(run.local.lookup, *session, frame);
      if (outcome == DeliveryOutcome::Offline) {
        offline = true;
        break;
      }
      if (outcome != DeliveryOutcome::Delivered) {
        run.write(outcome_line("KORVANE_GUILD_DEGRADED error_id=invite-delivery outcome=", outcome));
      }
    }
    if (offline) {
      tally.failed(kRelayNotDelivered);
    } else {
      tally.delivered();
    }
  }
  return tally.result();
}

rt::Awaitable<Reason> deliver_queue_limit(const RelayRun& run, const RelayedQueueLimit& limit) {
  p2p_transfer::ReturnRouteContext routes{run.local.registry, run.handles.routes};
  const std::string sender = run.display_name().value_or("");
  auto sessions = p2p_transfer::resolve_return_route(routes, encoding::lowercase_chars(limit.target), sender,
                                                     std::string_view(limit.filename), false);
  if (!sessions) co_return kRelayNotDelivered;
  auto context = run.handles.queue_limits;
  if (sessions->empty()) {
    // A requester of a linked server is told over its link, under the alias the links know the
    // uploader by.
    const auto& directory = run.local.lookup.directory;
    auto found = directory ? directory->find_remote_user(limit.target) : std::nullopt;
    if (!found || !*found || !run.delivery.origin.alias || !context || !context->links) co_return kRelayNotDelivered;
    const queue_limit::QueueLimitSender from{*run.delivery.origin.alias, true, true, std::nullopt};
    queue_limit::QueueLimitMessage message{(*found)->nickname, limit.filename, std::nullopt};
    if (limit.limit) message.limit = std::to_string(*limit.limit);
    auto forwarding =
        queue_limit::forward_queue_limit_to_link(context, from, std::move(message), link_forwards::link_route_of(**found));
    co_await std::move(forwarding);
    co_return std::nullopt;
  }
  if (!run.display_name()) co_return kRelayNoDisplayName;
  if (!context) {
    auto minimal = std::make_shared<queue_limit::QueueLimitRelayContext>();
    minimal->registry = run.local.registry;
    minimal->routes = run.handles.routes;
    minimal->max_payload = run.local.lookup.max_payload;
    minimal->write_line = [&service = run.service](std::string_view line) { service.write_line(line); };
    context = std::move(minimal);
  }
  // The guild's texts are UTF-8; the file's size is not known for a sender of another server.
  const queue_limit::QueueLimitSender from{*run.display_name(), true, true, std::nullopt};
  queue_limit::QueueLimitMessage message{limit.target, limit.filename, std::nullopt};
  if (limit.limit) message.limit = std::to_string(*limit.limit);
  Reason result = kRelayUnencodable;
  for (auto& session : *sessions) {
    const bool utf8 = session.identity.utf8_text;
    if (!protocol::encode_client_text_owned(from.name, utf8) ||
        !protocol::encode_client_text_owned(limit.filename, utf8)) {
      continue;
    }
    auto delivering = queue_limit::deliver_queue_limit_locally(context, from, message, limit.filename, std::move(session));
    const bool delivered = co_await std::move(delivering);
    if (delivered) {
      result = std::nullopt;
    } else if (result == kRelayUnencodable) {
      result = kRelayNotDelivered;
    }
  }
  co_return result;
}

rt::Awaitable<Reason> deliver_user_notice(const RelayRun& run, const RelayedUserNotice& notice) {
  auto resolved = user_lookup::resolve_user_with_server(run.local.lookup, notice.target);
  if (!resolved || !*resolved) co_return kRelayNotDelivered;
  const auto& target = **resolved;
  const bool here = std::holds_alternative<session_registry::LocalTarget>(target.terminal);
  if (here) {
    if (!run.display_name()) co_return kRelayNoDisplayName;
    if (run.delivery.slot == kPingSlot) {
      const std::string target_key = encoding::lowercase_chars(target.name);
      auto ignored = run.local.registry->user_ignores_name(target_key, encoding::lowercase_chars(*run.display_name()));
      if (!ignored) co_return kRelayNotDelivered;
      if (*ignored) co_return kRelayIgnored;
    }
  } else if (!run.delivery.origin.alias) {
    co_return kRelayNotDelivered;
  }
  const std::string& name = here ? *run.display_name() : *run.delivery.origin.alias;
  SessionTally tally;
  for (const auto& terminal : user_lookup::collect_user_terminals(run.local.lookup, target.terminal)) {
    const auto* session = std::get_if<session_registry::LocalTarget>(&terminal);
    const bool utf8 = session ? session->snapshot.identity.utf8_text : target.text_flag == 1;
    const auto encoded_name = protocol::encode_client_text_owned(name, utf8);
    std::optional<std::string> encoded_text;
    if (notice.text) encoded_text = protocol::encode_client_text_owned(*notice.text, utf8);
    if (!encoded_name || (notice.text && !encoded_text)) {
      tally.failed(kRelayUnencodable);
      continue;
    }
    const std::optional<std::string_view> text =
        encoded_text ? std::optional<std::string_view>(*encoded_text) : std::nullopt;
    std::optional<protocol::WireMessage> frame;
    if (run.delivery.slot == kDataPortErrorSlot) {
      frame = protocol::encode_data_port_error(*encoded_name, text);
    } else {
      frame = protocol::encode_ping_pong(kGuildRelayCodes[run.delivery.slot], *encoded_name, text);
    }
    if (!frame) {
      tally.failed(kRelayUnbuildable);
      continue;
    }
    DeliveryOutcome outcome = DeliveryOutcome::Undeliverable;
    if (session != nullptr) {
      outcome = user_lookup::deliver_one_frame(run.local.lookup, *session, std::move(*frame));
    } else {
      // Named: the delivery runs after this statement, so it must not borrow a temporary.
      const auto delivery = run.local.lookup.delivery();
      auto sending = session_registry::deliver_to_user(delivery, user_lookup::delivery_target_of(terminal),
                                                       std::move(*frame));
      outcome = co_await std::move(sending);
    }
    switch (outcome) {
      case DeliveryOutcome::Offline: tally.failed(kRelayNotDelivered); break;
      case DeliveryOutcome::Undeliverable:
      case DeliveryOutcome::EncodingFailed:
        run.write(outcome_line("KORVANE_GUILD_DEGRADED error_id=relay-delivery outcome=", outcome));
        tally.delivered();
        break;
      case DeliveryOutcome::Delivered:
      case DeliveryOutcome::Forwarded: tally.delivered(); break;
    }
  }
  co_return tally.result();
}

// An accept for a requester of a linked server, as the 641 its client takes, sent to it over
// the link that owns it: the origin named as the links know it, with the origin's own address
// and data port, which the links' record of a guild user does not hold (the linked server would
// write 0 and 0 from it).
rt::Awaitable<Reason> answer_linked_requester(const RelayRun& run, const remote_user_directory::RemoteUser& requester) {
  const auto route = link_forwards::link_route_of(requester);
  const std::optional<bool> utf8 = co_await link_forwards::link_route_text_utf8(run.handles.links, route);
  if (!utf8) {
    run.write("KORVANE_DIRECT_BROWSE_DEGRADED error_id=guild-link-forward");
    co_return kRelayNotDelivered;
  }
  const auto name = protocol::encode_client_text_owned(*run.delivery.origin.alias, *utf8);
  if (!name) co_return kRelayUnencodable;
  auto frame = protocol::encode_direct_browse_address(
      *name, protocol::DirectBrowseAddress{run.delivery.address, run.delivery.port}, true);
  const session_registry::DeliveryTarget target = session_registry::RemoteTarget{
      requester.nickname, static_cast<session_registry::LegacyServerHandle>(route.link_id), route.generation};
  const auto delivery = run.local.lookup.delivery();
  auto sending = session_registry::deliver_to_user(delivery, target, std::move(frame));
  const auto outcome = co_await std::move(sending);
  if (outcome != DeliveryOutcome::Forwarded && outcome != DeliveryOutcome::Delivered) {
    run.write(outcome_line("KORVANE_DIRECT_BROWSE_DEGRADED error_id=guild-delivery outcome=", outcome));
    co_return kRelayNotDelivered;
  }
  co_return std::nullopt;
}

// A request or accept for a user of a linked server, over its link under the alias the links
// know the origin by.
rt::Awaitable<Reason> forward_direct_browse_to_link(const RelayRun& run, const RelayedDirectBrowse& browse,
                                                    bool accept) {
  const auto& directory = run.local.lookup.directory;
  auto found = directory ? directory->find_remote_user(browse.target) : std::nullopt;
  if (!found || !*found || !run.delivery.origin.alias || !run.handles.links) co_return kRelayNotDelivered;
  if (accept) {
    auto answering = answer_linked_requester(run, **found);
    co_return co_await std::move(answering);
  }
  const auto type = static_cast<std::uint16_t>(accept ? protocol::kDirectBrowseAcceptType : protocol::kDirectBrowseRequestType);
  auto forwarding = link_forwards::forward_to_linked_user(run.handles.links, link_forwards::link_route_of(**found), type,
                                                          *run.delivery.origin.alias, (*found)->nickname, true);
  const auto result = co_await std::move(forwarding);
  if (result != link_forwards::LinkForwardResult::Sent) {
    run.write("KORVANE_DIRECT_BROWSE_DEGRADED error_id=guild-link-forward");
    co_return kRelayNotDelivered;
  }
  co_return std::nullopt;
}

rt::Awaitable<Reason> deliver_direct_browse(const RelayRun& run, const RelayedDirectBrowse& browse) {
  const std::uint8_t slot = run.delivery.slot;
  if (slot != kBrowseRequestSlot && slot != kBrowseAcceptSlot) co_return kRelayUnbuildable;
  const bool accept = slot == kBrowseAcceptSlot;
  const std::string target_key = encoding::lowercase_chars(browse.target);
  std::expected<std::vector<session_registry::SessionSnapshot>, session_registry::SessionRegistryError> sessions;
  if (accept && run.display_name()) {
    sessions = p2p_transfer::resolve_return_route({run.local.registry, run.handles.routes}, target_key,
                                                  *run.display_name(), std::nullopt, false);
  } else {
    sessions = run.local.registry->lookup_user_sessions(target_key);
  }
  if (!sessions) co_return kRelayNotDelivered;
  if (sessions->empty()) {
    auto forwarding = forward_direct_browse_to_link(run, browse, accept);
    co_return co_await std::move(forwarding);
  }
  if (!run.display_name()) co_return kRelayNoDisplayName;
  const std::string& name = *run.display_name();
  auto ignored = run.local.registry->user_ignores_name(target_key, encoding::lowercase_chars(name));
  if (!ignored) co_return kRelayNotDelivered;
  if (*ignored) co_return kRelayIgnored;
  const std::uint32_t address = run.delivery.address;
  const std::uint16_t port = run.delivery.port;
  SessionTally tally;
  for (auto& snapshot : *sessions) {
    const std::uint32_t session_address = session_registry::session_address_number(snapshot.identity);
    const std::uint16_t session_port = snapshot.identity.data_port;
    if (session_address != 0 && address != 0 && session_port == 0 && port == 0) {
      tally.failed(kRelayFirewalled);
      continue;
    }
    const auto encoded = protocol::encode_client_text_owned(name, snapshot.identity.utf8_text);
    if (!encoded) {
      tally.failed(kRelayUnencodable);
      continue;
    }
    std::optional<protocol::DirectBrowseAddress> endpoint = protocol::DirectBrowseAddress{address, port};
    if (!accept && session_port != 0) endpoint.reset();
    auto frame = protocol::encode_direct_browse_address(*encoded, endpoint, accept);
    std::string key = snapshot.identity.name_key;
    const session_registry::SessionHandle handle = snapshot.share_key;
    const session_registry::LocalTarget target{std::move(snapshot), std::move(key), handle};
    const auto outcome = user_lookup::deliver_one_frame(run.local.lookup, target, std::move(frame));
    if (outcome == DeliveryOutcome::Offline) {
      tally.failed(kRelayNotDelivered);
      continue;
    }
    if (outcome != DeliveryOutcome::Delivered) {
      run.write(outcome_line("KORVANE_DIRECT_BROWSE_DEGRADED error_id=guild-delivery outcome=", outcome));
    }
    tally.delivered();
  }
  co_return tally.result();
}

}  // namespace

rt::Awaitable<std::optional<std::uint8_t>> GuildUserRelay::deliver_relayed_message(const GuildService& service,
                                                                                   GuildRelayDelivery delivery) const {
  const auto local = guild_local_server(service);
  if (!local || !local->registry) co_return kRelayNotDelivered;
  const RelayRun run{service, *local, handles_, delivery};
  if (const auto* invite = std::get_if<RelayedChannelInvite>(&delivery.body)) {
    if (delivery.slot != kInviteSlot) co_return kRelayUnbuildable;
    co_return deliver_invitation(run, *invite);
  }
  if (const auto* limit = std::get_if<RelayedQueueLimit>(&delivery.body)) {
    auto delivering = deliver_queue_limit(run, *limit);
    co_return co_await std::move(delivering);
  }
  if (const auto* notice = std::get_if<RelayedUserNotice>(&delivery.body)) {
    if (delivery.slot == kGuildOfflineMessageSlot) {
      // Kept in the mailbox, whether the user is online now or not: its writer was told that it
      // is stored, and reads nothing back from here.
      const std::optional<std::string>& name = delivery.origin.alias ? delivery.origin.alias : delivery.origin.display_name;
      if (name && notice->text) co_await store_relayed_offline_message(*name, notice->target, *notice->text);
      co_return std::nullopt;
    }
    if (delivery.slot != kDataPortErrorSlot && delivery.slot != kPingSlot && delivery.slot != kPingSlot + 1) {
      co_return kRelayUnbuildable;
    }
    auto delivering = deliver_user_notice(run, *notice);
    co_return co_await std::move(delivering);
  }
  auto browsing = deliver_direct_browse(run, std::get<RelayedDirectBrowse>(delivery.body));
  co_return co_await std::move(browsing);
}

}  // namespace korvane::guild
