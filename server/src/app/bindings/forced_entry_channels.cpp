#include "app/bindings/forced_entry_channels.hpp"

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "state/channels/store/channel_name.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/joins/join_on_behalf.hpp"
#include "app/runtime/periodic_tasks/forced_entry_confinement.hpp"
#include "app/runtime/periodic_tasks/task_clock.hpp"
#include "commands/user_services/settle/share_settle.hpp"

namespace korvane::main {
namespace {

using runtime_bootstrap::SessionRuntimeContext;
using session_registry::SessionHandle;

class RegistryForcedEntryChannels final : public runtime_bootstrap::periodic_tasks::ForcedEntryChannels {
 public:
  explicit RegistryForcedEntryChannels(SessionRuntimeContext context) : context_(std::move(context)) {}

  std::optional<std::set<SessionHandle>> find_channel_members(const std::string& channel) override {
    const auto key = channel::channel_key(channel);
    if (!key) return std::nullopt;
    auto members = context_.channels->registry.state->with(
        [&](channel_membership::ChannelRegistryState& state) -> std::optional<std::set<SessionHandle>> {
          const auto found = state.channels.find(*key);
          if (found == state.channels.end()) return std::nullopt;
          std::set<SessionHandle> sessions;
          for (const auto& member : found->second.members) sessions.insert(member.session);
          return sessions;
        });
    return members.value_or(std::nullopt);
  }

  bool force_enter_pending(const SessionHandle& session) override {
    return context_.share_settle && user_services::is_share_settling(*context_.share_settle, session);
  }

  rt::Awaitable<void> force_join_channel(const session_registry::SessionSnapshot& session,
                                         const std::string& channel) override {
    auto joining = channel_joins::join_channel_on_behalf(
        context_, session.share_key, session, channel_joins::OnBehalfJoin{channel, channel_joins::JoinOrigin::Confinement});
    (void)co_await std::move(joining);
  }

  std::optional<bool> channel_has_session(const std::string& channel, const SessionHandle& session) override {
    auto members = find_channel_members(channel);
    if (!members) return std::nullopt;
    return members->contains(session);
  }

 private:
  SessionRuntimeContext context_;
};

}  // namespace

rt::Awaitable<void> run_forced_entry_confinement(SessionRuntimeContext context) {
  if (!context.channels || !context.cells.force_enter || !context.session_registry) co_return;
  runtime_bootstrap::periodic_tasks::ForcedEntryConfinement confinement{
      context.session_registry, context.cells.force_enter, std::make_shared<RegistryForcedEntryChannels>(context)};
  co_await runtime_bootstrap::periodic_tasks::run_forced_entry_confinement_on(
      std::move(confinement), runtime_bootstrap::periodic_tasks::steady_task_clock());
}

}  // namespace korvane::main
