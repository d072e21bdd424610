#pragma once
// The link runtime as the services of the rest of the server: one object over the runtime that
// implements every interface the server context, the user delivery, the guild and the command
// hand-overs reach the links through. Start-up makes it once, keeps the only strong handle and
// installs weak handles to it (and to its hand-over side) in the slots; once it is dropped,
// every slot answers unavailable.

#include <memory>

#include "links/privileged_broadcast/link_handover.hpp"
#include "links/runtime/link_runtime.hpp"
#include "links/services/link_runtime_service.hpp"
#include "state/session_registry/delivery/delivery.hpp"

namespace korvane::link_services {

class RuntimeLinkServices final : public LinkRuntimeService,
                                  public LinkRegistryListing,
                                  public GuildLinkBridge,
                                  public LinkWallopRelay,
                                  public session_registry::LinkRouteService {
 public:
  explicit RuntimeLinkServices(std::shared_ptr<server_link::LinkRuntime> runtime);
  ~RuntimeLinkServices() override;

  const std::shared_ptr<server_link::LinkRuntime>& runtime() const { return runtime_; }
  // The hand-over side of the command layer, alive as long as this object.
  privileged_link_broadcast::ServerLinkBroadcaster& broadcaster() { return *broadcaster_; }

  // --- LinkRuntimeService ---
  rt::Awaitable<ConnectAnswer> connect_linked_server(std::string target) override;
  rt::Awaitable<RemoveOutcome> remove_linked_server(std::string host) override;
  rt::Awaitable<DisconnectAnswer> disconnect_linked_server(std::string name, std::string actor,
                                                           std::uint8_t kill) override;
  rt::Awaitable<std::vector<LinkRegistryPair>> list_registry_pairs() override;
  rt::Awaitable<std::vector<std::string>> attached_user_keys() override;
  rt::Awaitable<std::vector<LinkedServerRow>> linked_server_rows() override;
  rt::Awaitable<std::vector<AttachedUserRecord>> attached_user_records() override;
  rt::Awaitable<std::vector<RegistrySessionRow>> registry_with_sessions() override;
  rt::Awaitable<LinkFloodResult> flood_registered_account(accounts::LinkAccountRecord account) override;
  rt::Awaitable<LinkFloodResult> flood_server_notice(std::uint8_t category, std::string text) override;
  rt::Awaitable<LinkFloodResult> flood_channel_membership(bool join, std::string nickname, std::string channel,
                                                          bool channel_operator, bool voice) override;
  rt::Awaitable<LinkFloodResult> flood_client_message(std::uint16_t type, std::string first, std::string second,
                                                      std::uint8_t relay_mode) override;
  rt::Awaitable<LinkRelayResult> relay_text_message(std::uint16_t type, std::string first, std::string second,
                                                    std::vector<LinkRecipient> recipients, bool flood) override;
  rt::Awaitable<LinkRelayResult> relay_transcoded_message(std::uint16_t type, std::string first,
                                                          protocol::Bytes payload, bool utf8,
                                                          std::size_t converted_prefix,
                                                          std::vector<LinkRecipient> recipients,
                                                          bool flood) override;
  // As flood_client_message, with the change's order (and the console operator it was made for).
  rt::Awaitable<LinkFloodResult> flood_ordered_client_message(std::uint16_t type, std::string first,
                                                              std::string second, protocol::ChangeOrder order,
                                                              std::string credit = {});
  // As relay_transcoded_message flooded to every linked server, with the change's order.
  rt::Awaitable<LinkRelayResult> relay_ordered_transcoded_message(std::uint16_t type, std::string first,
                                                                  protocol::Bytes payload, bool utf8,
                                                                  std::size_t converted_prefix,
                                                                  protocol::ChangeOrder order);
  rt::Awaitable<std::vector<LinkRoutePair>> list_link_routes() override;
  rt::Awaitable<LinkSendResult> ping_linked_servers(std::vector<LinkRecipient> targets,
                                                    std::uint32_t sent_time) override;
  rt::Awaitable<LinkSendResult> send_ping_all_request(std::vector<LinkRecipient> targets, std::uint32_t sent_time,
                                                      std::string user, std::string channel) override;

  // --- LinkRegistryListing ---
  rt::Awaitable<std::vector<FilteredRegistryRow>> list_filtered_registry_rows() override;

  // --- GuildLinkBridge (its linked_server_rows is the one above) ---
  rt::Awaitable<bool> announce_guild_user(GuildUserRecord user) override;
  rt::Awaitable<bool> withdraw_guild_user(std::string alias) override;
  rt::Awaitable<bool> flood_ban_text(std::string text) override;
  rt::Awaitable<LinkFloodResult> relay_channel_membership(bool join, std::string nickname,
                                                          std::string channel) override;
  rt::Awaitable<LinkRelayResult> relay_guild_text_message(std::uint16_t type, std::string first, std::string second,
                                                          std::vector<LinkRecipient> destinations) override;
  rt::Awaitable<rt::watch::Receiver<void>> watch_cluster_changes() override;

  // --- LinkWallopRelay ---
  rt::Awaitable<std::size_t> flood_wallop_text(std::string text, std::size_t length_bound) override;

  // --- session_registry::LinkRouteService ---
  rt::Awaitable<bool> route_to_user(std::string user_name, session_registry::LegacyServerHandle server,
                                    session_registry::LinkGeneration generation,
                                    protocol::WireMessage message) override;

 private:
  std::shared_ptr<server_link::LinkRuntime> runtime_;
  std::unique_ptr<privileged_link_broadcast::ServerLinkBroadcaster> broadcaster_;
};

// The hand-over side as a handle that shares the services' lifetime (its weak form expires with
// them).
std::shared_ptr<privileged_link_broadcast::ServerLinkBroadcaster> link_broadcaster_handle(
    const std::shared_ptr<RuntimeLinkServices>& services);

// What a flood failure is to the command hand-overs.
privileged_link_broadcast::LinkBroadcastError broadcast_error_of(LinkFloodFailure failure);

}  // namespace korvane::link_services
