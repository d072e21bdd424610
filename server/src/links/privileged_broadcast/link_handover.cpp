#include "links/privileged_broadcast/link_handover.hpp"

#include <array>
#include <iostream>

#include <fmt/format.h>

#include "message_types.hpp"
#include "rt/tasks/task.hpp"
#include "wire_text.hpp"

namespace korvane::privileged_link_broadcast {
namespace {

void write_handover_line(const HandoverDiagnostics& diagnostics, std::string_view line) {
  if (diagnostics) {
    diagnostics(line);
  } else {
    std::cerr << line << '\n';
  }
}

constexpr std::uint8_t kNotificationMode = 2;

rt::Awaitable<LinkBroadcastResult> send_to_links(const LinkHandoverContext& context, LinkSendRequest request) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return LinkBroadcastResult{};
  co_return co_await broadcaster->send_link_request(std::move(request));
}

rt::Awaitable<void> run_target_handover(std::shared_ptr<ServerLinkBroadcaster> broadcaster,
                                        HandoverDiagnostics diagnostics, std::string first, std::string second,
                                        std::uint32_t value, std::uint8_t kind) {
  auto relayed =
      co_await broadcaster->relay_privileged_target_change(std::move(first), std::move(second), value, kind);
  if (!relayed) {
    write_handover_line(diagnostics, fmt::format("OPENNAP_PRIVILEGED_TARGET_LINK_BROADCAST_DEGRADED error={}",
                                                 link_broadcast_error_name(relayed.error())));
  }
}

}  // namespace

std::string_view link_broadcast_error_name(LinkBroadcastError error) {
  static constexpr std::array<std::string_view, 3> kNames{"EncodingUnavailable", "PayloadTooLarge",
                                                          "RuntimeUnavailable"};
  return kNames[static_cast<std::size_t>(error)];
}

std::shared_ptr<ServerLinkBroadcaster> upgrade_link_broadcaster(LinkBroadcasterSlot* slot) {
  if (slot == nullptr) return nullptr;
  auto held = slot->with([](std::weak_ptr<ServerLinkBroadcaster>& weak) { return weak.lock(); });
  if (!held) return nullptr;
  return std::move(*held);
}

rt::Awaitable<void> broadcast_password_change_to_links(LinkHandoverContext context, std::string user_name,
                                                       protocol::SecretBytes payload, bool utf8) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->relay_password_change(701, std::move(user_name), std::move(payload), utf8,
                                                             false);
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("KORVANE_PASSWORD_CHANGE_LINK_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
  }
}

rt::Awaitable<void> broadcast_privileged_link_command(LinkHandoverContext context, std::uint16_t message_type,
                                                      std::string actor, std::string payload, std::uint8_t flag) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed =
      co_await broadcaster->relay_privileged_command(message_type, std::move(actor), std::move(payload), flag);
  if (!relayed) {
    write_handover_line(context.diagnostics,
                        fmt::format("OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error={} message_type={}",
                                    link_broadcast_error_name(relayed.error()), message_type));
  }
}

rt::Awaitable<LinkBroadcastResult> ServerLinkBroadcaster::relay_ordered_privileged_command(std::uint16_t message_type,
                                                                                          std::string actor,
                                                                                          std::string payload,
                                                                                          protocol::ChangeOrder order,
                                                                                          std::string credit) {
  (void)order;
  (void)credit;
  co_return co_await relay_privileged_command(message_type, std::move(actor), std::move(payload), 0);
}

rt::Awaitable<void> broadcast_ordered_privileged_link_command(LinkHandoverContext context, std::uint16_t message_type,
                                                              std::string actor, std::string payload,
                                                              protocol::ChangeOrder order, std::string credit) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->relay_ordered_privileged_command(
      message_type, std::move(actor), std::move(payload), std::move(order), std::move(credit));
  if (!relayed) {
    write_handover_line(context.diagnostics,
                        fmt::format("OPENNAP_PRIVILEGED_LINK_BROADCAST_DEGRADED error={} message_type={}",
                                    link_broadcast_error_name(relayed.error()), message_type));
  }
}

rt::Awaitable<void> broadcast_remote_wallop(LinkHandoverContext context, std::uint8_t category, std::string text) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  const bool relayed = co_await broadcaster->relay_remote_wallop(category, std::move(text));
  if (!relayed) {
    write_handover_line(context.diagnostics,
                        fmt::format("KORVANE_REMOTE_WALLOP_DEGRADED category={}", static_cast<unsigned>(category)));
  }
}

rt::Awaitable<std::optional<LinkBroadcastResult>> relay_registered_account_to_links(
    LinkHandoverContext context, accounts::LinkAccountRecord account) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return std::nullopt;
  auto relayed = co_await broadcaster->relay_registered_account(std::move(account));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
  }
  co_return relayed;
}

rt::Awaitable<std::expected<std::size_t, LinkBroadcastError>> ServerLinkBroadcaster::relay_registration(
    accounts::LinkAccountRecord account) {
  auto relayed = co_await relay_registered_account(std::move(account));
  if (!relayed) co_return std::unexpected(relayed.error());
  co_return std::size_t{0};
}

rt::Awaitable<LinkBroadcastResult> ServerLinkBroadcaster::relay_ordered_password_change(std::uint16_t message_type,
                                                                                        std::string user,
                                                                                        protocol::SecretBytes payload,
                                                                                        bool utf8,
                                                                                        protocol::ChangeOrder order) {
  (void)order;
  co_return co_await relay_password_change(message_type, std::move(user), std::move(payload), utf8, false);
}

rt::Awaitable<std::size_t> relay_registration_to_links(LinkHandoverContext context,
                                                       accounts::LinkAccountRecord account) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return 0;
  auto relayed = co_await broadcaster->relay_registration(std::move(account));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("KORVANE_SERVER_LINK_REGISTERED_SYNC_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
    co_return 0;
  }
  co_return *relayed;
}

namespace {

// The one line of a channel relay the link layer refused; nothing for one it took.
void report_channel_relay(const LinkHandoverContext& context, std::uint16_t message_type,
                          const LinkBroadcastResult& relayed) {
  if (relayed) return;
  write_handover_line(context.diagnostics, fmt::format("OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error={} message_type={}",
                                                       link_broadcast_error_name(relayed.error()), message_type));
}

}  // namespace

rt::Awaitable<void> relay_channel_message_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string second, RelayTargets targets) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed =
      co_await broadcaster->relay_channel_message(message_type, std::move(first), std::move(second), std::move(targets));
  report_channel_relay(context, message_type, relayed);
}

rt::Awaitable<void> relay_channel_payload_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string payload, bool utf8,
                                                   std::size_t converted_prefix, RelayTargets targets) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->relay_channel_payload(message_type, std::move(first), std::move(payload), utf8,
                                                             converted_prefix, std::move(targets));
  report_channel_relay(context, message_type, relayed);
}

rt::Awaitable<LinkBroadcastResult> ServerLinkBroadcaster::relay_ordered_channel_payload(
    std::uint16_t message_type, std::string first, std::string payload, bool utf8, std::size_t converted_prefix,
    protocol::ChangeOrder order) {
  (void)order;
  co_return co_await relay_channel_payload(message_type, std::move(first), std::move(payload), utf8, converted_prefix,
                                           RelayTargets{.servers = {}, .broadcast = true});
}

rt::Awaitable<void> relay_ordered_channel_payload_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                           std::string first, std::string payload, bool utf8,
                                                           std::size_t converted_prefix, protocol::ChangeOrder order) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->relay_ordered_channel_payload(message_type, std::move(first), std::move(payload),
                                                                     utf8, converted_prefix, std::move(order));
  report_channel_relay(context, message_type, relayed);
}

rt::Awaitable<void> broadcast_channel_membership_event(LinkHandoverContext context, std::string channel,
                                                       std::string nick, ChannelMembershipKind kind, bool flag_a,
                                                       bool flag_b) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed =
      co_await broadcaster->broadcast_channel_membership(kind, std::move(channel), std::move(nick), flag_a, flag_b);
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
  }
}

rt::Awaitable<LinkBroadcastResult> ServerLinkBroadcaster::announce_channel_definition(
    ChannelDefinitionAnnouncement channel) {
  (void)channel;
  co_return LinkBroadcastResult{};
}

rt::Awaitable<void> announce_channel_definition_to_links(LinkHandoverContext context,
                                                         ChannelDefinitionAnnouncement channel) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->announce_channel_definition(std::move(channel));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("OPENNAP_CHANNEL_LINK_BROADCAST_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
  }
}

rt::Awaitable<void> announce_flooder_muzzle_to_links(LinkHandoverContext context, std::string channel,
                                                     std::string nick) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->announce_flooder_muzzle(std::move(channel), std::move(nick));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("OPENNAP_FLOODER_LINK_BROADCAST_DEGRADED error={}",
                                                         link_broadcast_error_name(relayed.error())));
  }
}

void spawn_privileged_target_link_broadcast(const LinkHandoverContext& context, rt::IoContextRef where,
                                            std::string first, std::string second, std::uint32_t value,
                                            std::uint8_t kind) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) return;
  auto task = run_target_handover(std::move(broadcaster), context.diagnostics, std::move(first), std::move(second),
                                  value, kind);
  rt::spawn(where, std::move(task));  // detached: the command does not wait for the links
}

LinkSendRequest channel_mode_request(std::string_view first, std::string_view second) {
  // 8028 is the linked channel clear's number; a mode change travels under it as well.
  return LinkSendRequest{.text = std::string(first) + " " + std::string(second),
                         .tail = {},
                         .message_type = protocol::kLinkChannelClearType,
                         .mode = kNotificationMode};
}

std::expected<LinkSendRequest, LinkBroadcastError> client_text_request(std::uint16_t message_type, std::string text,
                                                                       std::string_view payload, bool utf8,
                                                                       std::uint8_t mode) {
  auto decoded = protocol::decode_wire_text(payload, utf8);
  if (!decoded) return std::unexpected(LinkBroadcastError::EncodingUnavailable);
  return LinkSendRequest{.text = std::move(text), .tail = std::move(*decoded), .message_type = message_type, .mode = mode};
}

LinkSendRequest remote_ban_request(std::string text) {
  return LinkSendRequest{
      .text = std::move(text), .tail = {}, .message_type = protocol::kLinkRemoteBanType, .mode = kNotificationMode};
}

LinkSendRequest user_setting_request(std::string nickname, std::string value, bool speed, std::uint8_t mode) {
  return LinkSendRequest{.text = std::move(nickname),
                         .tail = std::move(value),
                         .message_type = speed ? protocol::kSetUserSpeedType : protocol::kSetUserPortType,
                         .mode = mode};
}

rt::Awaitable<LinkBroadcastResult> notify_links_channel_mode(LinkHandoverContext context, std::string first,
                                                             std::string second) {
  co_return co_await send_to_links(context, channel_mode_request(first, second));
}

rt::Awaitable<LinkBroadcastResult> notify_links_client_text(LinkHandoverContext context, std::uint16_t message_type,
                                                            std::string text, std::string payload, bool utf8,
                                                            std::uint8_t mode) {
  auto request = client_text_request(message_type, std::move(text), payload, utf8, mode);
  if (!request) co_return std::unexpected(request.error());
  co_return co_await send_to_links(context, std::move(*request));
}

rt::Awaitable<LinkBroadcastResult> notify_links_remote_ban(LinkHandoverContext context, std::string text) {
  co_return co_await send_to_links(context, remote_ban_request(std::move(text)));
}

rt::Awaitable<LinkBroadcastResult> notify_links_user_setting(LinkHandoverContext context, std::string nickname,
                                                             std::string value, bool speed, std::uint8_t mode) {
  co_return co_await send_to_links(context, user_setting_request(std::move(nickname), std::move(value), speed, mode));
}

}  // namespace korvane::privileged_link_broadcast
