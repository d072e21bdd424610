#pragma once
// The host lookups of link admission: an accepted link must come from an address its configured
// host resolves to. The system resolver cannot be cancelled and runs on the blocking pool every
// store uses, so lookups are bounded here: one lookup in flight per host, whose answer every
// admission for that host awaits; an answer kept and reused for as long as one admission may
// wait; and no admission waits longer than its handshake timeout (the lookup then finishes on
// its own, and its answer serves the next admission). A lookup that fails, or does not answer
// in time, is an empty list: no address matches it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "network/host_resolution/host_resolution.hpp"
#include "rt/awaitable.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::server_link {

using LinkResolveClock = std::chrono::steady_clock;

namespace detail {
struct LinkResolverTable;
}  // namespace detail

// More hosts than any configuration lists; past it a lookup is refused (an empty list).
inline constexpr std::size_t kLinkResolvedHostLimit = 1024;

class LinkHostResolver {
 public:
  explicit LinkHostResolver(std::shared_ptr<host_resolution::HostResolver> system,
                            std::size_t host_limit = kLinkResolvedHostLimit,
                            std::function<LinkResolveClock::time_point()> now = LinkResolveClock::now);
  ~LinkHostResolver();
  LinkHostResolver(const LinkHostResolver&) = delete;
  LinkHostResolver& operator=(const LinkHostResolver&) = delete;

  // The host's addresses in the resolver's order; empty when the host does not resolve or the
  // answer does not come within `limit`. Host names are compared without regard to ASCII case.
  rt::Awaitable<host_resolution::AddressList> resolve_host_addresses(std::string host, std::chrono::nanoseconds limit);

 private:
  std::shared_ptr<host_resolution::HostResolver> system_;
  std::shared_ptr<detail::LinkResolverTable> table_;
};

// The shared lookups behind the plain resolver interface, for a caller that bounds its own wait:
// each lookup waits at most `limit()` (the handshake timeout as it is now). A failed or late
// lookup is an empty list, not nothing.
std::shared_ptr<host_resolution::HostResolver> bounded_link_host_resolver(
    std::shared_ptr<LinkHostResolver> shared, std::function<std::chrono::nanoseconds()> limit);

// True when one of the addresses is the peer's: an IPv4 peer matches an equal IPv4 entry or an
// IPv4-mapped IPv6 entry that embeds it; an IPv6 peer matches an equal IPv6 entry that is not
// IPv4-mapped, never an IPv4 entry. The accepting side passes an IPv4 peer in its IPv4 form.
bool peer_address_matches(const host_resolution::AddressList& addresses, const bans::IpAddress& peer);

}  // namespace korvane::server_link
