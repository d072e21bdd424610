#include <exception>
#include <utility>

#include "base/lock_rank/lock_rank.hpp"
#include "guild/service/guild_service.hpp"
#include "rt/runtime/blocking.hpp"

namespace korvane::guild {
namespace {

using StoredGuildPeer = server_link_persistence::GuildPeerTarget;

using LoadedPeers = std::map<std::string, GuildPeerConfig, std::less<>>;

GuildPeerConfig config_of(StoredGuildPeer&& target) {
  return GuildPeerConfig{std::move(target.hostname), std::move(target.remote_abbreviation), std::move(target.key),
                         std::move(target.connect_host), target.port, target.enabled, target.auto_reconnect};
}

// Every stored peer with its key, on the blocking pool; a job that fails to complete is a storage
// failure.
rt::Awaitable<std::expected<LoadedPeers, GuildPeerError>> load_stored_peers(const GuildService& service) {
  auto job = [database = service.database(), load = service.load_peers()]()
      -> std::expected<std::vector<StoredGuildPeer>, GuildPeerError> {
    try {
      return load(database);
    } catch (...) {
      return std::unexpected(GuildPeerError(GuildPeerErrorKind::Storage));
    }
  };
  auto loaded = co_await rt::run_blocking(std::move(job));
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  LoadedPeers peers;
  for (StoredGuildPeer& target : *loaded) {
    std::string key = guild_peer_key(target.hostname);
    peers.insert_or_assign(std::move(key), config_of(std::move(target)));
  }
  co_return peers;
}

bool settings_changed(const GuildPeerConfig& running, const GuildPeerConfig& loaded) {
  return running.port != loaded.port || running.dial_address != loaded.dial_address || !(running.key == loaded.key);
}

// The reconciliation under the table lock; the new entries' keys and wake-up handles.
std::vector<std::pair<std::string, std::shared_ptr<rt::Notify>>> apply_loaded_peers(GuildPeerTable& table,
                                                                                   LoadedPeers& loaded) {
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (loaded.contains(it->first)) {
      ++it;
      continue;
    }
    GuildPeerEntry& removed = it->second;
    if (removed.live) request_guild_close(*removed.live, 4, "peer-removed");
    removed.wake->notify_one();
    it = table.entries.erase(it);
  }
  std::vector<std::pair<std::string, std::shared_ptr<rt::Notify>>> started;
  for (auto& [key, config] : loaded) {
    auto found = table.entries.find(key);
    if (found == table.entries.end()) {
      GuildPeerEntry entry;
      entry.config = std::move(config);
      started.emplace_back(key, entry.wake);
      table.entries.emplace(key, std::move(entry));
      continue;
    }
    GuildPeerEntry& entry = found->second;
    const bool changed = settings_changed(entry.config, config);
    const bool disabling = entry.config.enabled && !config.enabled;
    const bool enabling = !entry.config.enabled && config.enabled;
    if (entry.live) {
      if (disabling) {
        request_guild_close(*entry.live, 7, "peer-disabled");
      } else if (changed) {
        request_guild_close(*entry.live, 11, "peer-changed");
      }
    }
    if (changed || entry.config.auto_reconnect != config.auto_reconnect || enabling) {
      entry.consecutive_failures = 0;
      entry.dialled_before = false;
      entry.last_error.reset();
    }
    entry.config = std::move(config);  // the old key is wiped as it is replaced
    entry.wake->notify_one();
  }
  return started;
}

}  // namespace

rt::Awaitable<std::expected<void, GuildPeerError>> reload_guild_peers(std::shared_ptr<GuildService> service) {
  auto held = co_await service->reload_lock().lock();
  auto loaded = co_await load_stored_peers(*service);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  std::vector<std::pair<std::string, std::shared_ptr<rt::Notify>>> started;
  {
    lock_rank::RankGuard rank{lock_rank::LockRank::GuildPeerTable};
    auto applied = service->peers().with([&](GuildPeerTable& table) { started = apply_loaded_peers(table, *loaded); });
    if (!applied) co_return std::expected<void, GuildPeerError>{};
  }
  recompute_reserved_name_fragments(*service);
  if (auto start = service->outbound_start().get()) {
    for (auto& [key, wake] : started) (*start)(std::move(key), std::move(wake));
  }
  co_return std::expected<void, GuildPeerError>{};
}

rt::Awaitable<void> load_guild_peers(std::shared_ptr<GuildService> service) {
  // Without a server-link runtime there is no link bridge to start and the cluster stays
  // eligible.
  auto reloaded = co_await reload_guild_peers(service);
  if (!reloaded) service->write_line("KORVANE_GUILD_DEGRADED error_id=peers-load error=" + reloaded.error().message());
}

rt::Awaitable<void> wait_for_guild_stop(rt::watch::Receiver<bool> stop) {
  bool stopped = stop.borrow();
  while (!stopped) {
    auto changed = co_await stop.changed();
    if (!changed) break;
    stopped = stop.borrow();
  }
}

rt::Awaitable<void> store_guild_remote_abbreviation(std::shared_ptr<GuildService> service, std::string hostname,
                                                    std::optional<std::string> announced) {
  auto job = [database = service->database(), hostname = std::move(hostname), announced = std::move(announced)] {
    try {
      return server_link_persistence::store_guild_peer_remote_abbreviation(database, hostname, announced.value_or(""))
          .has_value();
    } catch (...) {
      return false;
    }
  };
  if (!co_await rt::run_blocking(std::move(job))) {
    service->write_line("KORVANE_GUILD_DEGRADED error_id=remote-abbreviation-store");
  }
}

}  // namespace korvane::guild
