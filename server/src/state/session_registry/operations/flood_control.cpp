// Flood control, the clearing of an ignore list and the console queue depth.
#include <algorithm>

#include "state/session_registry/operations/flood_digest.hpp"
#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

using Clock = std::chrono::steady_clock;

// Drops the records older than the window from the front of a list (oldest first). A record
// exactly window old stays.
void drop_expired(std::vector<FloodRecord>& records, Clock::time_point now, std::chrono::seconds window) {
  const auto kept = std::ranges::find_if(records, [&](const FloodRecord& record) { return now - record.at <= window; });
  records.erase(records.begin(), kept);
}

}  // namespace

std::expected<FloodVerdict, SessionRegistryError> SessionRegistry::check_flood(const SessionHandle& handle,
                                                                               std::string_view target_key,
                                                                               std::string_view text,
                                                                               const FloodPolicy& policy,
                                                                               Clock::time_point now) {
  return with_state_mut([&](RegistryState& state) {
    auto* entry = live_session(state, handle);
    if (!entry) return FloodVerdict::Pass;
    auto& session = *entry->committed;
    if (!policy.enabled || session.identity.level >= kLevelModerator) {
      session.flood_history = FloodHistory();
      session.muzzled_until.reset();
      return FloodVerdict::Pass;
    }
    if (session.muzzled_until && now < *session.muzzled_until) return FloodVerdict::Blocked;
    session.muzzled_until.reset();

    const std::chrono::seconds window{policy.window_secs};
    // Every target's expired records go, and so do the targets left empty, so the history of a
    // session that writes to ever new targets stays bounded by the window.
    if (auto* targets = session.flood_history.targets()) {
      for (auto it = targets->begin(); it != targets->end();) {
        drop_expired(it->second, now, window);
        it = it->second.empty() ? targets->erase(it) : std::next(it);
      }
    }
    auto& records = session.flood_history.records_of(std::string(target_key));
    const FloodRecord line{now, text.size(), flood_digest(text)};
    records.push_back(line);
    drop_expired(records, now, window);

    const auto repeats = std::ranges::count_if(
        records, [&](const FloodRecord& record) { return record.length == line.length && record.digest == line.digest; });
    if (static_cast<std::uint64_t>(repeats) <= policy.repeat_limit && records.size() <= policy.message_limit) {
      return FloodVerdict::Pass;
    }
    session.flood_history = FloodHistory();
    session.muzzled_until = now + std::chrono::minutes(policy.block_minutes);
    return FloodVerdict::Flood;
  });
}

std::expected<std::size_t, SessionRegistryError> SessionRegistry::console_queue_depth() const {
  return with_state([&](const RegistryState& state) -> std::size_t {
    for (const auto& [name_key, entries] : state.users) {
      for (const auto& entry : entries) {
        if (entry.committed && entry.committed->identity.level == kLevelConsole) {
          return entry.committed->egress.frame_sender.occupied_slots();
        }
      }
    }
    return 0;
  });
}

}  // namespace korvane::session_registry
