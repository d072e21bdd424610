// The chat flood check of a member's channel line and the linked servers of a channel.

#include "commands/execution/channels/channel_traffic_steps.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "commands/operator_notices/notice_delivery.hpp"
#include "commands/operator_notices/operator_notice.hpp"
#include "commands/replies/execution_replies.hpp"
#include "links/extension/change_order.hpp"
#include "protocol/text/catalog.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "state/channels/membership/registry/registry_queries.hpp"
#include "state/channels/traffic/notice_fanout.hpp"
#include "state/remote_users/remote_user_directory.hpp"
#include "state/session_registry/session_registry.hpp"
#include "wire_text.hpp"

namespace korvane::command_execution {
namespace {

// The live limits; the start values when the cell cannot be read.
session_registry::FloodPolicy current_flood_policy(const ExecutionFrame& frame) {
  open_nap_settings::ChatFloodLimits limits;
  if (const auto& cell = frame.runtime().cells.chat_flood) {
    if (auto held = cell->with([](const open_nap_settings::ChatFloodLimits& live) { return live; })) limits = *held;
  }
  return session_registry::FloodPolicy{.window_secs = limits.window_seconds,
                                       .repeat_limit = limits.same_message_count,
                                       .message_limit = limits.total_message_count,
                                       .block_minutes = limits.mute_minutes,
                                       .enabled = limits.enabled};
}

}  // namespace

rt::Awaitable<std::optional<FramesAnswer>> check_channel_chat_flood(ExecutionFrame frame, ChatLine line) {
  const auto& runtime = frame.runtime();
  if (!runtime.session_registry) co_return std::nullopt;
  const auto verdict = runtime.session_registry->check_flood(line.sender, line.channel_key, line.text,
                                                             current_flood_policy(frame),
                                                             std::chrono::steady_clock::now());
  if (!verdict) co_return FramesAnswer(std::nullopt);
  switch (*verdict) {
    case session_registry::FloodVerdict::Pass: co_return std::nullopt;
    case session_registry::FloodVerdict::Blocked: {
      FrameList frames;
      const protocol::NoticeRecipient recipient{static_cast<std::size_t>(runtime.frame_limit), line.utf8};
      if (auto reply = command_replies::wanted_error_reply(!line.hides_error, protocol_text::Key::CHANNEL_CANNOT_TALK,
                                                           runtime.protocol_locale, recipient)) {
        frames.push_back(std::move(*reply));
      }
      co_return FramesAnswer(std::move(frames));
    }
    case session_registry::FloodVerdict::Flood: break;
  }
  if (!runtime.channels) co_return FramesAnswer(FrameList{});
  const std::string& nick = line.nick;
  const std::string& channel = line.channel;
  if (!channel_membership::announce_flood_muzzle(runtime.channels->registry, channel, nick, true,
                                                 frame.execution().write_line)) {
    co_return FramesAnswer(std::nullopt);
  }
  const std::string alias = runtime_bootstrap::server_alias(frame.runtime());
  const std::string wallop = protocol_text::render_protocol_text(
      protocol_text::Key::CHAT_FLOOD_WALLOP, runtime.protocol_locale,
      {{"channel", channel}, {"server_alias", alias}, {"username", nick}});
  operator_notices::OperatorNotice notice{.kind = operator_notices::NoticeKind::flood,
                                          .actor_is_user = false,
                                          .actor = alias,
                                          .target = nick,
                                          .fields = {}};
  operator_notices::add_notice_field(notice, operator_notices::NoticeField::channel, channel);
  operator_notices::send_chat_flood_notice(frame.execution().handlers.notices, wallop, std::move(notice));
  auto announcing = privileged_link_broadcast::announce_flooder_muzzle_to_links(frame.execution().handlers.links,
                                                                                channel, nick);
  co_await std::move(announcing);
  co_return FramesAnswer(FrameList{});
}

rt::Awaitable<void> relay_channel_command_payload(ExecutionFrame frame, std::uint16_t message_type, std::string actor,
                                                  protocol::Bytes payload, bool utf8) {
  std::string text(payload.view());
  const std::size_t converted = text.size();
  auto relaying = privileged_link_broadcast::relay_channel_payload_to_links(
      frame.execution().handlers.links, message_type, std::move(actor), std::move(text), utf8, converted,
      all_linked_servers());
  co_await std::move(relaying);
}

rt::Awaitable<void> relay_ordered_channel_command_payload(ExecutionFrame frame, std::uint16_t message_type,
                                                          std::string actor, protocol::Bytes payload, bool utf8,
                                                          std::optional<protocol::ChangeOrder> order) {
  if (!order) {
    co_await relay_channel_command_payload(std::move(frame), message_type, std::move(actor), std::move(payload), utf8);
    co_return;
  }
  std::string text(payload.view());
  const std::size_t converted = text.size();
  auto relaying = privileged_link_broadcast::relay_ordered_channel_payload_to_links(
      frame.execution().handlers.links, message_type, std::move(actor), std::move(text), utf8, converted,
      std::move(*order));
  co_await std::move(relaying);
}

channel_list::ChannelChangeOrdering local_change_ordering(const ExecutionFrame& frame,
                                                          std::shared_ptr<std::optional<protocol::ChangeOrder>> taken) {
  channel_list::ChannelChangeOrdering ordering;
  ordering.decide = [now = link_extension::change_clock_millis(),
                     own = frame.execution().handlers.notices.server_name.name(),
                     taken = std::move(taken)](const std::optional<protocol::ChangeOrder>& held) {
    *taken = link_extension::next_local_order(now, own, held);
    return *taken;
  };
  return ordering;
}

channel_list::ChannelModeOrdering local_mode_ordering(const ExecutionFrame& frame,
                                                      std::vector<link_extension::ModeLetterChange> words,
                                                      std::shared_ptr<std::optional<protocol::ChangeOrder>> taken) {
  channel_list::ChannelModeOrdering ordering;
  ordering.decide = [now = link_extension::change_clock_millis(), own = frame.execution().handlers.notices.server_name.name(),
                     words = std::move(words), taken = std::move(taken)](
                        std::uint64_t bits, const channel_membership::ChannelModeOrders& held) {
    auto ordered = link_extension::apply_local_mode_words(bits, held, words, now, own);
    *taken = std::move(ordered.taken);
    return std::pair{ordered.bits, std::move(ordered.orders)};
  };
  return ordering;
}

channel_membership::ChannelEntryOrdering local_entry_ordering(const ExecutionFrame& frame) {
  channel_membership::ChannelEntryOrdering ordering;
  ordering.next = [now = link_extension::change_clock_millis(), own = frame.execution().handlers.notices.server_name.name()](
                      const std::optional<protocol::ChangeOrder>& held) {
    return link_extension::next_local_order(now, own, held);
  };
  return ordering;
}

channel_membership::MemberChannelText member_text_request(const ExecutionFrame& frame, const SessionCommand& command,
                                                          std::string_view channel, std::string_view text,
                                                          bool refused) {
  const auto& runtime = frame.runtime();
  const auto held = runtime.channels->policy.held();
  channel_membership::MemberChannelText request;
  request.sender = *command.handle;
  request.channel = channel;
  request.text = text;
  request.payload = command.payload.view();
  request.utf8 = command.utf8;
  request.byte_limit = held ? held->max_channel_public_bytes : 0;
  request.refused = refused;
  request.prevent_shouting = runtime.settings && runtime.settings->prevent_shouting;
  request.write_line = frame.execution().write_line;
  return request;
}

ChatLine chat_line_of(const SessionCommand& command, const session_registry::CommittedIdentity& sender,
                      const channel_membership::CheckedChannelText& checked, std::string_view channel,
                      std::string text) {
  return ChatLine{.sender = *command.handle,
                  .nick = sender.display_name,
                  .utf8 = command.utf8,
                  .hides_error = sender.hides_error,
                  .channel_key = checked.key,
                  .channel = protocol::decode_wire_text(channel, command.utf8).value_or(checked.name),
                  .text = std::move(text)};
}

rt::Awaitable<void> relay_channel_text(ExecutionFrame frame, std::uint16_t message_type, std::string sender,
                                       std::string channel, std::string payload) {
  if (const auto& guild = frame.runtime().guild_channel_text) {
    guild(sender, payload, message_type == protocol::kChannelEmoteType);
  }
  const auto& links = frame.execution().handlers.links;
  if (!privileged_link_broadcast::upgrade_link_broadcaster(links.slot.get())) co_return;
  privileged_link_broadcast::RelayTargets targets{linked_servers_of_channel(frame, channel), false};
  auto relaying = privileged_link_broadcast::relay_channel_message_to_links(links, message_type, std::move(sender),
                                                                           std::move(payload), std::move(targets));
  co_await std::move(relaying);
}

rt::Awaitable<void> decide_then_answer(ExecutionFrame frame, SessionCommand command, FramesSlot slot,
                                       AnswerFirstDecision decide) {
  auto deciding = decide(frame, command);
  AnswerFirst done = co_await std::move(deciding);
  if (!done.answer) {
    std::move(slot).abort();
    co_return;
  }
  (void)std::move(slot).send(std::move(*done.answer));
  channel_notifications::flush_membership_notices(done.notices);
  if (!done.relay) co_return;
  auto relaying = relay_ordered_channel_command_payload(frame, done.relay->message_type, std::move(done.relay->actor),
                                                        std::move(done.relay->payload), done.relay->utf8,
                                                        std::move(done.relay->order));
  co_await std::move(relaying);
}

std::vector<privileged_link_broadcast::LinkedServerId> linked_servers_of_channel(const ExecutionFrame& frame,
                                                                                 std::string_view channel) {
  std::vector<privileged_link_broadcast::LinkedServerId> servers;
  const auto& directory = frame.runtime().remote_users;
  if (!directory) return servers;
  auto members = directory->collect_remote_channel_members(channel);
  if (!members) {
    write_execution_line(frame, "OPENNAP_CHANNEL_TEXT_LINK_DEGRADED remote-snapshot");
    return servers;
  }
  // A server that holds many members is still relayed to once.
  for (const auto& member : *members) {
    if (std::ranges::find(servers, member.server_id) == servers.end()) servers.push_back(member.server_id);
  }
  return servers;
}

}  // namespace korvane::command_execution
