#pragma once
// The settings every loopback test server runs with: one client endpoint on 127.0.0.1 (or another
// loopback address given, for servers of one test that each have their own) and the given port,
// no IPv6 listener, no trap port and no update check over the network. Shared by the data roots of
// the real binary and the in-process starts.

#include <cstdint>
#include <string_view>

#include "settings/record/open_nap_settings.hpp"
#include "storage/bans/ban_target_address.hpp"

namespace korvane::test_helpers {

inline void serve_on_loopback(open_nap_settings::OpenNapSettings& settings, std::uint16_t port,
                              std::string_view ip = "127.0.0.1") {
  settings.endpoints = {open_nap_settings::ListenerEndpoint{*bans::parse_ip_address(ip), port}};
  settings.listen_ipv6 = false;
  settings.enable_trap_port = false;
  // A test server never asks the update service over the network.
  settings.update_check_enabled = false;
}

}  // namespace korvane::test_helpers
