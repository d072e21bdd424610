#include "admin/listener/lifecycle/connection_limits.hpp"

#include <tuple>

namespace korvane::admin_lifecycle {

AdminConnectionLimits::Slot::~Slot() {
  if (owner_) owner_->release(peer_);
}

std::optional<AdminConnectionLimits::Slot> AdminConnectionLimits::admit(const bans::IpAddress& peer) {
  const bool counted = !admin_http::is_loopback_peer(peer);
  {
    std::lock_guard lock{mutex_};
    if (open_ >= total_limit_) return std::nullopt;
    if (counted) {
      std::size_t& from_peer = per_address_[peer];
      if (from_peer >= per_address_limit_) return std::nullopt;
      ++from_peer;
    }
    ++open_;
  }
  return Slot(shared_from_this(), peer);
}

void AdminConnectionLimits::release(const bans::IpAddress& peer) {
  std::lock_guard lock{mutex_};
  --open_;
  if (const auto found = per_address_.find(peer); found != per_address_.end() && --found->second == 0) {
    per_address_.erase(found);
  }
}

std::size_t AdminConnectionLimits::open_count() {
  std::lock_guard lock{mutex_};
  return open_;
}

}  // namespace korvane::admin_lifecycle
