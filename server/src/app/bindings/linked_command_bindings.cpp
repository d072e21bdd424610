#include "app/bindings/linked_command_bindings.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/runtime/link_runtime_step.hpp"
#include "app/runtime/periodic_tasks/housekeeping_task.hpp"
#include "commands/execution/server_admin/server_administration.hpp"
#include "commands/linked/linked_command_branches.hpp"
#include "commands/linked/linked_command_context.hpp"
#include "commands/linked/peer_relays.hpp"
#include "commands/operator_notices/link_operator_notices.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "guild/link_bridge/guild_link_hooks.hpp"
#include "guild/relay/guild_local_announcements.hpp"
#include "guild/relay/guild_message_relays.hpp"
#include "guild/relay/guild_transfer_handover.hpp"
#include "guild/service/guild_runtime_handle.hpp"
#include "links/runtime/link_runtime.hpp"
#include "rt/tasks/task.hpp"

namespace korvane::main {

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_link_notice_sink(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  if (start->link_runtime) {
    start->link_runtime->install_notice_sink(operator_notices::new_link_notice_sink(
        runtime_bootstrap::periodic_tasks::periodic_notice_context(start->service.context)));
  }
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

rt::Awaitable<std::expected<void, runtime_bootstrap::OpenNapRuntimeError>> install_linked_command_handler(
    std::shared_ptr<runtime_bootstrap::RuntimeStartState> start) {
  if (start->link_runtime) {
    const runtime_bootstrap::SessionRuntimeContext& server = start->service.context;
    linked_commands::LinkedCommandContext context;
    context.server = runtime_bootstrap::clone_session_runtime_context(server);
    context.link_runtime = start->link_runtime;
    context.notices = runtime_bootstrap::periodic_tasks::periodic_notice_context(server);
    // The administration record the client listeners take over later, whose variable stores
    // the end of the start installs.
    if (!start->service.administration) {
      start->service.administration = std::make_shared<command_execution::ServerAdministration>();
    }
    context.variables = [administration = start->service.administration] { return administration->variables.current(); };
    context.moderation = [administration = start->service.administration] {
      return administration->moderation.current();
    };
    context.invitations = [administration = start->service.administration] {
      return administration->invitations.current();
    };
    context.link_route_hook = server.link_route_hook;
    context.log = runtime_bootstrap::link_log_sink(*start);
    const rt::IoContextRef where = co_await rt::current_executor;
    context.start_task = [where](rt::Awaitable<void> body) { rt::spawn(where, std::move(body)); };
    if (start->operator_notices) {
      context.server_ban_notices = [notices = *start->operator_notices] { return notices.wallop_server_bans(); };
    }
    // A linked user whose presence changed is shown anew to the guild peers, as the directory
    // holds it when told: a departure told meanwhile is never overtaken by an older view.
    if (start->service.guild && start->service.guild->service()) {
      context.guild_user_event = [guild = std::weak_ptr(start->service.guild->service())](
                                     const remote_user_directory::LinkUserPresence& user) {
        if (const auto service = guild.lock()) guild::announce_link_user_to_guild(*service, user.nickname, false);
      };
      context.guild_link_hooks = std::make_shared<const guild::GuildServiceLinkHooks>(start->service.guild->service());
      context.guild_transfers = std::make_shared<p2p_transfer::GuildTransferRouteSlot>();
      context.guild_transfers->fill(std::make_shared<guild::GuildTransferHandOff>(start->service.guild->service()));
      context.guild_channel_parts = [guild = std::weak_ptr(start->service.guild->service()), where](
                                        std::vector<std::string> members, std::string channel) {
        rt::spawn(where, guild::relay_channel_parts_to_guild(guild, std::move(members), std::move(channel)));
      };
      context.guild_channel_invites = [guild = std::weak_ptr(start->service.guild->service())](
                                          std::string_view inviter, std::string_view invitee, std::string_view channel) {
        if (const auto service = guild.lock()) (void)guild::relay_channel_invite_to_guild(*service, inviter, invitee, channel);
      };
    }
    linked_commands::install_linked_user_router(start->link_runtime, context);
    linked_commands::install_linked_commands(server, std::move(context));
  }
  co_return std::expected<void, runtime_bootstrap::OpenNapRuntimeError>{};
}

}  // namespace korvane::main
