#include "commands/motd/motd_template.hpp"

#include <optional>

#include "settings/documents/version_banner.hpp"
#include "protocol/text/text_helpers.hpp"

namespace korvane::server_motd {
namespace {

constexpr std::array<std::string_view, 11> kSpeedNames = {
    "Unknown", "14.4", "28.8", "33.6", "56K", "ISDN-64K", "ISDN-128K", "Cable", "DSL", "T1", "T3"};

std::string plain(std::uint64_t value) { return std::to_string(value); }
std::string grouped(std::uint64_t value) { return protocol_text::format_thousands(value); }
constexpr std::uint64_t gibibytes(std::uint64_t bytes) { return bytes >> 30; }
constexpr std::uint64_t average(std::uint64_t total, std::uint64_t count) {
  return count == 0 ? 0 : total / count;
}

// The last dot-separated part of the version.
std::string_view build_number() {
  const std::string_view version = open_nap_settings::PRODUCT_VERSION;
  return version.substr(version.rfind('.') + 1);
}

std::optional<std::string> variable_value(const MotdContext& c, std::string_view name) {
  const bool s = c.stats_available;
  const std::uint64_t users = s ? c.users : 0;
  const std::uint64_t users_local = s ? c.users_local : 0;
  const std::uint64_t files = s ? c.files : 0;
  const std::uint64_t files_local = s ? c.files_local : 0;
  const std::uint64_t gb = gibibytes(s ? c.bytes : 0);
  const std::uint64_t gb_local = gibibytes(s ? c.bytes_local : 0);

  if (name == "user") return c.user;
  if (name == "server") return c.server;
  if (name == "level") return c.level;
  if (name == "levelnum") return plain(c.level_number);
  if (name == "client") return c.client;
  if (name == "speed") return std::string(speed_name(c.speed));
  if (name == "minshare") return c.share_limits.min_share;
  if (name == "maxshare") return c.share_limits.max_share;
  if (name == "minsharesize") return c.share_limits.min_share_size + " MB";
  if (name == "maxusers") return plain(s ? c.max_users : 0);
  if (name == "maxusers_total") return plain(s ? c.max_users_total : 0);
  if (name == "version") return open_nap_settings::format_version_banner();
  if (name == "build") return std::string(build_number());
  if (name == "console") return c.console;
  if (name == "users") return plain(users);
  if (name == "users_local") return plain(users_local);
  if (name == "files") return plain(files);
  if (name == "files_local") return plain(files_local);
  if (name == "files_ex") return grouped(files);
  if (name == "files_local_ex") return grouped(files_local);
  if (name == "gb") return plain(gb);
  if (name == "gb_ex") return grouped(gb);
  if (name == "gb_local") return plain(gb_local);
  if (name == "gb_local_ex") return grouped(gb_local);
  if (name == "servers") return plain(s ? c.servers : 0);
  if (name == "connections") return plain(c.connections);
  if (name == "memory") return plain(c.memory);
  if (name == "memory_ex") return grouped(c.memory);
  if (name == "avgfiles") return grouped(average(files, users));
  if (name == "avggig") return grouped(average(gb, users));
  if (name == "avgfiles_local") return grouped(average(files_local, users_local));
  if (name == "avggig_local") return grouped(average(gb_local, users_local));
  if (name == "transfers") return grouped(c.transfers);
  if (name == "searches") return grouped(c.searches);
  return std::nullopt;
}

}  // namespace

bool motd_uses_statistics(std::string_view motd) {
  // Each "$name$" is looked for where the name stands between two dollar signs, without building
  // the written form.
  for (const std::string_view name : kMotdStatisticsVariables) {
    for (std::size_t at = motd.find(name, 1); at != std::string_view::npos; at = motd.find(name, at + 1)) {
      if (motd[at - 1] == '$' && at + name.size() < motd.size() && motd[at + name.size()] == '$') return true;
    }
  }
  return false;
}

std::string_view speed_name(std::uint8_t speed) {
  return speed < kSpeedNames.size() ? kSpeedNames[speed] : kSpeedNames[0];
}

std::string render_motd_template(const MotdContext& context, std::string_view line) {
  std::string out;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const std::size_t open = line.find('$', pos);
    if (open == std::string_view::npos) break;
    out.append(line.substr(pos, open - pos));
    const std::size_t close = line.find('$', open + 1);
    std::optional<std::string> value;
    if (close != std::string_view::npos) {
      value = variable_value(context, line.substr(open + 1, close - open - 1));
    }
    if (!value) {
      out.push_back('$');
      pos = open + 1;
      continue;
    }
    out += *value;
    pos = close + 1;
  }
  if (pos < line.size()) out.append(line.substr(pos));
  return out;
}

}  // namespace korvane::server_motd
