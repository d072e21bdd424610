#include "links/events/link_event_dispatch.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <optional>
#include <utility>

#include "wire_text.hpp"

namespace korvane::link_events {

std::string_view to_string(LinkEventDisposition disposition) {
  switch (disposition) {
    case LinkEventDisposition::Applied: return "applied";
    case LinkEventDisposition::Consumed: return "consumed";
    case LinkEventDisposition::CloseLink: return "close-link";
    case LinkEventDisposition::Rejected: return "rejected";
    case LinkEventDisposition::AppliedForOwnKind: return "applied-own-kind";
  }
  return "unknown";
}

namespace {

template <std::size_t N>
bool one_of(std::uint16_t type, const std::array<std::uint16_t, N>& types) {
  return std::ranges::find(types, type) != types.end();
}

// What a remote user's command carried here may be, whatever the route.
bool is_relayed_user_command(std::uint16_t type) {
  static constexpr std::array<std::uint16_t, 19> kTypes{402, 403, 410, 422, 423, 424, 430, 612, 614, 700,
                                                        820, 823, 824, 826, 829, 8111, 8112, 8114, 8116};
  if (type == 8117 || type == 8118) return true;
  if (type >= 10204 && type <= 10212 && type != 10206) return true;
  return one_of(type, kTypes);
}

// The commands an ordered change may carry: a remote user's channel commands, a level change
// (606), an operator's password change (753), a muzzle or unmuzzle (622, 623).
bool is_ordered_command(std::uint16_t type) {
  return is_relayed_user_command(type) || type == protocol::kLinkChannelSettingType || type == 606 || type == 753 || type == 622 || type == 623;
}

// The commands a held setting may carry: a channel's topic, a mode, its level and its limit; a
// channel entry: an operator or a voice given or taken, a ban added or removed, the bans cleared;
// and a user ban target's ban (8116) or unban (614).
bool is_held_setting_command(std::uint16_t type) {
  return type == protocol::kChannelTopicType || type == protocol::kChannelModeType ||
         type == protocol::kSetChannelLevelType || type == protocol::kSetChannelLimitType ||
         type == protocol::kChannelOpGiveType || type == protocol::kChannelOpTakeType ||
         type == protocol::kVoiceGiveType || type == protocol::kVoiceTakeType ||
         type == protocol::kChannelBanAddType || type == protocol::kChannelBanRemoveType ||
         type == protocol::kChannelBanClearType || type == protocol::kNameBanType ||
         type == protocol::kBanRemoveType;
}

// Types that reach their branch on any route; none for the others.
std::optional<LinkEventBranch> any_route_branch(std::uint16_t type) {
  if (is_relayed_user_command(type)) return LinkEventBranch::RelayedUserCommand;
  switch (type) {
    case 642: return LinkEventBranch::CloseLink;
    case 8002: return LinkEventBranch::ChannelInvitation;
    case 8009:
    case 8010: return LinkEventBranch::ChannelMemberMark;
    case 8020: return LinkEventBranch::RegisteredAccount;
    case 8021:
    case 8022:
    case 8030: return LinkEventBranch::LinkedBanRecord;
    case 8028: return LinkEventBranch::ChannelFloodMuzzle;
    case 8031:
    case 8032: return LinkEventBranch::BlockListUpdate;
    case 8033: return LinkEventBranch::RemoteVariableRequest;
    case 8034: return LinkEventBranch::RemoteVariableReply;
    case 10120: return LinkEventBranch::PingAllEcho;
    case 203:
    case 500:
    case 608:
    case 609: return LinkEventBranch::RelayedPeerRequest;
    case 619: return LinkEventBranch::QueueLimitRelay;
    case 640:
    case 641: return LinkEventBranch::DirectBrowseRelay;
    case 750: return LinkEventBranch::ServerPing;
    default: return std::nullopt;
  }
}

LinkEventBranch routed_tail(std::uint16_t type) {
  switch (type) {
    case 8018:
    case 8019: return LinkEventBranch::SearchResults;
    case 205: return LinkEventBranch::PrivateMessage;
    case 211: return LinkEventBranch::BrowseRequest;
    default: return LinkEventBranch::InvalidRoute;
  }
}

LinkEventBranch broadcast_tail(std::uint16_t type) {
  switch (type) {
    case 606:
    case 610:
    case 613:
    case 625:
    case 701:
    case 753: return LinkEventBranch::RelayedOperatorCommand;
    case 622:
    case 623: return LinkEventBranch::RelayedMuzzle;
    case 10502:
    case 10503:
    case 10504: return LinkEventBranch::OfflineMessageEvent;
    case 703: return LinkEventBranch::DataPortChange;
    case 8017: return LinkEventBranch::LinkedUserUpdate;
    case 8124: return LinkEventBranch::RelayedUnregister;
    case 10200: return LinkEventBranch::RelayedRegistration;
    case 10203:
    case 627:
    case 628:
    case 652: return LinkEventBranch::PrivilegedBroadcast;
    case 200: return LinkEventBranch::SearchRequest;
    case 205: return LinkEventBranch::BroadcastPrivateMessage;
    case 611: return LinkEventBranch::RelayedNuke;
    default: return LinkEventBranch::InvalidRoute;
  }
}

void write_line(const LinkEventLog& log, std::string_view line) {
  if (log) {
    log(line);
  } else {
    std::cerr << line;
  }
}

}  // namespace

LinkEventBranch select_link_event_branch(std::uint16_t type, LinkEventRoute route) {
  if (auto branch = any_route_branch(type)) return *branch;
  return route == LinkEventRoute::Broadcast ? broadcast_tail(type) : routed_tail(type);
}

rt::Awaitable<LinkEventDisposition> apply_link_event(std::shared_ptr<LinkEventBranches> branches, LinkEvent event,
                                                     LinkEventLog log) {
  LinkEventBranches& run = *branches;
  // A credited change carries an ordered one, made on a console operator's request.
  if (event.message.type == protocol::kLinkCreditedChangeType) {
    auto credited = protocol::decode_credited_change(event.message);
    if (!credited) co_return LinkEventDisposition::Rejected;
    event.message = std::move(credited->inner);
    event.credit = std::move(credited->credit);
  }
  // An ordered change carries a remote user's command: it runs as that command, with its order.
  if (event.message.type == protocol::kLinkOrderedChangeType) {
    auto ordered = protocol::decode_ordered_change(event.message);
    if (!ordered || !is_ordered_command(ordered->inner.type)) co_return LinkEventDisposition::Rejected;
    event.message = std::move(ordered->inner);
    event.order = std::move(ordered->order);
    if (event.message.type == protocol::kLinkChannelSettingType) {
      auto setting = protocol::decode_channel_setting(event.message);
      if (!setting || !is_held_setting_command(setting->type)) co_return LinkEventDisposition::Rejected;
      event.message = std::move(*setting);
      event.held_setting = true;
    }
  }
  const LinkEvent& e = event;
  switch (select_link_event_branch(event.message.type, event.route)) {
    case LinkEventBranch::CloseLink: co_return LinkEventDisposition::CloseLink;
    case LinkEventBranch::InvalidRoute: write_line(log, kInvalidRouteLine); co_return LinkEventDisposition::Applied;
    case LinkEventBranch::BroadcastPrivateMessage:
      write_line(log, kBroadcastPrivateMessageLine);
      co_return LinkEventDisposition::Rejected;
    case LinkEventBranch::LinkedBanRecord: {
      std::optional<std::string> text = protocol::decode_wire_text(event.message.payload.view(), is_utf8(event));
      if (!text) co_return LinkEventDisposition::Rejected;
      const std::uint16_t type = event.message.type;
      co_await run.linked_ban_record(type, std::move(*text));
      co_return LinkEventDisposition::Applied;
    }
    case LinkEventBranch::PrivateMessage: co_return co_await run.private_message(e);
    case LinkEventBranch::BrowseRequest: co_return co_await run.browse_request(e);
    case LinkEventBranch::SearchResults: co_return co_await run.search_results(e);
    case LinkEventBranch::RelayedPeerRequest: co_return co_await run.relayed_peer_request(e);
    case LinkEventBranch::QueueLimitRelay: co_return co_await run.queue_limit_relay(e);
    case LinkEventBranch::DirectBrowseRelay: co_return co_await run.direct_browse_relay(e);
    case LinkEventBranch::ServerPing: co_return co_await run.server_ping(e);
    case LinkEventBranch::PingAllEcho: co_return co_await run.ping_all_echo(e);
    case LinkEventBranch::RemoteVariableRequest: co_return co_await run.remote_variable_request(e);
    case LinkEventBranch::RemoteVariableReply: co_return co_await run.remote_variable_reply(e);
    case LinkEventBranch::RelayedUserCommand: co_return co_await run.relayed_user_command(e);
    case LinkEventBranch::ChannelInvitation: co_return co_await run.channel_invitation(e);
    case LinkEventBranch::ChannelFloodMuzzle: co_return co_await run.channel_flood_muzzle(e);
    case LinkEventBranch::ChannelMemberMark: co_return co_await run.channel_member_mark(e);
    case LinkEventBranch::RegisteredAccount: co_return co_await run.registered_account(e);
    case LinkEventBranch::BlockListUpdate: co_return co_await run.block_list_update(e);
    case LinkEventBranch::RelayedOperatorCommand: co_return co_await run.relayed_operator_command(e);
    case LinkEventBranch::RelayedMuzzle: co_return co_await run.relayed_muzzle(e);
    case LinkEventBranch::RelayedNuke: co_return co_await run.relayed_nuke(e);
    case LinkEventBranch::RelayedUnregister: co_return co_await run.relayed_unregister(e);
    case LinkEventBranch::RelayedRegistration: co_return co_await run.relayed_registration(e);
    case LinkEventBranch::PrivilegedBroadcast: co_return co_await run.privileged_broadcast(e);
    case LinkEventBranch::OfflineMessageEvent: co_return co_await run.offline_message_event(e);
    case LinkEventBranch::DataPortChange: co_return co_await run.data_port_change(e);
    case LinkEventBranch::LinkedUserUpdate: co_return co_await run.linked_user_update(e);
    case LinkEventBranch::SearchRequest: co_return co_await run.search_request(e);
  }
  co_return LinkEventDisposition::CloseLink;
}

LinkEvent to_link_event(const server_link::LinkEventContext& context, server_link::LinkFrame frame) {
  LinkEvent event;
  switch (context.source) {
    case server_link::LinkEventSource::Direct: event.route = LinkEventRoute::Direct; break;
    case server_link::LinkEventSource::Broadcast: event.route = LinkEventRoute::Broadcast; break;
    case server_link::LinkEventSource::Relayed: event.route = LinkEventRoute::Relayed; break;
  }
  event.text_flag = context.flags;
  event.link_id = context.link_id;
  event.generation = context.generation;
  event.message = std::move(frame);
  return event;
}

server_link::LinkEventResult to_link_event_result(LinkEventDisposition disposition) {
  switch (disposition) {
    case LinkEventDisposition::Applied: return server_link::LinkEventResult::Accepted;
    case LinkEventDisposition::Consumed: return server_link::LinkEventResult::AcceptedNotPassedOn;
    case LinkEventDisposition::Rejected: return server_link::LinkEventResult::NotApplied;
    case LinkEventDisposition::AppliedForOwnKind: return server_link::LinkEventResult::AcceptedForOwnKind;
    case LinkEventDisposition::CloseLink: break;
  }
  return server_link::LinkEventResult::Violation;
}

namespace {

class DispatchingLinkEventHandler final : public server_link::LinkEventHandler {
 public:
  DispatchingLinkEventHandler(std::shared_ptr<LinkEventBranches> branches, LinkEventLog log)
      : branches_(std::move(branches)), log_(std::move(log)) {}

  rt::Awaitable<server_link::LinkEventResult> handle_link_event(server_link::LinkEventContext context,
                                                                server_link::LinkFrame frame) override {
    // The task owns copies of everything it uses: the runtime may drop it at any wait.
    std::shared_ptr<LinkEventBranches> branches = branches_;
    LinkEventLog log = log_;
    LinkEvent event = to_link_event(context, std::move(frame));
    const LinkEventDisposition disposition =
        co_await apply_link_event(std::move(branches), std::move(event), std::move(log));
    co_return to_link_event_result(disposition);
  }

 private:
  std::shared_ptr<LinkEventBranches> branches_;
  LinkEventLog log_;
};

}  // namespace

std::shared_ptr<server_link::LinkEventHandler> new_link_event_handler(std::shared_ptr<LinkEventBranches> branches,
                                                                      LinkEventLog log) {
  return std::make_shared<DispatchingLinkEventHandler>(std::move(branches), std::move(log));
}

}  // namespace korvane::link_events
