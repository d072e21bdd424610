#include "admin/management/management_rows.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace korvane::admin_management {
namespace {

void optional_string(json::Writer& writer, std::string_view key, const std::optional<std::string>& value) {
  writer.key(key);
  if (value) {
    writer.string(*value);
  } else {
    writer.null();
  }
}

void optional_unsigned(json::Writer& writer, std::string_view key, const std::optional<std::uint64_t>& value) {
  writer.key(key);
  if (value) {
    writer.unsigned_int(*value);
  } else {
    writer.null();
  }
}

void string_field(json::Writer& writer, std::string_view key, std::string_view value) {
  writer.key(key);
  writer.string(value);
}

void bool_field(json::Writer& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.boolean(value);
}

void unsigned_field(json::Writer& writer, std::string_view key, std::uint64_t value) {
  writer.key(key);
  writer.unsigned_int(value);
}

void string_array(json::Writer& writer, std::string_view key, const std::vector<std::string>& values) {
  writer.key(key);
  writer.begin_array();
  for (const auto& value : values) writer.string(value);
  writer.end_array();
}

}  // namespace

void write_row(json::Writer& writer, const OnlineUserRow& row) {
  writer.begin_object();
  string_field(writer, "id", row.id);
  string_field(writer, "name", row.name);
  string_field(writer, "levelName", row.level_name);
  unsigned_field(writer, "level", row.level);
  unsigned_field(writer, "sharedFileCount", row.shared_file_count);
  string_field(writer, "clientSoftware", row.client_software);
  string_field(writer, "reportedSpeed", row.reported_speed);
  optional_string(writer, "ipAddress", row.ip_address);
  string_field(writer, "serverName", row.server_name);
  writer.key("muzzled");
  if (row.muzzled) {
    writer.boolean(*row.muzzled);
  } else {
    writer.null();
  }
  bool_field(writer, "cloaked", row.cloaked);
  unsigned_field(writer, "terminalCount", row.terminal_count);
  writer.end_object();
}

void write_row(json::Writer& writer, const RegisteredUserRow& row) {
  writer.begin_object();
  string_field(writer, "id", row.id);
  string_field(writer, "username", row.username);
  string_field(writer, "levelName", row.level_name);
  unsigned_field(writer, "level", row.level);
  writer.key("pointBalance");
  writer.signed_int(row.point_balance);
  writer.key("transfer");
  writer.begin_object();
  unsigned_field(writer, "downloads", row.downloads);
  unsigned_field(writer, "uploads", row.uploads);
  writer.end_object();
  optional_string(writer, "lastIpAddress", row.last_ip_address);
  optional_string(writer, "lastVisitUtc", row.last_visit_utc);
  writer.key("onlineRate");
  if (row.online_rate && std::isfinite(*row.online_rate)) {
    writer.floating(*row.online_rate);
  } else {
    writer.null();
  }
  bool_field(writer, "isFriend", row.is_friend);
  bool_field(writer, "muzzled", row.muzzled);
  bool_field(writer, "cloaked", row.cloaked);
  bool_field(writer, "passwordUnset", row.password_unset);
  writer.end_object();
}

void write_row(json::Writer& writer, const LinkedServerRow& row) {
  writer.begin_object();
  string_field(writer, "id", row.id);
  string_field(writer, "hostname", row.hostname);
  unsigned_field(writer, "port", row.port);
  optional_string(writer, "state", row.state);
  optional_string(writer, "stateVia", row.state_via);
  optional_string(writer, "lastError", row.last_error);
  optional_unsigned(writer, "userCount", row.user_count);
  optional_unsigned(writer, "fileCount", row.file_count);
  optional_unsigned(writer, "totalBytes", row.total_bytes);
  optional_unsigned(writer, "connectedSeconds", row.connected_seconds);
  string_field(writer, "authMode", row.auth_mode);
  writer.key("reconnectAtUtc");
  writer.null();
  string_field(writer, "comment", row.comment);
  bool_field(writer, "enabled", row.enabled);
  bool_field(writer, "hasPassword", row.has_password);
  optional_string(writer, "lanOverrideIp", row.lan_override_ip);
  string_field(writer, "compressionMode", row.compression_mode);
  bool_field(writer, "autoReconnect", row.auto_reconnect);
  writer.key("reconnectSeconds");
  writer.signed_int(row.reconnect_seconds);
  bool_field(writer, "redirectTarget", row.redirect_target);
  writer.end_object();
}

void write_row(json::Writer& writer, const ChannelRow& row) {
  writer.begin_object();
  string_field(writer, "id", row.name);
  string_field(writer, "name", row.name);
  unsigned_field(writer, "capacity", row.capacity);
  string_field(writer, "requiredLevelName", row.required_level_name);
  string_field(writer, "requiredLevel", level_word(row.required_level));
  bool_field(writer, "private", row.is_private);
  unsigned_field(writer, "memberCount", row.member_count);
  writer.key("state");
  writer.begin_object();
  bool_field(writer, "registered", row.state.registered);
  bool_field(writer, "moderated", row.state.moderated);
  bool_field(writer, "private", row.state.is_private);
  bool_field(writer, "topicChangeable", row.state.topic_changeable);
  bool_field(writer, "anonymous", row.state.anonymous);
  writer.end_object();
  string_field(writer, "topic", row.topic);
  string_field(writer, "motd", row.motd);
  bool_field(writer, "motdEditable", row.motd_editable);
  optional_unsigned(writer, "motdPayloadSize", row.motd_payload_size);
  optional_unsigned(writer, "topicPayloadSize", row.topic_payload_size);
  unsigned_field(writer, "payloadLimit", row.payload_limit);
  string_array(writer, "bans", row.bans);
  string_array(writer, "operators", row.operators);
  string_array(writer, "voices", row.voices);
  writer.end_object();
}

void write_row(json::Writer& writer, const BanRow& row) {
  writer.begin_object();
  string_field(writer, "id", row.id);
  optional_string(writer, "username", row.username);
  optional_string(writer, "ipAddress", row.ip_address);
  string_field(writer, "bannedAtUtc", row.banned_at_utc);
  optional_string(writer, "expiresAtUtc", row.expires_at_utc);
  string_field(writer, "reason", row.reason);
  writer.end_object();
}

std::string_view speed_word(std::uint8_t code) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "Unknown", "14.4", "28.8", "33.6", "56K", "ISDN-64K", "ISDN-128K", "Cable", "DSL", "T1", "T3"};
  return code < kWords.size() ? kWords[code] : kWords[0];
}

std::string_view level_word(std::uint64_t level) {
  static constexpr std::array<std::string_view, 5> kWords = {"leech", "user", "moderator", "admin", "elite"};
  return level < kWords.size() ? kWords[level] : kWords[4];
}

std::optional<std::string> format_utc_seconds(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds{seconds}};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  const hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(),
                     time.seconds().count());
}

}  // namespace korvane::admin_management
