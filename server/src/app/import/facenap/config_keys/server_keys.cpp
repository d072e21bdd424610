#include "app/import/facenap/config_keys/server_keys.hpp"

#include <algorithm>

#include "app/import/facenap/config_keys/shared_key_refs.hpp"
#include "network/client_listener/listener_plan.hpp"
#include "settings/record/role_labels.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;
using open_nap_settings::DisplayLabelFault;

constexpr IniKeyRef kSocketsInterface{"Server", "SocketsInterface"};
constexpr IniKeyRef kTimeoutLogin{"Server", "TimeoutLogin"};
constexpr IniKeyRef kReportHost{"Server", "ReportHost"};
constexpr IniKeyRef kLanguage{"Server", "Language"};
constexpr IniKeyRef kRegisteredOnly{"Server", "RegisteredOnly"};
constexpr IniKeyRef kNoregistLeech{"Server", "NoregistLeech"};
constexpr IniKeyRef kCheckLoginPass{"Server", "CheckLoginPass"};
constexpr IniKeyRef kLoginPass{"Server", "LoginPass"};

constexpr std::size_t kMaxPortWords = 8;
constexpr std::size_t kServerNameFrameLimit = 65535;
constexpr std::size_t kMaxLoginPasswordBytes = 1024;

bool has_digit(std::string_view word) { return std::ranges::any_of(word, [](char c) { return c >= '0' && c <= '9'; }); }

struct PortList {
  std::vector<std::uint16_t> ports;
  std::uint64_t dropped = 0;
};

ConfigValueResult<PortList> read_port_words(const LocatedValue& value) {
  std::vector<std::string_view> words;
  for (std::size_t start = 0;;) {
    const std::size_t space = value.value.find(' ', start);
    words.push_back(value.value.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (words.size() > kMaxPortWords) return std::unexpected(value_error(value, Kind::TooManyPortWords));
  PortList list;
  for (std::size_t position = 0; position < words.size(); ++position) {
    const std::string_view word = words[position];
    const auto number = parse_ini_integer(word);
    bool dropped = false;
    if (number) {
      if (*number < 0 || *number > 65535) return std::unexpected(value_error(value, Kind::OutOfRange));
      dropped = *number == 0;
    } else if (number.error() == IniIntegerFailure::OutOfRange) {
      return std::unexpected(value_error(value, Kind::OutOfRange));
    } else if (has_digit(word)) {
      return std::unexpected(value_error(value, Kind::BadPortWord));
    } else {
      dropped = true;
    }
    if (dropped) {
      if (position == 0) return std::unexpected(value_error(value, Kind::BadFirstPortWord));
      ++list.dropped;
      continue;
    }
    const auto port = static_cast<std::uint16_t>(*number);
    if (std::ranges::find(list.ports, port) != list.ports.end()) {
      return std::unexpected(value_error(value, Kind::RepeatedPort));
    }
    list.ports.push_back(port);
  }
  if (list.ports.empty()) return std::unexpected(value_error(value, Kind::NoPort));
  return list;
}

Kind display_label_problem(DisplayLabelFault fault) {
  switch (fault) {
    case DisplayLabelFault::Empty: return Kind::Empty;
    case DisplayLabelFault::ControlCharacter: return Kind::ControlCharacter;
    case DisplayLabelFault::DoubleQuote: return Kind::DoubleQuote;
    case DisplayLabelFault::NotCp932: return Kind::NotCp932;
    case DisplayLabelFault::MotdFrames: return Kind::UnacceptableServerName;
  }
  return Kind::UnacceptableServerName;
}

bool is_graphic_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x21 && c <= 0x7e; });
}

}  // namespace

ConfigValueResult<ListenerKeys> read_listener_keys(const FaceNapConfig& config) {
  ListenerKeys keys;
  keys.listen_address = bans::IpAddress{};  // 0.0.0.0
  if (const auto ports = locate_config_value(config, kServerPortsKey)) {
    auto list = read_port_words(*ports);
    if (!list) return std::unexpected(list.error());
    keys.ports = std::move(list->ports);
    keys.ports_line = ports->line;
    keys.dropped_port_words = list->dropped;
  }
  if (const auto interface = locate_config_value(config, kSocketsInterface); interface && !interface->value.empty()) {
    const auto address = bans::parse_ipv4_dotted_quad(interface->value);
    if (!address) return std::unexpected(value_error(*interface, Kind::NotIpv4Address));
    keys.listen_address = *address;
  }
  if (keys.ports) {
    std::vector<open_nap_settings::ListenerEndpoint> endpoints;
    for (const std::uint16_t port : *keys.ports) endpoints.push_back({keys.listen_address, port});
    const bool has_zero = std::ranges::any_of(endpoints, [](const auto& endpoint) { return endpoint.port == 0; });
    if (has_zero || !open_nap_listener::find_duplicate_endpoint(endpoints)) {
      return std::unexpected(reject_key(keys.ports_line, kServerPortsKey));
    }
    keys.endpoints = std::move(endpoints);
  }
  if (const auto connections = locate_config_value(config, kServerMaxConnectionsKey)) {
    const auto limit = read_integer_between(*connections, 1, 65535);
    if (!limit) return std::unexpected(limit.error());
    keys.session_limit = static_cast<std::uint64_t>(*limit);
    keys.max_connections_line = connections->line;
  }
  if (const auto timeout = locate_config_value(config, kTimeoutLogin)) {
    const auto millis = read_integer_key(*timeout);
    if (!millis) return std::unexpected(millis.error());
    if (*millis < 1000) return std::unexpected(value_error(*timeout, Kind::ShorterThanOneSecond));
    if (*millis % 1000 != 0) return std::unexpected(value_error(*timeout, Kind::NotWholeSeconds));
    keys.login_timeout_seconds = static_cast<std::uint64_t>(*millis / 1000);
  }
  if (const auto host = locate_config_value(config, kReportHost)) {
    if (const auto checked = open_nap_settings::validate_display_label(host->value, kServerNameFrameLimit); !checked) {
      return std::unexpected(value_error(*host, display_label_problem(checked.error())));
    }
    keys.server_name = std::string(host->value);
    keys.report_host_line = host->line;
  }
  if (const auto language = locate_config_value(config, kLanguage)) {
    if (language->value == "japanese") {
      keys.protocol_locale = open_nap_settings::ProtocolLocale::ja_jp;
    } else if (language->value == "english") {
      keys.protocol_locale = open_nap_settings::ProtocolLocale::en;
    } else {
      return std::unexpected(value_error(*language, Kind::UnknownLanguage));
    }
  }
  return keys;
}

ConfigValueResult<LoginKeys> read_login_keys(const FaceNapConfig& config) {
  LoginKeys keys;
  const auto hub = read_flag_key(config, kServerNetworkHubKey);
  if (!hub) return std::unexpected(hub.error());
  keys.network_hub = *hub;
  const auto registered_only = read_flag_key(config, kRegisteredOnly);
  if (!registered_only) return std::unexpected(registered_only.error());
  if (*hub && *registered_only) keys.allow_unregistered = **hub || !**registered_only;
  const auto leech = read_flag_key(config, kNoregistLeech);
  if (!leech) return std::unexpected(leech.error());
  if (*leech) keys.unregistered_level = **leech ? 0 : 1;
  if (const auto check = locate_config_value(config, kCheckLoginPass)) {
    if (check->value == "1") return std::unexpected(value_error(*check, Kind::OnlyZeroAccepted));
    if (check->value != "0") return std::unexpected(value_error(*check, Kind::NotZeroOrOne));
  }
  if (const auto password = locate_config_value(config, kLoginPass)) {
    keys.login_pass_line = password->line;
    if (!is_graphic_ascii(password->value)) return std::unexpected(value_error(*password, Kind::NotGraphicAscii));
    if (password->value.find('"') != std::string_view::npos) {
      return std::unexpected(value_error(*password, Kind::DoubleQuote));
    }
    if (password->value.size() > kMaxLoginPasswordBytes) {
      return std::unexpected(value_error(*password, Kind::UnacceptablePassword));
    }
    if (!password->value.empty()) keys.login_password.emplace(password->value);
  }
  return keys;
}

}  // namespace korvane::facenap
