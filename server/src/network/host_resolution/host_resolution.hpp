#pragma once
// Turning a host name into the IP addresses it stands for. An address literal (dotted IPv4, or
// IPv6 text without brackets) is its own answer, never looked up; any other text goes to the
// system resolver (getaddrinfo, any family, stream sockets) on the blocking pool. A text holding
// NUL is refused before any call. A failed lookup, for any reason, is nothing (not an empty
// list); why it failed is not kept and nothing is logged: the caller decides.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/awaitable.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::host_resolution {

using AddressList = std::vector<bans::IpAddress>;

// Blocking: the addresses in the order the system gave them (repeats kept), or nothing.
std::optional<AddressList> resolve_host_addresses(std::string_view host);

// From a task: literals at once, names through the blocking pool. A lost job is nothing.
rt::Awaitable<std::optional<AddressList>> lookup_host_addresses(std::string host);

class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual rt::Awaitable<std::optional<AddressList>> resolve(std::string host) = 0;
};

// lookup_host_addresses behind the interface; no state.
class SystemHostResolver final : public HostResolver {
 public:
  rt::Awaitable<std::optional<AddressList>> resolve(std::string host) override;
};

}  // namespace korvane::host_resolution
