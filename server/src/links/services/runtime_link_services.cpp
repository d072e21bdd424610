#include "links/services/runtime_link_services.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "cp932.hpp"
#include "links/runtime/link_account_flood.hpp"
#include "links/runtime/link_directory.hpp"
#include "links/services/link_floods.hpp"
#include "links/services/link_routed_sends.hpp"
#include "links/services/locked_link_operations.hpp"
#include "utf8.hpp"

namespace korvane::link_services {
namespace {

using privileged_link_broadcast::LinkBroadcastError;
using privileged_link_broadcast::LinkBroadcastResult;

LinkBroadcastResult broadcast_result_of(const LinkFloodResult& flooded) {
  if (flooded) return {};
  return std::unexpected(broadcast_error_of(flooded.error()));
}

LinkBroadcastResult broadcast_result_of(const LinkRelayResult& relayed) {
  if (relayed) return {};
  return std::unexpected(relayed.error() == LinkRelayFailure::Encoding ? LinkBroadcastError::EncodingUnavailable
                                                                       : LinkBroadcastError::PayloadTooLarge);
}

std::vector<LinkRecipient> recipients_of(const privileged_link_broadcast::RelayTargets& targets) {
  std::vector<LinkRecipient> recipients;
  for (const auto server : targets.servers) recipients.push_back(LinkRecipient{server, 0});
  return recipients;
}

// The command hand-overs over the same services: each is one flood or relay.
class RuntimeLinkBroadcaster final : public privileged_link_broadcast::ServerLinkBroadcaster {
 public:
  explicit RuntimeLinkBroadcaster(RuntimeLinkServices& services) : services_(services) {}

  rt::Awaitable<std::vector<std::string>> list_protected_names() override {
    co_return co_await services_.attached_user_keys();
  }
  rt::Awaitable<LinkBroadcastResult> relay_password_change(std::uint16_t message_type, std::string user,
                                                           protocol::SecretBytes payload, bool utf8,
                                                           bool from_link) override {
    const protocol::Bytes bytes = protocol::Bytes::copy_of(payload.expose().view());
    const std::uint8_t relayed = co_await services_.relay_privileged_command(message_type, std::move(user), bytes,
                                                                             utf8, from_link ? 1 : 0);
    if (relayed == 0) co_return LinkBroadcastResult{};
    co_return std::unexpected(LinkBroadcastError::EncodingUnavailable);
  }
  rt::Awaitable<LinkBroadcastResult> relay_ordered_password_change(std::uint16_t message_type, std::string user,
                                                                   protocol::SecretBytes payload, bool utf8,
                                                                   protocol::ChangeOrder order) override {
    const std::string_view bytes = payload.expose().view();
    LinkRelayResult relayed = co_await services_.relay_ordered_transcoded_message(
        message_type, std::move(user), protocol::Bytes::copy_of(bytes), utf8, bytes.size(), std::move(order));
    co_return broadcast_result_of(relayed);
  }
  rt::Awaitable<bool> relay_remote_wallop(std::uint8_t category, std::string text) override {
    LinkFloodResult flooded = co_await services_.flood_server_notice(category, std::move(text));
    co_return flooded.has_value();
  }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_command(std::uint16_t message_type, std::string actor,
                                                              std::string payload, std::uint8_t flag) override {
    LinkFloodResult flooded =
        co_await services_.flood_client_message(message_type, std::move(actor), std::move(payload), flag);
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> relay_ordered_privileged_command(std::uint16_t message_type, std::string actor,
                                                                      std::string payload, protocol::ChangeOrder order,
                                                                      std::string credit) override {
    LinkFloodResult flooded = co_await services_.flood_ordered_client_message(
        message_type, std::move(actor), std::move(payload), std::move(order), std::move(credit));
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> relay_privileged_target_change(std::string first, std::string second,
                                                                    std::uint32_t value, std::uint8_t kind) override {
    LinkFloodResult flooded =
        co_await services_.flood_port_or_speed_change(std::move(first), std::move(second), value, kind);
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> send_link_request(privileged_link_broadcast::LinkSendRequest request) override {
    LinkFloodResult flooded = co_await services_.flood_client_message(request.message_type, std::move(request.text),
                                                                      std::move(request.tail), request.mode);
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> relay_registered_account(accounts::LinkAccountRecord account) override {
    LinkFloodResult flooded = co_await services_.flood_registered_account(std::move(account));
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<std::expected<std::size_t, privileged_link_broadcast::LinkBroadcastError>> relay_registration(
      accounts::LinkAccountRecord account) override {
    LinkFloodResult flooded = co_await services_.flood_registered_account(std::move(account));
    if (!flooded) co_return std::unexpected(broadcast_result_of(flooded).error());
    co_return *flooded;
  }
  rt::Awaitable<LinkBroadcastResult> broadcast_channel_membership(privileged_link_broadcast::ChannelMembershipKind kind,
                                                                  std::string channel, std::string nick, bool flag_a,
                                                                  bool flag_b) override {
    const bool join = kind == privileged_link_broadcast::ChannelMembershipKind::Join;
    LinkFloodResult flooded =
        co_await services_.flood_channel_membership(join, std::move(nick), std::move(channel), flag_a, flag_b);
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> announce_channel_definition(
      privileged_link_broadcast::ChannelDefinitionAnnouncement channel) override {
    server_link_transport::ChannelDefinitionMessage message{.name = std::move(channel.name),
                                                           .accepted = false,
                                                           .topic = std::move(channel.topic),
                                                           .member_limit = channel.member_limit,
                                                           .level = static_cast<std::int64_t>(channel.min_level),
                                                           .modes = channel.mode,
                                                           .extension = std::nullopt};
    auto flooding = flood_channel_definition(*services_.runtime(), std::move(message));
    LinkFloodResult flooded = co_await std::move(flooding);
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> announce_flooder_muzzle(std::string channel, std::string nick) override {
    LinkFloodResult flooded = co_await services_.flood_channel_flood_muzzle(std::move(channel), std::move(nick));
    co_return broadcast_result_of(flooded);
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_message(std::uint16_t message_type, std::string first,
                                                           std::string second,
                                                           privileged_link_broadcast::RelayTargets targets) override {
    std::vector<LinkRecipient> recipients = recipients_of(targets);
    LinkRelayResult relayed = co_await services_.relay_text_message(message_type, std::move(first), std::move(second),
                                                                    std::move(recipients), targets.broadcast);
    co_return broadcast_result_of(relayed);
  }
  rt::Awaitable<LinkBroadcastResult> relay_channel_payload(std::uint16_t message_type, std::string first,
                                                           std::string payload, bool utf8,
                                                           std::size_t converted_prefix,
                                                           privileged_link_broadcast::RelayTargets targets) override {
    std::vector<LinkRecipient> recipients = recipients_of(targets);
    const protocol::Bytes bytes = protocol::Bytes::copy_of(payload);
    LinkRelayResult relayed = co_await services_.relay_transcoded_message(
        message_type, std::move(first), bytes, utf8, converted_prefix, std::move(recipients), targets.broadcast);
    co_return broadcast_result_of(relayed);
  }

  rt::Awaitable<LinkBroadcastResult> relay_ordered_channel_payload(std::uint16_t message_type, std::string first,
                                                                   std::string payload, bool utf8,
                                                                   std::size_t converted_prefix,
                                                                   protocol::ChangeOrder order) override {
    LinkRelayResult relayed = co_await services_.relay_ordered_transcoded_message(
        message_type, std::move(first), protocol::Bytes::copy_of(payload), utf8, converted_prefix, std::move(order));
    co_return broadcast_result_of(relayed);
  }

 private:
  RuntimeLinkServices& services_;
};

}  // namespace

LinkBroadcastError broadcast_error_of(LinkFloodFailure failure) {
  switch (failure) {
    case LinkFloodFailure::Encoding:
      return LinkBroadcastError::EncodingUnavailable;
    case LinkFloodFailure::TooLong:
      return LinkBroadcastError::PayloadTooLarge;
    case LinkFloodFailure::NoIdentity:
      break;
  }
  return LinkBroadcastError::RuntimeUnavailable;
}

RuntimeLinkServices::RuntimeLinkServices(std::shared_ptr<server_link::LinkRuntime> runtime)
    : runtime_(std::move(runtime)), broadcaster_(std::make_unique<RuntimeLinkBroadcaster>(*this)) {}

RuntimeLinkServices::~RuntimeLinkServices() = default;

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::flood_registered_account(accounts::LinkAccountRecord account) {
  co_return co_await server_link::flood_registered_account(*runtime_, std::move(account));
}

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::flood_server_notice(std::uint8_t category, std::string text) {
  co_return co_await link_services::flood_server_notice(*runtime_, category, std::move(text));
}

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::flood_channel_membership(bool join, std::string nickname,
                                                                             std::string channel,
                                                                             bool channel_operator, bool voice) {
  co_return co_await link_services::flood_channel_membership(*runtime_, join, std::move(nickname), std::move(channel),
                                                             channel_operator, voice);
}

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::flood_client_message(std::uint16_t type, std::string first,
                                                                         std::string second,
                                                                         std::uint8_t relay_mode) {
  co_return co_await link_services::flood_client_message(*runtime_, type, std::move(first), std::move(second),
                                                         relay_mode);
}

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::flood_ordered_client_message(std::uint16_t type,
                                                                                 std::string first,
                                                                                 std::string second,
                                                                                 protocol::ChangeOrder order,
                                                                                 std::string credit) {
  co_return co_await link_services::flood_client_message(*runtime_, type, std::move(first), std::move(second), 0,
                                                         std::move(order), std::move(credit));
}

rt::Awaitable<LinkRelayResult> RuntimeLinkServices::relay_text_message(std::uint16_t type, std::string first,
                                                                       std::string second,
                                                                       std::vector<LinkRecipient> recipients,
                                                                       bool flood) {
  auto encoded = encoding::encode_cp932_text(second);
  if (!encoded) co_return std::unexpected(LinkRelayFailure::Encoding);
  co_return co_await relay_message_to_linked_servers(*runtime_, type, std::move(first), std::move(*encoded),
                                                     std::move(recipients), flood);
}

namespace {

// The payload in CP932 up to the converted prefix (a UTF-8 sender's), the rest as it came.
std::optional<std::string> cp932_payload(const protocol::Bytes& payload, bool utf8, std::size_t converted_prefix) {
  const std::string_view bytes = payload.view();
  if (!utf8) return std::string(bytes);
  const std::size_t prefix = std::min(converted_prefix, bytes.size());
  auto head = encoding::encode_cp932_text(bytes.substr(0, prefix));
  if (!head) return std::nullopt;
  std::string converted = std::move(*head);
  converted.append(bytes.substr(prefix));
  return converted;
}

}  // namespace

rt::Awaitable<LinkRelayResult> RuntimeLinkServices::relay_transcoded_message(std::uint16_t type, std::string first,
                                                                             protocol::Bytes payload, bool utf8,
                                                                             std::size_t converted_prefix,
                                                                             std::vector<LinkRecipient> recipients,
                                                                             bool flood) {
  auto converted = cp932_payload(payload, utf8, converted_prefix);
  if (!converted) co_return std::unexpected(LinkRelayFailure::Encoding);
  co_return co_await relay_message_to_linked_servers(*runtime_, type, std::move(first), std::move(*converted),
                                                     std::move(recipients), flood);
}

rt::Awaitable<LinkRelayResult> RuntimeLinkServices::relay_ordered_transcoded_message(std::uint16_t type,
                                                                                     std::string first,
                                                                                     protocol::Bytes payload,
                                                                                     bool utf8,
                                                                                     std::size_t converted_prefix,
                                                                                     protocol::ChangeOrder order) {
  auto converted = cp932_payload(payload, utf8, converted_prefix);
  if (!converted) co_return std::unexpected(LinkRelayFailure::Encoding);
  co_return co_await relay_message_to_linked_servers(*runtime_, type, std::move(first), std::move(*converted), {},
                                                     true, std::move(order));
}

rt::Awaitable<LinkSendResult> RuntimeLinkServices::ping_linked_servers(std::vector<LinkRecipient> targets,
                                                                       std::uint32_t sent_time) {
  co_return co_await link_services::ping_linked_servers(*runtime_, std::move(targets), sent_time);
}

rt::Awaitable<LinkSendResult> RuntimeLinkServices::send_ping_all_request(std::vector<LinkRecipient> targets,
                                                                         std::uint32_t sent_time, std::string user,
                                                                         std::string channel) {
  co_return co_await link_services::send_ping_all_request(*runtime_, std::move(targets), sent_time, std::move(user),
                                                          std::move(channel));
}

rt::Awaitable<bool> RuntimeLinkServices::announce_guild_user(GuildUserRecord user) {
  co_return co_await link_services::announce_guild_user(*runtime_, std::move(user));
}

rt::Awaitable<bool> RuntimeLinkServices::withdraw_guild_user(std::string alias) {
  co_return co_await link_services::withdraw_guild_user(*runtime_, std::move(alias));
}

rt::Awaitable<bool> RuntimeLinkServices::flood_ban_text(std::string text) {
  co_return co_await link_services::flood_ban_text(*runtime_, std::move(text));
}

rt::Awaitable<LinkFloodResult> RuntimeLinkServices::relay_channel_membership(bool join, std::string nickname,
                                                                             std::string channel) {
  co_return co_await link_services::flood_channel_membership(*runtime_, join, std::move(nickname), std::move(channel),
                                                             false, false);
}

rt::Awaitable<LinkRelayResult> RuntimeLinkServices::relay_guild_text_message(std::uint16_t type, std::string first,
                                                                             std::string second,
                                                                             std::vector<LinkRecipient> destinations) {
  co_return co_await relay_text_message(type, std::move(first), std::move(second), std::move(destinations), false);
}

rt::Awaitable<rt::watch::Receiver<void>> RuntimeLinkServices::watch_cluster_changes() {
  auto directory = co_await runtime_->directory().lock();
  if (!directory->notifier) {
    // A directory made without its notifier tells nobody of its changes: closed at once.
    rt::watch::Receiver<void> closed = rt::watch::channel().second;
    co_return closed;
  }
  co_return directory->notifier->subscribe();
}

rt::Awaitable<std::size_t> RuntimeLinkServices::flood_wallop_text(std::string text, std::size_t length_bound) {
  co_return co_await link_services::flood_wallop_text(*runtime_, std::move(text), length_bound);
}

rt::Awaitable<bool> RuntimeLinkServices::route_to_user(std::string user_name,
                                                       session_registry::LegacyServerHandle server,
                                                       session_registry::LinkGeneration generation,
                                                       protocol::WireMessage message) {
  co_return co_await deliver_to_remote_user(*runtime_, std::move(user_name), generation,
                                            static_cast<std::int32_t>(server), std::move(message));
}

std::shared_ptr<privileged_link_broadcast::ServerLinkBroadcaster> link_broadcaster_handle(
    const std::shared_ptr<RuntimeLinkServices>& services) {
  if (!services) return nullptr;
  return std::shared_ptr<privileged_link_broadcast::ServerLinkBroadcaster>(services, &services->broadcaster());
}

}  // namespace korvane::link_services
