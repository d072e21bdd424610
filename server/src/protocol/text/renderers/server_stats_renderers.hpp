#pragma once
// The two text blocks of the in-chat server reports: the statistics block of ">server stats"
// (name and version, local and network population, peaks, traffic, uptime, bandwidth) in the
// protocol language, and the fixed English diagnostic block of ">admin debug". Both only format
// the figures they are given; command execution gathers them.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/text/key.hpp"

namespace korvane::protocol_text {

struct ServerPopulation {
  std::uint64_t users = 0;
  std::uint64_t max_users = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct ServerStatsReport {
  std::string server_name;
  std::string version;
  std::uint64_t uptime_seconds = 0;
  ServerPopulation local;
  ServerPopulation network;
  std::uint64_t peak_local_users = 0;
  std::uint64_t peak_network_users = 0;
  std::uint64_t peak_local_files = 0;
  std::uint64_t peak_network_files = 0;
  std::uint64_t peak_local_bytes = 0;
  std::uint64_t peak_network_bytes = 0;
  std::uint64_t connections = 0;
  std::uint64_t transfers = 0;
  std::uint64_t searches = 0;
  std::uint64_t successful_searches = 0;
  std::uint64_t search_hits = 0;
  std::uint64_t browses = 0;
  std::uint64_t browsed_files = 0;
  std::uint64_t sockets = 0;
  std::uint64_t servers = 0;
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t last_minute_bytes_in = 0;
  std::uint64_t last_minute_bytes_out = 0;
};

// Sixteen catalog lines (STATS_TITLE to STATS_LAST_MINUTE) and a closing ".". Gigabytes are the
// byte count shifted right by 30; averages are 0 without users.
std::vector<std::string> render_server_stats_lines(const ServerStatsReport& report, ProtocolLocale locale);

// "<minutes> min." with hours from one hour on and days from one day on; no seconds.
std::string format_stats_uptime(std::uint64_t seconds, ProtocolLocale locale);
// Kilobytes per second over one minute with one truncated decimal: 61440 bytes give "1.0".
std::string format_last_minute_rate(std::uint64_t bytes);

struct ServerDebugCounters {
  std::string address;  // dotted IPv4
  std::uint64_t online_items = 0;
  std::uint64_t local_count = 0;
  std::uint64_t local_capacity = 0;
  std::uint64_t servers_count = 0;
  std::uint64_t registered_items = 0;
  std::uint64_t bans_count = 0;
  std::uint64_t command_list_count = 0;
  std::uint64_t sync_reply_list_count = 0;
  std::uint64_t number_of_servers = 0;
  std::uint64_t direct_links = 0;
};

// Ten "<name> = <count>" lines, the address, "yep" for a private or loopback address ("127.",
// "10.", "192.168.") or "nope", and ":-b". The same in every language.
std::vector<std::string> format_server_stats_values(const ServerDebugCounters& counters);

}  // namespace korvane::protocol_text
