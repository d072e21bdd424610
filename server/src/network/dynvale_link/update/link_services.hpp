#pragma once
// LinkServices: the Dynvale link handle together with what the link's own work reads of the rest
// of the server: the shared external IPv4 address, the LocalIpv6 handle (local selection and
// outside observation) and the listener settings source. Copies share everything.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "network/dynvale_link/account/dynvale_link.hpp"
#include "network/external_address/detected_address.hpp"
#include "network/local_ipv6/local_ipv6.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::dynvale_update {

// The distinct client listener addresses and, with an IPv6 listener, its port.
struct ListenerIpv6Facts {
  std::vector<bans::IpAddress> addresses;
  std::optional<std::uint16_t> ipv6_port;
};
// None when the settings cannot be read. Blocking.
using ListenerStatusSource = std::function<std::optional<ListenerIpv6Facts>()>;

struct LinkServices {
  std::shared_ptr<const dynvale_account::DynvaleLink> link;
  external_address::DetectedExternalAddress external;  // may be empty
  std::shared_ptr<local_ipv6::LocalIpv6> local;
  ListenerStatusSource listeners;
};

}  // namespace korvane::dynvale_update
