#pragma once
// The channel and chat keys of a FaceNap configuration: the [Channels] section, [Other]
// DengonEnabled and KankinEnabled, the two [Share] force-enter gates and the [NewReport]
// extended report keys, read in a fixed order into the values of the channel settings, the
// channel runtime policy and at most two force-enter channels, each absent key keeping its
// base value; or the first refusal. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/import/facenap/config_keys/force_enter_keys.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "state/channels/store/channel_runtime_policy.hpp"

namespace korvane::facenap {

// What the listener keys settled before the channel keys are read.
struct ChannelListenerValues {
  std::uint64_t session_limit = 0;
  std::optional<std::uint64_t> max_connections_line;  // [Server] MaxConnections, when present
  std::vector<std::uint16_t> client_ports;
};

struct ChannelKeys {
  bool show_operators = false;
  bool chat_timestamp = false;
  bool channel_rtf_enabled = false;
  bool enable_msgserv = false;
  bool channel_log_enabled = false;
  bool chat_flood_enabled = false;
  bool keyword_file_autojoin_enabled = false;
  bool prepend_channel_hash = false;
  std::string keyword_file_autojoin_prefix;
  std::uint32_t chat_flood_window_seconds = 0;
  std::uint32_t chat_flood_same_message_count = 0;
  std::uint32_t chat_flood_total_message_count = 0;
  bool force_enter_enabled = false;
  bool force_enter_confinement_enabled = false;
  bool force_enter_membership_gate_enabled = false;
  bool force_enter_exclude_from_membership_gate = false;
  std::vector<ForceEnterChannel> force_enter_channels;  // at most two, in file order
  bool allow_dynamic_create = false;
  std::uint8_t max_channels_per_user = 0;
  std::uint16_t max_channels_total = 0;
  std::uint16_t max_channel_public_bytes = 0;
  bool anonymous_leech_identity = false;
  bool extended_report_enabled = false;
  std::uint16_t extended_report_port = 0;
  bool extended_report_hide_small_or_hub = false;
  // The lines of the keys whose values a settings setter may still refuse, when present.
  std::optional<std::uint64_t> flood_repeat_line;
  std::optional<std::uint64_t> save_channel_log_line;
  std::optional<std::uint64_t> max_channels_line;
  std::optional<std::uint64_t> extended_report_line;
  friend bool operator==(const ChannelKeys&, const ChannelKeys&) = default;
};

[[nodiscard]] ConfigValueResult<ChannelKeys> read_channel_keys(const FaceNapConfig& config,
                                                               const open_nap_settings::OpenNapSettings& base,
                                                               const channel::ChannelRuntimePolicy& base_policy,
                                                               const ChannelListenerValues& listener);

}  // namespace korvane::facenap
