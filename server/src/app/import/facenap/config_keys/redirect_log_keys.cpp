#include "app/import/facenap/config_keys/redirect_log_keys.hpp"

#include <algorithm>
#include <array>

#include "app/import/facenap/config_keys/force_enter_keys.hpp"
#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr IniKeyRef kEnableRedirect{"Other2", "EnableRedirect"};
constexpr IniKeyRef kRedirectPort{"Other2", "RedirectPort"};
constexpr IniKeyRef kRedirectedServer{"Other2", "RedirectedServer"};
constexpr IniKeyRef kRedirectedCheckList{"Other2", "RedirectedServerCheckList"};
constexpr IniKeyRef kUserMode{"Console", "UserMode"};
constexpr IniKeyRef kLogLogin{"Log", "Login"};
constexpr IniKeyRef kLogSearch{"Log", "Search"};
constexpr IniKeyRef kLogTransfers{"Log", "Transfers"};

struct UserMode {
  std::string_view token;
  std::uint64_t bit = 0;
  bool notice = false;
};

// The named user modes in the order of the protocol's user-mode table.
constexpr std::array<UserMode, 27> kUserModes = {{
    {"ERROR", 0x2, false},          {"ANNOUNCE", 0x4, false},   {"MBAN", 0x10, true},
    {"MBANCONN", 0x20, true},       {"SBAN", 0x40, true},       {"SBANCONN", 0x80, true},
    {"CHANGE", 0x100, true},        {"KILL", 0x200, true},      {"LEVEL", 0x400, true},
    {"SERVER", 0x800, true},        {"MUZZLE", 0x1000, true},   {"PORT", 0x2000, false},
    {"WALLOP", 0x4000, true},       {"CLOAK", 0x8000, true},    {"FLOOD", 0x10000, true},
    {"MSG", 0x20000, false},        {"WHOIS", 0x40000, false},  {"BROWSE", 0x800000, false},
    {"MOTD", 0x1000000, false},     {"MFRIEND", 0x10000000, true}, {"SFRIEND", 0x20000000, false},
    {"CHANNEL", 0x100000, true},    {"REGISTER", 0x200000, true}, {"VAR", 0x400000, true},
    {"PING", 0x2000000, true},      {"LEECH", 0x4000000, true}, {"SAMENIC", 0x8000000, false},
}};
constexpr std::uint64_t kUnnamedBits = 0x1 | 0x8;

constexpr std::uint64_t known_user_mode_bits() {
  std::uint64_t bits = kUnnamedBits;
  for (const UserMode& mode : kUserModes) bits |= mode.bit;
  return bits;
}

// The items of a list value; a double quote refused, since it would change the split.
ConfigValueResult<std::vector<std::string_view>> list_items(const LocatedValue& value) {
  if (value.value.find('"') != std::string_view::npos) return std::unexpected(value_error(value, Kind::DoubleQuote));
  return argument_slices(protocol::split_arguments(value.value), value.value);
}

ConfigValueResult<std::vector<std::uint16_t>> read_redirect_ports(const LocatedValue& value) {
  const auto words = list_items(value);
  if (!words) return std::unexpected(words.error());
  std::vector<std::uint16_t> ports;
  for (const std::string_view word : *words) {
    const auto port = read_key_1_to_65535(LocatedValue{value.key, word, value.line});
    if (!port) return std::unexpected(port.error());
    if (std::ranges::find(ports, *port) == ports.end()) ports.push_back(*port);
  }
  return ports;
}

ConfigValueResult<void> check_servers(const LocatedValue& servers, std::span<const std::string_view> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!can_match_lowercase_host_port(items[i])) {
      return std::unexpected(value_error(servers, ConfigValueProblem::numbered(Kind::ItemNeverMatchesHostPort, i + 1)));
    }
  }
  return {};
}

ConfigValueResult<void> check_flags(const LocatedValue& list, std::span<const std::string_view> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] != "0" && items[i] != "1") {
      return std::unexpected(value_error(list, ConfigValueProblem::numbered(Kind::ItemNotZeroOrOne, i + 1)));
    }
  }
  return {};
}

ConfigValueResult<std::vector<RedirectTarget>> read_redirect_targets(const FaceNapConfig& config) {
  const auto servers = locate_config_value(config, kRedirectedServer);
  const auto checks = locate_config_value(config, kRedirectedCheckList);
  std::vector<std::string_view> server_items;
  std::vector<std::string_view> check_items;
  if (servers) {
    auto items = list_items(*servers);
    if (!items) return std::unexpected(items.error());
    server_items = std::move(*items);
  }
  if (checks) {
    auto items = list_items(*checks);
    if (!items) return std::unexpected(items.error());
    check_items = std::move(*items);
  }
  std::vector<RedirectTarget> targets;
  if (servers && checks) {
    if (server_items.size() != check_items.size()) {
      return std::unexpected(value_error(*checks, ConfigValueProblem::naming(Kind::ItemCountDiffers, kRedirectedServer)));
    }
    for (std::size_t i = 0; i < server_items.size(); ++i) {
      if (!can_match_lowercase_host_port(server_items[i])) {
        return std::unexpected(value_error(*servers, ConfigValueProblem::numbered(Kind::ItemNeverMatchesHostPort, i + 1)));
      }
      if (check_items[i] != "0" && check_items[i] != "1") {
        return std::unexpected(value_error(*checks, ConfigValueProblem::numbered(Kind::ItemNotZeroOrOne, i + 1)));
      }
      targets.push_back({std::string(server_items[i]), check_items[i] == "1"});
    }
  } else if (servers) {
    if (auto checked = check_servers(*servers, server_items); !checked) return std::unexpected(checked.error());
  } else if (checks) {
    if (auto checked = check_flags(*checks, check_items); !checked) return std::unexpected(checked.error());
  }
  return targets;
}

}  // namespace

std::vector<std::string_view> argument_slices(const protocol::ArgumentSpans& spans, std::string_view text) {
  std::vector<std::string_view> slices;
  slices.reserve(spans.size());
  for (const protocol::ArgumentSpan& span : spans) slices.push_back(text.substr(span.start, span.size()));
  return slices;
}

ConfigValueResult<RedirectKeys> read_redirect_keys(const FaceNapConfig& config, const RedirectBase& base,
                                                   std::span<const std::uint16_t> client_ports,
                                                   bool extended_report_enabled, std::uint16_t extended_report_port) {
  RedirectKeys keys{base.meta_ports, {}, base.redirect_enabled};
  if (auto read = read_flag_into(config, kEnableRedirect, keys.redirect_enabled); !read) {
    return std::unexpected(read.error());
  }
  const auto port_value = locate_config_value(config, kRedirectPort);
  if (port_value) {
    auto ports = read_redirect_ports(*port_value);
    if (!ports) return std::unexpected(ports.error());
    keys.meta_ports = std::move(*ports);
  }
  if (keys.redirect_enabled) {
    const std::optional<std::uint64_t> line = port_value ? std::optional(port_value->line) : std::nullopt;
    for (const std::uint16_t port : keys.meta_ports) {
      if (std::ranges::find(client_ports, port) != client_ports.end()) {
        return std::unexpected(key_error(kRedirectPort, line, ConfigValueProblem::naming(Kind::ConflictsWith, kServerPortsKey)));
      }
    }
    if (extended_report_enabled && std::ranges::find(keys.meta_ports, extended_report_port) != keys.meta_ports.end()) {
      return std::unexpected(key_error(kRedirectPort, line, ConfigValueProblem::naming(Kind::ConflictsWith, kNewReportPortKey)));
    }
  }
  auto targets = read_redirect_targets(config);
  if (!targets) return std::unexpected(targets.error());
  keys.targets = std::move(*targets);
  return keys;
}

ConfigValueResult<LogKeys> read_log_keys(const FaceNapConfig& config, const json::StoredLogOutputSettings& base) {
  LogKeys keys{{}, {}, base.hidden_notice_modes, base.login_logout, base.search_requests, base.file_transfers};
  if (const auto mode = locate_config_value(config, kUserMode)) {
    const auto number = read_integer_key(*mode);
    if (!number) return std::unexpected(number.error());
    if (*number < 0) return std::unexpected(value_error(*mode, Kind::OutOfRange));
    const auto bits = static_cast<std::uint64_t>(*number);
    if ((bits & ~known_user_mode_bits()) != 0) return std::unexpected(value_error(*mode, Kind::UnknownBits));
    keys.hidden_notice_modes.clear();
    for (const UserMode& named : kUserModes) {
      if ((bits & named.bit) == 0) continue;
      (named.notice ? keys.hidden_notice_modes : keys.discarded_user_mode_tokens).emplace_back(named.token);
    }
    if ((bits & 0x1) != 0) keys.discarded_user_mode_state_bits.push_back(0);
    if ((bits & 0x8) != 0) keys.discarded_user_mode_state_bits.push_back(3);
  }
  for (const auto& [key, target] : {std::pair{kLogLogin, &keys.login_logout}, std::pair{kLogSearch, &keys.search_requests},
                                    std::pair{kLogTransfers, &keys.file_transfers}}) {
    if (auto read = read_flag_into(config, key, *target); !read) return std::unexpected(read.error());
  }
  return keys;
}

}  // namespace korvane::facenap
