#pragma once
// How many connections one serve instance holds at once: at most 256 in all and 32 from any one
// address other than loopback, so that one host cannot take every slot. A connection past either
// bound is closed at accept without a reply. Pure; the instance's accept loop owns it, and each
// connection task holds its slot until it ends (any thread).

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "admin/listener/http/peer_address.hpp"

namespace korvane::admin_lifecycle {

inline constexpr std::size_t kConnectionsPerListener = 256;
inline constexpr std::size_t kConnectionsPerAddress = 32;

class AdminConnectionLimits : public std::enable_shared_from_this<AdminConnectionLimits> {
 public:
  // Gives the slot back when destroyed.
  class Slot {
   public:
    Slot(std::shared_ptr<AdminConnectionLimits> owner, bans::IpAddress peer) : owner_(std::move(owner)), peer_(peer) {}
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    std::shared_ptr<AdminConnectionLimits> owner_;
    bans::IpAddress peer_;
  };

  explicit AdminConnectionLimits(std::size_t total = kConnectionsPerListener,
                                 std::size_t per_address = kConnectionsPerAddress)
      : total_limit_(total), per_address_limit_(per_address) {}

  // A slot for a new connection from `peer`, or none when a bound is reached.
  std::optional<Slot> admit(const bans::IpAddress& peer);
  std::size_t open_count();

 private:
  struct Less {
    bool operator()(const bans::IpAddress& a, const bans::IpAddress& b) const {
      return std::tie(a.family, a.bytes) < std::tie(b.family, b.bytes);
    }
  };
  void release(const bans::IpAddress& peer);

  std::size_t total_limit_;
  std::size_t per_address_limit_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<bans::IpAddress, std::size_t, Less> per_address_;
};

}  // namespace korvane::admin_lifecycle
