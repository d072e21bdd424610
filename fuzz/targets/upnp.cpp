// What a router sends back during port mapping: the SSDP answer, the device description and the
// SOAP fault body.

#include "message_input.hpp"
#include "network/upnp/upnp_messages.hpp"

namespace korvane::fuzz {

KORVANE_FUZZ_TARGET(upnp_responses) {
  const auto text = as_text(data, size);
  (void)upnp::ssdp_location(text);
  (void)upnp::find_port_mapping_service(text, "http://192.0.2.1:5000/rootDesc.xml");
  (void)upnp::classify_upnp_error(text);
  (void)upnp::url_host(text);
  (void)upnp::is_local_gateway_url(text);
  (void)upnp::external_ip_text(text);
  return 0;
}

}  // namespace korvane::fuzz
