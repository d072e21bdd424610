#include "protocol/text/renderers/server_stats_renderers.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::protocol_text {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

TEST(ServerStatsLines, EveryLineInOrderWithGroupedPlainAndGigabyteForms) {
  ServerStatsReport report;
  report.server_name = "korvane.test";
  report.version = "Korvane 1.0";
  report.uptime_seconds = 90061;
  report.local = {2, 500, 1234567, 3 * kGiB + 17};
  report.network = {0, 900, 0, kGiB - 1};
  report.peak_local_users = 7;
  report.peak_network_users = 12;
  report.peak_local_files = 1234567;
  report.peak_network_files = 2000;
  report.peak_local_bytes = 5 * kGiB;
  report.peak_network_bytes = 1234 * kGiB;
  report.connections = 1000;
  report.transfers = 12;
  report.searches = 4567;
  report.successful_searches = 1;
  report.search_hits = 1000000;
  report.browses = 3;
  report.browsed_files = 9999;
  report.sockets = 1234;
  report.servers = 0;
  report.bytes_in = 1234567;
  report.bytes_out = 0;
  report.last_minute_bytes_in = 61439;
  report.last_minute_bytes_out = 61440;
  const std::vector<std::string> expected{
      "Statistics for korvane.test - Korvane 1.0",
      "Local: 2/500 users, 1.234.567 files, 3 GB.",
      "Local averages: 617283 files/user, 1 GB/user.",
      "Network: 0/900 users, 0 files, 0 GB.",
      "Network averages: 0 files/user, 0 GB/user.",
      "Maximum users: 7 local, 12 network.",
      "Maximum files: 1.234.567 local, 2.000 network.",
      "Maximum GB:    5 local, 1.234 network.",
      "1.000 connections, 12 transfers. ",
      "4.567 searches, 1 successful, 1.000.000 total hits returned.",
      "3 browses, 9.999 files browsed.",
      "1234 sockets used.",
      "0 linked servers.",
      "Uptime: 1 days, 1 hours, 1 min.",
      "Total bandwidth used: 1.234.567 bytes in, 0 bytes out.",
      "Last minute: 0.9 K/s in, 1.0 K/s out",
      "."};
  EXPECT_EQ(render_server_stats_lines(report, ProtocolLocale::En), expected);
}

TEST(ServerStatsLines, UptimeShowsHoursWithDaysAndNeverSeconds) {
  struct Case {
    std::uint64_t seconds;
    std::string text;
  };
  const Case cases[] = {{0, "0 min."},
                        {59, "0 min."},
                        {3599, "59 min."},
                        {3600, "1 hours, 0 min."},
                        {86400, "1 days, 0 hours, 0 min."},
                        {90061, "1 days, 1 hours, 1 min."}};
  for (const Case& c : cases) EXPECT_EQ(format_stats_uptime(c.seconds, ProtocolLocale::En), c.text) << c.seconds;
}

TEST(ServerStatsLines, LastMinuteRateTruncatesToOneDecimal) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0.0"}, {6143, "0.0"}, {6144, "0.1"}, {61439, "0.9"}, {61440, "1.0"}, {614400 + 6144 * 3, "10.3"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_last_minute_rate(bytes), text) << bytes;
}

TEST(ServerDebugLines, TenCountsTheAddressItsPrivateFlagAndTheSignOff) {
  ServerDebugCounters counters;
  counters.address = "192.168.1.5";
  counters.online_items = 18446744073709551615ULL;
  counters.local_count = 1;
  counters.local_capacity = 2;
  counters.servers_count = 3;
  counters.registered_items = 4;
  counters.bans_count = 5;
  counters.command_list_count = 6;
  counters.sync_reply_list_count = 7;
  counters.number_of_servers = 8;
  counters.direct_links = 9;
  const std::vector<std::string> expected{"DB_Online Items = 18446744073709551615",
                                          "DB_Local.Count = 1",
                                          "DB_Local.Capacity = 2",
                                          "DB_Servers.Count = 3",
                                          "DB_Registered Items = 4",
                                          "DB_Bans.Count = 5",
                                          "Cmd_List.Count = 6",
                                          "Sync_Reply_List.Count = 7",
                                          "Num_Servers = 8",
                                          "Direct_Links = 9",
                                          "192.168.1.5",
                                          "yep",
                                          ":-b"};
  EXPECT_EQ(format_server_stats_values(counters), expected);

  const std::pair<std::string, std::string> addresses[] = {{"10.0.0.1", "yep"},    {"127.0.0.1", "yep"},
                                                           {"100.1.1.1", "nope"},  {"172.16.0.1", "nope"},
                                                           {"192.169.0.1", "nope"}, {"0.0.0.0", "nope"}};
  for (const auto& [address, flag] : addresses) {
    counters.address = address;
    EXPECT_EQ(format_server_stats_values(counters).at(11), flag) << address;
  }
}

}  // namespace
}  // namespace korvane::protocol_text
