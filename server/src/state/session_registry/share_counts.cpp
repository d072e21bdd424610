// The share-count provider slot and the per-session counts built on it. The provider is always
// asked with no registry lock held.
#include <algorithm>

#include "state/session_registry/registry_state.hpp"

namespace korvane::session_registry {
namespace {

// Every terminal's share key when the handle is one of its user's committed share keys;
// otherwise the handle alone.
std::vector<SessionHandle> share_keys_of_handle(const UserSessions* entries, const SessionHandle& handle) {
  std::vector<SessionHandle> keys;
  bool member = false;
  if (entries) {
    for (const auto& entry : *entries) {
      if (!entry.committed) continue;
      keys.push_back(entry.committed->share_key);
      member = member || entry.committed->share_key == handle;
    }
  }
  if (!member) return {handle};
  return keys;
}

}  // namespace

void SessionRegistry::install_share_count_provider(std::shared_ptr<ShareCountProvider> provider) {
  std::lock_guard lock{provider_install_};
  if (provider_set_.load(std::memory_order_relaxed) || !provider) return;
  share_count_provider_ = std::move(provider);
  provider_set_.store(true, std::memory_order_release);
}

std::optional<std::map<SessionHandle, std::uint64_t>> SessionRegistry::share_counts_for_handles(
    const std::vector<SessionHandle>& handles) const {
  if (!provider_set_.load(std::memory_order_acquire)) return std::nullopt;
  if (handles.empty()) return std::map<SessionHandle, std::uint64_t>();
  std::vector<std::vector<SessionHandle>> expanded;
  auto looked_up = with_state([&](const RegistryState& state) {
    for (const auto& handle : handles) expanded.push_back(share_keys_of_handle(state.entries_of_id(handle.id), handle));
  });
  if (!looked_up) {
    expanded.clear();
    for (const auto& handle : handles) expanded.push_back({handle});
  }
  std::vector<SessionHandle> keys;
  for (const auto& group : expanded) keys.insert(keys.end(), group.begin(), group.end());
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  auto counts = share_count_provider_->read_share_counts(keys);
  if (!counts) return std::nullopt;
  std::map<SessionHandle, std::uint64_t> answer;
  for (std::size_t i = 0; i < handles.size(); ++i) {
    std::uint64_t total = 0;
    for (const auto& key : expanded[i]) {
      auto found = counts->find(key);
      if (found != counts->end()) total += found->second;
    }
    answer[handles[i]] = total;
  }
  return answer;
}

std::optional<std::uint64_t> SessionRegistry::share_count_of_session(const SessionHandle& handle) const {
  auto stored = with_state([&](const RegistryState& state) -> std::optional<std::uint64_t> {
    const auto* entry = state.find_entry_by_handle(handle);
    if (!entry || !entry->committed) return std::nullopt;
    return entry->committed->identity.stored_share_count;
  });
  if (!stored || !*stored) return std::nullopt;
  auto counts = share_counts_for_handles({handle});
  if (!counts) return *stored;
  auto found = counts->find(handle);
  return found == counts->end() ? 0 : found->second;
}

std::optional<std::uint64_t> SessionRegistry::provider_share_count(const SessionHandle& handle) const {
  auto counts = share_counts_for_handles({handle});
  if (!counts) return std::nullopt;
  auto found = counts->find(handle);
  return found == counts->end() ? 0 : found->second;
}

std::vector<SessionHandle> SessionRegistry::share_keys_of_session(const SessionHandle& handle) const {
  auto keys = with_state(
      [&](const RegistryState& state) { return share_keys_of_handle(state.entries_of_id(handle.id), handle); });
  if (!keys) return {handle};
  return std::move(*keys);
}

std::optional<PresenceView> SessionRegistry::complete_presence_share_count(std::optional<PresenceView> view) const {
  if (!view) return view;
  if (auto counts = share_counts_for_handles({view->share_key})) {
    auto found = counts->find(view->share_key);
    view->share_count = found == counts->end() ? 0 : found->second;
  }
  return view;
}

}  // namespace korvane::session_registry
