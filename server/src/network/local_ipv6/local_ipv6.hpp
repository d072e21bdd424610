#pragma once
// The global IPv6 address this server announces as its own, and the shared handle that keeps
// the latest answer. `select_local_ipv6` works the answer out from the client listener's
// addresses and, for the IPv6 wildcard, from the host's interface addresses; it replaces the
// kept answer and writes "KORVANE_LOCAL_IPV6_CHANGED ..." when it changed. The dynamic-DNS
// link, the server-name check and the external-address task call it on the blocking pool.

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "network/local_ipv6/host_ipv6_reader.hpp"
#include "network/local_ipv6/ipv6_probe_result.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::local_ipv6 {

struct Available {
  Ipv6Bytes address{};
  friend bool operator==(const Available&, const Available&) = default;
};
enum class Unavailable : std::uint8_t { None, NotListening, Unsupported };

// Available with the address, or one of the three other answers.
struct LocalIpv6State {
  std::optional<Available> available;
  Unavailable otherwise = Unavailable::None;  // meaningful only without `available`
  static LocalIpv6State of(Ipv6Bytes address) { return LocalIpv6State{Available{address}, Unavailable::None}; }
  static LocalIpv6State of(Unavailable state) { return LocalIpv6State{std::nullopt, state}; }
  friend bool operator==(const LocalIpv6State&, const LocalIpv6State&) = default;
};
// "available", "none", "not_listening", "unsupported".
std::string_view state_name(const LocalIpv6State& state);

// The standard compressed text of an address.
std::string ipv6_text(const Ipv6Bytes& address);

// Inside 2000::/3 and outside 2001::/32, 2001:db8::/32, 2002::/16 and 3fff::/20.
bool is_announceable_ipv6(const Ipv6Bytes& address);

// The host's addresses; none when they cannot be read at all.
using Ipv6CandidateSource = std::function<std::optional<std::vector<Ipv6Candidate>>()>;
// read_host_ipv6_candidates: a failure there is already the empty list.
Ipv6CandidateSource host_ipv6_source();

// The shared handle: the source, the latest answer (unset before the first selection) and the
// latest outside observation.
class LocalIpv6 {
 public:
  explicit LocalIpv6(Ipv6CandidateSource source = host_ipv6_source()) : source_(std::move(source)) {}

  const Ipv6CandidateSource& source() const { return source_; }
  std::optional<LocalIpv6State> current() const;
  // Stores the answer; the one it replaced.
  std::optional<LocalIpv6State> replace(const LocalIpv6State& state);
  // The external IPv6 observation (not checked yet until the first probe).
  StoredIpv6Probe& observation() const { return observation_; }

 private:
  Ipv6CandidateSource source_;
  mutable std::mutex mutex_;  // guards state_ only, never held while the source is read
  std::optional<LocalIpv6State> state_;
  mutable StoredIpv6Probe observation_;
};

// The answer for these listener addresses, without storing it.
LocalIpv6State choose_local_ipv6(std::span<const bans::IpAddress> listener_addresses,
                                 const Ipv6CandidateSource& source);

// choose_local_ipv6, then kept in `local`; the changed line when it differs from a kept answer.
LocalIpv6State select_local_ipv6(LocalIpv6& local, std::span<const bans::IpAddress> listener_addresses,
                                 std::ostream& diagnostics = std::cerr);

}  // namespace korvane::local_ipv6
