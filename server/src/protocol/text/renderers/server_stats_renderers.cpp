#include "protocol/text/renderers/server_stats_renderers.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "protocol/text/catalog.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::protocol_text {
namespace {

std::string plain(std::uint64_t value) { return std::to_string(value); }
std::string gigabytes(std::uint64_t bytes) { return format_thousands(bytes >> 30); }

std::string population_line(Key key, const ServerPopulation& figures, ProtocolLocale locale) {
  const std::string users = plain(figures.users);
  const std::string max_users = plain(figures.max_users);
  const std::string files = format_thousands(figures.files);
  const std::string size = gigabytes(figures.bytes);
  return render_protocol_text(
      key, locale, {{"users", users}, {"max_users", max_users}, {"files", files}, {"gigabytes", size}});
}

std::string average_line(Key key, const ServerPopulation& figures, ProtocolLocale locale) {
  const std::uint64_t users = figures.users;
  const std::string files = plain(users == 0 ? 0 : figures.files / users);
  const std::string size = format_thousands(users == 0 ? 0 : (figures.bytes >> 30) / users);
  return render_protocol_text(key, locale, {{"files", files}, {"gigabytes", size}});
}

std::string pair_line(Key key, std::string local, std::string network, ProtocolLocale locale) {
  return render_protocol_text(key, locale, {{"local", local}, {"network", network}});
}

bool private_or_loopback(std::string_view address) {
  return address.starts_with("127.") || address.starts_with("10.") || address.starts_with("192.168.");
}

}  // namespace

std::string format_stats_uptime(std::uint64_t seconds, ProtocolLocale locale) {
  std::string text = plain(seconds / 60 % 60);
  text += lookup_protocol_text(Key::STATS_UPTIME_MINUTES, locale);
  if (seconds >= 3600) {
    text = plain(seconds / 3600 % 24) + std::string(lookup_protocol_text(Key::STATS_UPTIME_HOURS, locale)) + text;
  }
  if (seconds >= 86400) {
    text = plain(seconds / 86400) + std::string(lookup_protocol_text(Key::STATS_UPTIME_DAYS, locale)) + text;
  }
  return text;
}

std::string format_last_minute_rate(std::uint64_t bytes) {
  return plain(bytes / 61440) + "." + plain(bytes / 6144 % 10);
}

std::vector<std::string> render_server_stats_lines(const ServerStatsReport& report, ProtocolLocale locale) {
  std::vector<std::string> lines;
  lines.reserve(17);
  lines.push_back(render_protocol_text(Key::STATS_TITLE, locale,
                                       {{"server_name", report.server_name}, {"version", report.version}}));
  lines.push_back(population_line(Key::STATS_LOCAL, report.local, locale));
  lines.push_back(average_line(Key::STATS_LOCAL_AVERAGE, report.local, locale));
  lines.push_back(population_line(Key::STATS_NETWORK, report.network, locale));
  lines.push_back(average_line(Key::STATS_NETWORK_AVERAGE, report.network, locale));
  lines.push_back(pair_line(Key::STATS_MAX_USERS, plain(report.peak_local_users), plain(report.peak_network_users),
                            locale));
  lines.push_back(pair_line(Key::STATS_MAX_FILES, format_thousands(report.peak_local_files),
                            format_thousands(report.peak_network_files), locale));
  lines.push_back(pair_line(Key::STATS_MAX_SIZE, gigabytes(report.peak_local_bytes),
                            gigabytes(report.peak_network_bytes), locale));
  const std::string connections = format_thousands(report.connections);
  const std::string transfers = format_thousands(report.transfers);
  lines.push_back(
      render_protocol_text(Key::STATS_CONNECTIONS, locale, {{"connections", connections}, {"transfers", transfers}}));
  const std::string searches = format_thousands(report.searches);
  const std::string successful = format_thousands(report.successful_searches);
  const std::string hits = format_thousands(report.search_hits);
  lines.push_back(render_protocol_text(Key::STATS_SEARCHES, locale,
                                       {{"searches", searches}, {"successful", successful}, {"hits", hits}}));
  const std::string browses = format_thousands(report.browses);
  const std::string browsed = format_thousands(report.browsed_files);
  lines.push_back(render_protocol_text(Key::STATS_BROWSES, locale, {{"browses", browses}, {"files", browsed}}));
  const std::string sockets = plain(report.sockets);
  lines.push_back(render_protocol_text(Key::STATS_SOCKETS, locale, {{"sockets", sockets}}));
  const std::string servers = plain(report.servers);
  lines.push_back(render_protocol_text(Key::STATS_SERVERS, locale, {{"servers", servers}}));
  const std::string uptime = format_stats_uptime(report.uptime_seconds, locale);
  lines.push_back(render_protocol_text(Key::STATS_UPTIME, locale, {{"uptime", uptime}}));
  const std::string bytes_in = format_thousands(report.bytes_in);
  const std::string bytes_out = format_thousands(report.bytes_out);
  lines.push_back(
      render_protocol_text(Key::STATS_BANDWIDTH, locale, {{"bytes_in", bytes_in}, {"bytes_out", bytes_out}}));
  const std::string kb_in = format_last_minute_rate(report.last_minute_bytes_in);
  const std::string kb_out = format_last_minute_rate(report.last_minute_bytes_out);
  lines.push_back(render_protocol_text(Key::STATS_LAST_MINUTE, locale, {{"kb_in", kb_in}, {"kb_out", kb_out}}));
  lines.emplace_back(".");
  return lines;
}

std::vector<std::string> format_server_stats_values(const ServerDebugCounters& counters) {
  const std::array<std::pair<std::string_view, std::uint64_t>, 10> named{{
      {"DB_Online Items = ", counters.online_items},
      {"DB_Local.Count = ", counters.local_count},
      {"DB_Local.Capacity = ", counters.local_capacity},
      {"DB_Servers.Count = ", counters.servers_count},
      {"DB_Registered Items = ", counters.registered_items},
      {"DB_Bans.Count = ", counters.bans_count},
      {"Cmd_List.Count = ", counters.command_list_count},
      {"Sync_Reply_List.Count = ", counters.sync_reply_list_count},
      {"Num_Servers = ", counters.number_of_servers},
      {"Direct_Links = ", counters.direct_links},
  }};
  std::vector<std::string> lines;
  lines.reserve(13);
  for (const auto& [name, value] : named) lines.push_back(std::string(name) + plain(value));
  lines.push_back(counters.address);
  lines.emplace_back(private_or_loopback(counters.address) ? "yep" : "nope");
  lines.emplace_back(":-b");
  return lines;
}

}  // namespace korvane::protocol_text
