#include "links/privileged_broadcast/link_handover.hpp"

#include <array>
#include <iostream>

#include <fmt/format.h>

#include "rt/task.hpp"

namespace korvane::privileged_link_broadcast {
namespace {

void write_handover_line(const HandoverDiagnostics& diagnostics, std::string_view line) {
  if (diagnostics) {
    diagnostics(line);
  } else {
    std::cerr << line << '\n';
  }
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

rt::Awaitable<void> broadcast_remote_wallop(LinkHandoverContext context, std::uint8_t category, std::string text) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  const bool relayed = co_await broadcaster->relay_remote_wallop(category, std::move(text));
  if (!relayed) {
    write_handover_line(context.diagnostics,
                        fmt::format("KORVANE_REMOTE_WALLOP_DEGRADED category={}", static_cast<unsigned>(category)));
  }
}

rt::Awaitable<void> relay_channel_message_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string second, RelayTargets targets) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed =
      co_await broadcaster->relay_channel_message(message_type, std::move(first), std::move(second), std::move(targets));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error={} message_type={}",
                                                         link_broadcast_error_name(relayed.error()), message_type));
  }
}

rt::Awaitable<void> relay_channel_payload_to_links(LinkHandoverContext context, std::uint16_t message_type,
                                                   std::string first, std::string payload, bool utf8,
                                                   std::size_t converted_prefix, RelayTargets targets) {
  auto broadcaster = upgrade_link_broadcaster(context.slot.get());
  if (!broadcaster) co_return;
  auto relayed = co_await broadcaster->relay_channel_payload(message_type, std::move(first), std::move(payload), utf8,
                                                             converted_prefix, std::move(targets));
  if (!relayed) {
    write_handover_line(context.diagnostics, fmt::format("OPENNAP_CHANNEL_TEXT_LINK_DEGRADED error={} message_type={}",
                                                         link_broadcast_error_name(relayed.error()), message_type));
  }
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

}  // namespace korvane::privileged_link_broadcast
