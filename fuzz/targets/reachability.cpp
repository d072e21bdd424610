// What the kernel and the address echo hand the reachability code: the /proc IPv6 address and
// route tables, a link's operstate and type, and the echo's reply body.

#include "message_input.hpp"
#include "network/external_address/detected_address.hpp"
#include "network/local_ipv6/host_ipv6_reader.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(host_ipv6_tables) {
  const auto text = as_text(data, size);
  (void)local_ipv6::parse_if_inet6(text);
  (void)local_ipv6::parse_ipv6_route(text);
  const auto split = text.find('\n');
  (void)local_ipv6::parse_link_info(text.substr(0, split == std::string_view::npos ? 0 : split),
                                    split == std::string_view::npos ? text : text.substr(split + 1));
  return 0;
}

KORVANE_FUZZ_TARGET(address_echo_body) {
  (void)external_address::parse_public_ipv4(as_text(data, size));
  return 0;
}

}  // namespace korvane::fuzz
