#pragma once
// How many connections one serve instance holds at once, so that no host, and no set of hosts
// that floods it with connections that never finish a request, keeps the console shut:
// - at most 256 in all, and 32 from any one address other than loopback; an IPv6 address counts
//   by its /64 prefix (one host is usually given a whole /64) and an IPv4-mapped one as IPv4;
// - 32 of the 256 are kept for loopback: connections from elsewhere hold at most 224, so the
//   operator on the server's own machine gets in while others flood;
// - when no slot is left, a newcomer may take the slot of a connection that waits for its request
//   (not one being served) from the address that holds the most, the oldest first, provided that
//   address holds at least two more than the newcomer's; failing that, the oldest waiting
//   connection of the newcomer's own address (also when that address's own share is full); a
//   loopback connection is never given up for a newcomer from elsewhere. A flood from many
//   addresses then leaves an address with few connections room to be served, and a flood of
//   half-sent requests from one address gives way to each newer request from it.
// Live streams (event streams and WebSockets) hold a share of their own: at most 64 in all and 16
// from one address (loopback included: a bypass needs no session, so the address stands for
// it); a stream beyond either closes the oldest stream of its own address, or of the address with
// the most, so streams left open can never take the slots ordinary requests need. The stream
// closed gives back its connection's slot at once, with its place among the streams.
// A connection refused is closed at accept without a reply. Pure; the instance's accept loop
// owns it, and each connection task holds its slot until it ends (any thread).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

#include "admin/listener/http/peer_address.hpp"

namespace korvane::admin_lifecycle {

inline constexpr std::size_t kConnectionsPerListener = 256;
inline constexpr std::size_t kConnectionsPerAddress = 32;
inline constexpr std::size_t kLoopbackReservedConnections = 32;
inline constexpr std::size_t kStreamsAtOnce = 64;
inline constexpr std::size_t kStreamsPerAddress = 16;

// The key a peer is counted under: IPv4 (mapped or not) by its address, IPv6 by its /64.
struct ConnectionKey {
  bool v6 = false;
  std::array<std::uint8_t, 8> bytes{};
  friend auto operator<=>(const ConnectionKey&, const ConnectionKey&) = default;
};
ConnectionKey connection_key(const bans::IpAddress& peer);

// What a connection tells its slot while it lives: whether it waits for a request (and may be
// given up for a newcomer), and how to close it from any thread.
class ConnectionMark {
 public:
  void set_waiting(bool waiting);
  // `close` must be safe to call from any thread and end the connection at once, a live stream
  // waiting for its next piece included; none once the connection has ended.
  void set_closer(std::function<void()> close);
  // The connection serves a live stream from now on, or no longer: counted in the streams' share.
  void begin_stream();
  void end_stream();

 private:
  friend class AdminConnectionLimits;
  std::mutex mutex_;
  bool waiting_ = true;
  bool given_up_ = false;
  std::function<void()> close_;
  std::function<void(bool)> streaming_;  // set once at admission, called without the mark's lock
};

class AdminConnectionLimits : public std::enable_shared_from_this<AdminConnectionLimits> {
  struct Entry;

 public:
  // Gives the slot back when destroyed.
  class Slot {
   public:
    Slot(std::shared_ptr<AdminConnectionLimits> owner, std::list<Entry>::iterator entry, std::shared_ptr<ConnectionMark> mark)
        : owner_(std::move(owner)), entry_(entry), mark_(std::move(mark)) {}
    Slot(Slot&& other) noexcept
        : owner_(std::move(other.owner_)), entry_(other.entry_), mark_(std::move(other.mark_)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

    const std::shared_ptr<ConnectionMark>& mark() const { return mark_; }

   private:
    std::shared_ptr<AdminConnectionLimits> owner_;
    std::list<Entry>::iterator entry_;
    std::shared_ptr<ConnectionMark> mark_;
  };

  explicit AdminConnectionLimits(std::size_t total = kConnectionsPerListener,
                                 std::size_t per_address = kConnectionsPerAddress,
                                 std::size_t loopback_reserved = kLoopbackReservedConnections,
                                 std::size_t streams = kStreamsAtOnce, std::size_t streams_per_address = kStreamsPerAddress)
      : total_limit_(total),
        per_address_limit_(per_address),
        loopback_reserved_(loopback_reserved),
        stream_limit_(streams),
        streams_per_address_limit_(streams_per_address) {}

  // A slot for a new connection from `peer`, or none when a bound is reached and no waiting
  // connection can be given up for it.
  std::optional<Slot> admit(const bans::IpAddress& peer);
  std::size_t open_count();
  std::size_t stream_count();

 private:
  struct Entry {
    ConnectionKey key;
    bool loopback = false;
    bool counted = true;  // false once given up for a newcomer: its slot is already free
    bool streaming = false;  // counted in the streams' share
    std::shared_ptr<ConnectionMark> mark;
  };

  void release(std::list<Entry>::iterator entry);
  void uncount(Entry& entry);
  // Gives up a waiting connection for a newcomer (the lock held); the one to close, if any.
  std::function<void()> give_up_for(const ConnectionKey& key, bool loopback, bool outside_only);
  // The oldest waiting connection of `key` given up (the lock held), if there is one.
  std::function<void()> give_up_oldest_of(const ConnectionKey& key);
  std::function<void()> give_up(Entry& entry);
  std::function<void()> give_up_locked(Entry& entry);  // the entry's mark lock held
  void set_streaming(std::list<Entry>::iterator entry, bool streaming);
  void uncount_stream(Entry& entry);  // the lock held
  // The stream to close so that one more from `key` fits (the lock held); none when it fits.
  std::function<void()> make_room_for_stream(const ConnectionKey& key);

  std::size_t total_limit_;
  std::size_t per_address_limit_;
  std::size_t loopback_reserved_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::size_t outside_open_ = 0;  // the open connections not from loopback
  std::map<ConnectionKey, std::size_t> per_key_;
  std::size_t stream_limit_;
  std::size_t streams_per_address_limit_;
  std::size_t streams_open_ = 0;
  std::map<ConnectionKey, std::size_t> streams_per_key_;
  std::list<Entry> entries_;  // oldest first
};

}  // namespace korvane::admin_lifecycle
