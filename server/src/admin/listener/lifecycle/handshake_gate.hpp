#pragma once
// How many TLS handshakes of the administration listener run at once: at most 32 in all and 4
// from any one address (IPv6 by its /64, as the connection limits count), so that one host
// leaving handshakes half-way cannot close HTTPS to everybody else. A permit is taken without
// waiting at accept and given back, from any thread, when its handshake worker ends. Pure.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "admin/listener/lifecycle/connection_limits.hpp"

namespace korvane::admin_lifecycle {

inline constexpr std::size_t kHandshakesAtOnce = 32;
inline constexpr std::size_t kHandshakesPerAddress = 4;

class HandshakeGate : public std::enable_shared_from_this<HandshakeGate> {
 public:
  class Permit {
   public:
    Permit(std::shared_ptr<HandshakeGate> gate, ConnectionKey key) : gate_(std::move(gate)), key_(key) {}
    Permit(Permit&& other) noexcept : gate_(std::move(other.gate_)), key_(other.key_) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit();

   private:
    std::shared_ptr<HandshakeGate> gate_;
    ConnectionKey key_;
  };

  explicit HandshakeGate(std::size_t total = kHandshakesAtOnce, std::size_t per_address = kHandshakesPerAddress)
      : total_limit_(total), per_address_limit_(per_address) {}

  // A permit for a handshake with `peer`, or none while either bound is reached.
  std::optional<Permit> try_acquire(const bans::IpAddress& peer);
  std::size_t in_progress();

 private:
  void release(const ConnectionKey& key);

  std::size_t total_limit_;
  std::size_t per_address_limit_;
  std::mutex mutex_;
  std::size_t running_ = 0;
  std::map<ConnectionKey, std::size_t> per_key_;
};

}  // namespace korvane::admin_lifecycle
