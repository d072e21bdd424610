#include "admin/listener/lifecycle/handshake_gate.hpp"

namespace korvane::admin_lifecycle {

HandshakeGate::Permit::~Permit() {
  if (gate_) gate_->release(key_);
}

std::optional<HandshakeGate::Permit> HandshakeGate::try_acquire(const bans::IpAddress& peer) {
  const ConnectionKey key = connection_key(peer);
  {
    std::lock_guard lock{mutex_};
    if (running_ >= total_limit_) return std::nullopt;
    auto& from_key = per_key_[key];
    if (from_key >= per_address_limit_) return std::nullopt;
    ++from_key;
    ++running_;
  }
  return Permit(shared_from_this(), key);
}

std::size_t HandshakeGate::in_progress() {
  std::lock_guard lock{mutex_};
  return running_;
}

void HandshakeGate::release(const ConnectionKey& key) {
  std::lock_guard lock{mutex_};
  --running_;
  if (const auto found = per_key_.find(key); found != per_key_.end() && --found->second == 0) per_key_.erase(found);
}

}  // namespace korvane::admin_lifecycle
