#pragma once
// The branches of the link-event dispatch that this server applies, over the command code of
// each family, and the handler start-up installs for the link runtime.

#include <cstdint>
#include <memory>
#include <string>

#include "commands/linked/linked_command_context.hpp"
#include "links/events/link_event_branches.hpp"
#include "links/runtime/link_event_handler.hpp"

namespace korvane::linked_commands {

class LinkedCommandBranches final : public link_events::LinkEventBranches {
 public:
  explicit LinkedCommandBranches(LinkedCommandContext context) : context_(std::move(context)) {}

  rt::Awaitable<link_events::LinkEventDisposition> private_message(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_peer_request(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> queue_limit_relay(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> direct_browse_relay(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> server_ping(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> ping_all_echo(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> remote_variable_request(
      const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> remote_variable_reply(const link_events::LinkEvent& event) override;
  rt::Awaitable<void> linked_ban_record(std::uint16_t type, std::string text) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_user_command(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> channel_invitation(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> channel_flood_muzzle(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> channel_member_mark(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_operator_command(
      const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_nuke(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_muzzle(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_registration(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> relayed_unregister(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> data_port_change(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> privileged_broadcast(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> registered_account(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> linked_user_update(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> offline_message_event(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> block_list_update(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> search_request(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> search_results(const link_events::LinkEvent& event) override;
  rt::Awaitable<link_events::LinkEventDisposition> browse_request(const link_events::LinkEvent& event) override;

  const LinkedCommandContext& context() const { return context_; }

 private:
  LinkedCommandContext context_;
};

// The link runtime's handler over these branches.
std::shared_ptr<server_link::LinkEventHandler> new_linked_command_handler(LinkedCommandContext context);

// Puts that handler into each link-handler cell of the server's context.
void install_linked_commands(const runtime_bootstrap::SessionRuntimeContext& server, LinkedCommandContext context);

}  // namespace korvane::linked_commands
