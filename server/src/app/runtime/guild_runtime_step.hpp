#pragma once
// The guild's share of the start: the guild service built from the stored settings (none when
// its offline-message texts cannot be encoded; the server then runs without the guild), its
// operation-log slot, this server's side (its users, names and delivery), its first peer load,
// the feed of local logins and logouts to its peers, and the task that keeps its identity in step with the
// saved settings. Wired in through the runtime bindings.

#include <memory>

#include "app/runtime/runtime_bindings.hpp"
#include "app/runtime/startup_steps/user_lifecycle_sink.hpp"
#include "rt/awaitable.hpp"

namespace korvane::guild {
struct GuildLocalServer;
}  // namespace korvane::guild

namespace korvane::runtime_bootstrap {

struct OpenNapService;

// After the server-link runtime, before the online rates.
inline constexpr int kGuildRelayStep = 31;

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> wire_guild_runtime(std::shared_ptr<RuntimeStartState> start);

// This server's side as the guild sees it, taken from the context once the link runtime's step
// has run (its users, the names nobody may take, and the delivery, over the links too).
std::shared_ptr<const guild::GuildLocalServer> guild_local_server_of(const SessionRuntimeContext& context);

// The guild's hooks into what command execution built: the delivery of relayed client messages
// and guild private messages to users who are nowhere (offline messages), and the delivery of
// transfer requests and answers from peers (with the guild requester limit). Installed once,
// before the listeners serve.
void install_guild_user_hooks(const OpenNapService& service);

// The registry's lifecycle recorder that also tells the guild's peers of each local login and
// logout (after the given recorder, when there is one); ends with the guild.
startup_steps::LifecycleEventRecorder with_guild_presence_feed(startup_steps::LifecycleEventRecorder record,
                                                               std::weak_ptr<guild::GuildRuntimeHandle> guild);

// Each saved settings record gives the guild its server name and, when the display name passes
// the abbreviation rule, its abbreviation; ends when the settings' sender or the guild is gone.
rt::Awaitable<void> run_guild_identity_follower(std::weak_ptr<guild::GuildRuntimeHandle> guild,
                                                LiveSettingsReceiver settings);

}  // namespace korvane::runtime_bootstrap
