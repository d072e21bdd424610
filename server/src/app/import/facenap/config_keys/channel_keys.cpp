#include "app/import/facenap/config_keys/channel_keys.hpp"

#include <algorithm>

#include "app/import/facenap/config_keys/shared_key_refs.hpp"

namespace korvane::facenap {
namespace {

using Kind = ConfigValueProblemKind;

constexpr IniKeyRef kShowOperators{"Channels", "ShowOperators"};
constexpr IniKeyRef kTimeStamp{"Channels", "TimeStamp"};
constexpr IniKeyRef kRtf{"Channels", "rtf_enable"};
constexpr IniKeyRef kDengon{"Other", "DengonEnabled"};
constexpr IniKeyRef kSaveChannelLog{"Channels", "SaveChannelLog"};
constexpr IniKeyRef kFloodEnabled{"Channels", "FloodEnabled"};
constexpr IniKeyRef kFloodSame{"Channels", "FloodSame"};
constexpr IniKeyRef kFuriwake{"Channels", "ForceEnterFuriwake"};
constexpr IniKeyRef kFuriwakeText{"Channels", "ChannelsFuriwakeText"};
constexpr IniKeyRef kIrcStyle{"Channels", "IRCStyle"};
constexpr IniKeyRef kForceEnter{"Channels", "ForceEnter"};
constexpr IniKeyRef kOtherKankin{"Other", "KankinEnabled"};
constexpr IniKeyRef kOther2Kankin{"Other2", "KankinEnabled"};
constexpr IniKeyRef kNotJoinChannel{"Share", "AllBlock_NotJoinChannel"};
constexpr IniKeyRef kExceptForceChannel{"Share", "AllBlock_ExceptForceChannel"};
constexpr IniKeyRef kAllowCreate{"Channels", "AllowCreate"};
constexpr IniKeyRef kMaxChannelsTotal{"Channels", "MaxChannelsTotal"};
constexpr IniKeyRef kMaxChatMessage{"Channels", "MaxChatMessage"};
constexpr IniKeyRef kNoLeechSecret{"Channels", "NoLeechSecret"};
constexpr IniKeyRef kReportEnabled{"NewReport", "Enabled"};
constexpr IniKeyRef kReportHideHub{"NewReport", "HideHub"};

// The window FaceNap counts its flood repeats in.
constexpr std::uint32_t kFaceNapFloodWindowSeconds = 10;

ChannelKeys base_channel_keys(const open_nap_settings::OpenNapSettings& base,
                              const channel::ChannelRuntimePolicy& policy) {
  ChannelKeys keys;
  keys.show_operators = base.show_operators;
  keys.chat_timestamp = base.chat_timestamp;
  keys.channel_rtf_enabled = base.channel_rtf_enabled;
  keys.enable_msgserv = base.enable_msgserv;
  keys.channel_log_enabled = base.channel_log_enabled;
  keys.chat_flood_enabled = base.chat_flood_enabled;
  keys.keyword_file_autojoin_enabled = base.keyword_file_autojoin_enabled;
  keys.prepend_channel_hash = base.prepend_channel_hash;
  keys.keyword_file_autojoin_prefix = base.keyword_file_autojoin_prefix;
  keys.chat_flood_window_seconds = base.chat_flood_window_seconds;
  keys.chat_flood_same_message_count = base.chat_flood_same_message_count;
  keys.chat_flood_total_message_count = base.chat_flood_total_message_count;
  keys.force_enter_enabled = base.force_enter.enabled;
  keys.force_enter_confinement_enabled = base.force_enter.confinement_enabled;
  keys.force_enter_membership_gate_enabled = base.force_enter.membership_gate_enabled;
  keys.force_enter_exclude_from_membership_gate = base.force_enter.exclude_from_membership_gate;
  keys.allow_dynamic_create = policy.allow_dynamic_create;
  keys.max_channels_per_user = policy.max_channels_per_user;
  keys.max_channels_total = policy.max_channels_total;
  keys.max_channel_public_bytes = policy.max_channel_public_bytes;
  keys.anonymous_leech_identity = policy.anonymous_leech_identity;
  keys.extended_report_enabled = base.extended_report_enabled;
  keys.extended_report_port = base.extended_report_port;
  keys.extended_report_hide_small_or_hub = base.extended_report_hide_small_or_hub;
  return keys;
}

std::optional<std::uint64_t> line_of(const std::optional<LocatedValue>& value) {
  return value ? std::optional(value->line) : std::nullopt;
}

// [Channels] FloodRepeat and FloodSame change the flood limits only together, with fewer equal
// messages than messages in all.
ConfigValueResult<void> read_flood_keys(const FaceNapConfig& config, ChannelKeys& keys) {
  const auto repeat = locate_config_value(config, kFloodRepeat);
  std::optional<std::uint32_t> total;
  if (repeat) {
    const auto number = read_positive_u32_key(*repeat);
    if (!number) return std::unexpected(number.error());
    total = *number;
    keys.flood_repeat_line = repeat->line;
  }
  const auto same = locate_config_value(config, kFloodSame);
  if (!same) return {};
  const auto equal = read_positive_u32_key(*same);
  if (!equal) return std::unexpected(equal.error());
  if (!total) return {};
  if (*equal >= *total) {
    return std::unexpected(value_error(*same, ConfigValueProblem::naming(Kind::ConflictsWith, kFloodRepeat)));
  }
  keys.chat_flood_window_seconds = kFaceNapFloodWindowSeconds;
  keys.chat_flood_total_message_count = *total;
  keys.chat_flood_same_message_count = *equal;
  return {};
}

ConfigValueResult<void> read_force_enter_channels(const FaceNapConfig& config, const ChannelListenerValues& listener,
                                                  ChannelKeys& keys) {
  const auto session_limit = static_cast<std::uint16_t>(listener.session_limit);
  for (const ForceEnterKeys* which : {&kFirstForceEnterKeys, &kSecondForceEnterKeys}) {
    auto channel = read_force_enter_channel(config, *which, keys.prepend_channel_hash, session_limit,
                                            listener.max_connections_line);
    if (!channel) return std::unexpected(channel.error());
    if (!*channel) continue;
    for (const ForceEnterChannel& taken : keys.force_enter_channels) {
      if (taken.registered.name == (*channel)->registered.name) {
        return std::unexpected(key_error((*channel)->source_key, (*channel)->line,
                                         ConfigValueProblem::naming(Kind::ConflictsWith, taken.source_key)));
      }
    }
    keys.force_enter_channels.push_back(std::move(**channel));
  }
  return {};
}

}  // namespace

ConfigValueResult<ChannelKeys> read_channel_keys(const FaceNapConfig& config,
                                                 const open_nap_settings::OpenNapSettings& base,
                                                 const channel::ChannelRuntimePolicy& base_policy,
                                                 const ChannelListenerValues& listener) {
  ChannelKeys keys = base_channel_keys(base, base_policy);
  for (const auto& [key, target] : {std::pair{kShowOperators, &keys.show_operators},
                                    std::pair{kTimeStamp, &keys.chat_timestamp},
                                    std::pair{kRtf, &keys.channel_rtf_enabled},
                                    std::pair{kDengon, &keys.enable_msgserv},
                                    std::pair{kSaveChannelLog, &keys.channel_log_enabled},
                                    std::pair{kFloodEnabled, &keys.chat_flood_enabled}}) {
    if (auto read = read_flag_into(config, key, *target); !read) return std::unexpected(read.error());
  }
  keys.save_channel_log_line = line_of(locate_config_value(config, kSaveChannelLog));
  if (auto flood = read_flood_keys(config, keys); !flood) return std::unexpected(flood.error());
  if (auto read = read_flag_into(config, kFuriwake, keys.keyword_file_autojoin_enabled); !read) {
    return std::unexpected(read.error());
  }
  if (const auto prefix = locate_config_value(config, kFuriwakeText)) {
    if (has_control_character(prefix->value)) return std::unexpected(value_error(*prefix, Kind::ControlCharacter));
    keys.keyword_file_autojoin_prefix = std::string(prefix->value);
  }
  if (const auto irc = locate_config_value(config, kIrcStyle)) {
    if (irc->value == "0") return std::unexpected(value_error(*irc, Kind::OnlyOneAccepted));
    if (irc->value != "1") return std::unexpected(value_error(*irc, Kind::NotZeroOrOne));
    keys.prepend_channel_hash = true;
  }
  if (auto read = read_flag_into(config, kForceEnter, keys.force_enter_enabled); !read) {
    return std::unexpected(read.error());
  }
  const auto confinement = read_paired_flag_keys(config, kOtherKankin, kOther2Kankin);
  if (!confinement) return std::unexpected(confinement.error());
  if (*confinement) keys.force_enter_confinement_enabled = **confinement;
  if (auto read = read_flag_into(config, kNotJoinChannel, keys.force_enter_membership_gate_enabled); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_flag_into(config, kExceptForceChannel, keys.force_enter_exclude_from_membership_gate); !read) {
    return std::unexpected(read.error());
  }
  if (listener.session_limit > 65535) {
    return std::unexpected(reject_key(listener.max_connections_line, kServerMaxConnectionsKey));
  }
  if (auto channels = read_force_enter_channels(config, listener, keys); !channels) {
    return std::unexpected(channels.error());
  }
  if (auto read = read_flag_into(config, kAllowCreate, keys.allow_dynamic_create); !read) {
    return std::unexpected(read.error());
  }
  if (const auto cap = locate_config_value(config, kMaxChannels)) {
    const auto number = read_key_1_to_15(*cap);
    if (!number) return std::unexpected(number.error());
    keys.max_channels_per_user = *number;
    keys.max_channels_line = cap->line;
  }
  if (const auto total = locate_config_value(config, kMaxChannelsTotal)) {
    const auto number = read_key_below_1024(*total);
    if (!number) return std::unexpected(number.error());
    keys.max_channels_total = *number;
  }
  if (const auto bytes = locate_config_value(config, kMaxChatMessage)) {
    const auto number = read_key_1_to_65535(*bytes);
    if (!number) return std::unexpected(number.error());
    keys.max_channel_public_bytes = *number;
  }
  if (auto read = read_flag_into(config, kNoLeechSecret, keys.anonymous_leech_identity); !read) {
    return std::unexpected(read.error());
  }
  if (auto read = read_flag_into(config, kReportEnabled, keys.extended_report_enabled); !read) {
    return std::unexpected(read.error());
  }
  keys.extended_report_line = line_of(locate_config_value(config, kReportEnabled));
  const auto port = locate_config_value(config, kNewReportPortKey);
  if (port) {
    const auto number = read_key_1_to_65535(*port);
    if (!number) return std::unexpected(number.error());
    keys.extended_report_port = *number;
  }
  if (keys.extended_report_enabled &&
      std::ranges::find(listener.client_ports, keys.extended_report_port) != listener.client_ports.end()) {
    return std::unexpected(key_error(kNewReportPortKey, line_of(port), ConfigValueProblem::naming(Kind::ConflictsWith, kServerPortsKey)));
  }
  if (auto read = read_flag_into(config, kReportHideHub, keys.extended_report_hide_small_or_hub); !read) {
    return std::unexpected(read.error());
  }
  return keys;
}

}  // namespace korvane::facenap
