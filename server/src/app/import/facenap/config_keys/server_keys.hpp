#pragma once
// The [Server] keys of a FaceNap configuration that decide where clients connect and who may
// log in: the listener group (Ports, SocketsInterface, MaxConnections, TimeoutLogin, ReportHost,
// Language) and the login group (NetworkHub, RegisteredOnly, NoregistLeech, CheckLoginPass,
// LoginPass). Absent keys leave their value unset for the defaults to fill. The entrance
// password is held as a secret and appears in no refusal. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "secret.hpp"
#include "settings/record/open_nap_settings.hpp"

namespace korvane::facenap {

struct ListenerKeys {
  std::optional<std::vector<std::uint16_t>> ports;  // distinct, at most 8, in order; none when absent
  std::optional<std::uint64_t> ports_line;
  bans::IpAddress listen_address;  // 0.0.0.0 unless [Server] SocketsInterface names one
  // One endpoint per port on the listen address; none when [Server] Ports is absent.
  std::optional<std::vector<open_nap_settings::ListenerEndpoint>> endpoints;
  std::uint64_t dropped_port_words = 0;
  std::optional<std::uint64_t> session_limit;  // 1 to 65535
  std::optional<std::uint64_t> max_connections_line;
  std::optional<std::uint64_t> login_timeout_seconds;  // at least 1
  std::optional<std::string> server_name;  // the checked [Server] ReportHost
  std::optional<std::uint64_t> report_host_line;
  std::optional<open_nap_settings::ProtocolLocale> protocol_locale;
  friend bool operator==(const ListenerKeys&, const ListenerKeys&) = default;
};

[[nodiscard]] ConfigValueResult<ListenerKeys> read_listener_keys(const FaceNapConfig& config);

struct LoginKeys {
  std::optional<bool> network_hub;           // also the link group's hub mode
  std::optional<bool> allow_unregistered;    // set only when NetworkHub and RegisteredOnly are both present
  std::optional<std::uint64_t> unregistered_level;  // 0 (Leech) or 1 (User)
  std::optional<protocol::SecretBytes> login_password;  // none when absent or empty
  std::optional<std::uint64_t> login_pass_line;
};

[[nodiscard]] ConfigValueResult<LoginKeys> read_login_keys(const FaceNapConfig& config);

}  // namespace korvane::facenap
