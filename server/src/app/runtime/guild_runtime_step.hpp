#pragma once
// The guild's share of the start: the guild service built from the stored settings (none when
// its offline-message texts cannot be encoded; the server then runs without the guild), its
// operation-log slot, its first peer load, and the task that keeps its identity in step with the
// saved settings. Wired in through the runtime bindings.

#include <memory>

#include "app/runtime/runtime_bindings.hpp"
#include "rt/awaitable.hpp"

namespace korvane::runtime_bootstrap {

// After the server-link runtime, before the online rates.
inline constexpr int kGuildRelayStep = 31;

rt::Awaitable<std::expected<void, OpenNapRuntimeError>> wire_guild_runtime(std::shared_ptr<RuntimeStartState> start);

// Each saved settings record gives the guild its server name and, when the display name passes
// the abbreviation rule, its abbreviation; ends when the settings' sender or the guild is gone.
rt::Awaitable<void> run_guild_identity_follower(std::weak_ptr<guild::GuildRuntimeHandle> guild,
                                                LiveSettingsReceiver settings);

}  // namespace korvane::runtime_bootstrap
