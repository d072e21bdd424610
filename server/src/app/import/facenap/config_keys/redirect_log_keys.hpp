#pragma once
// Two key groups of a FaceNap configuration: the redirect keys of [Other2] (the switch, the
// redirect ports and the redirect targets with their check flags) and the notice and log keys
// ([Console] UserMode as the hidden notice modes, [Log] as the log output switches). Each
// absent key keeps its base value; the first refused value ends the reader. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/config_keys/config_values.hpp"
#include "arguments.hpp"
#include "base/json/records/log_output_settings.hpp"

namespace korvane::facenap {

struct RedirectTarget {
  std::string host_port;
  bool check = false;
  friend bool operator==(const RedirectTarget&, const RedirectTarget&) = default;
};

struct RedirectKeys {
  std::vector<std::uint16_t> meta_ports;  // each once, in the order written
  std::vector<RedirectTarget> targets;
  bool redirect_enabled = false;
  friend bool operator==(const RedirectKeys&, const RedirectKeys&) = default;
};

// The base link settings' values that absent keys keep.
struct RedirectBase {
  std::vector<std::uint16_t> meta_ports;
  bool redirect_enabled = false;
};

// `client_ports` are the listen ports of [Server] Ports; the extended report switch and port
// are those the channel group settled.
[[nodiscard]] ConfigValueResult<RedirectKeys> read_redirect_keys(const FaceNapConfig& config, const RedirectBase& base,
                                                                 std::span<const std::uint16_t> client_ports,
                                                                 bool extended_report_enabled,
                                                                 std::uint16_t extended_report_port);

// The pieces of `text` that the spans of split_arguments mark.
std::vector<std::string_view> argument_slices(const protocol::ArgumentSpans& spans, std::string_view text);

struct LogKeys {
  std::vector<std::string> discarded_user_mode_tokens;  // named modes set that are no notice modes
  std::vector<std::uint8_t> discarded_user_mode_state_bits;  // 0 and 3, the unnamed bits set
  std::vector<std::string> hidden_notice_modes;
  bool login_logout = false;
  bool search_requests = false;
  bool file_transfers = false;
  friend bool operator==(const LogKeys&, const LogKeys&) = default;
};

[[nodiscard]] ConfigValueResult<LogKeys> read_log_keys(const FaceNapConfig& config,
                                                       const json::StoredLogOutputSettings& base);

}  // namespace korvane::facenap
