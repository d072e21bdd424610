#include "links/runtime/offline_removal_log.hpp"

#include <algorithm>
#include <utility>

#include "links/runtime/link_state.hpp"

namespace korvane::server_link {

void OfflineRemovalLog::expire(Clock::time_point now) {
  while (!removals_.empty() && (removals_.size() > kKept || now - removals_.front().at > kKeptFor)) {
    removals_.pop_front();
  }
}

bool OfflineRemovalLog::record(const protocol::WireMessage& removal, std::set<std::string> reached,
                               Clock::time_point now) {
  expire(now);
  const bool kept = std::ranges::any_of(removals_, [&](const Removal& each) { return each.message == removal; });
  if (kept) return false;
  removals_.push_back(Removal{removal, std::move(reached), now});
  expire(now);
  return true;
}

std::vector<protocol::WireMessage> OfflineRemovalLog::take_for(const std::set<std::string>& joined,
                                                               Clock::time_point now) {
  expire(now);
  std::vector<protocol::WireMessage> missing;
  for (Removal& each : removals_) {
    const bool reached_all = std::ranges::all_of(joined, [&](const std::string& name) { return each.reached.contains(name); });
    if (reached_all) continue;
    missing.push_back(each.message);
    each.reached.insert(joined.begin(), joined.end());
  }
  return missing;
}

std::set<std::string> flooded_server_names(const LinkState& state) {
  std::set<std::string> names;
  for (const auto& [peer, session] : state.sessions) {
    if (session.state != LinkSessionState::Synchronized) continue;
    names.insert(peer);
    if (const auto behind = state.topology.names_by_peer.find(peer); behind != state.topology.names_by_peer.end()) {
      names.insert(behind->second.begin(), behind->second.end());
    }
  }
  return names;
}

}  // namespace korvane::server_link
