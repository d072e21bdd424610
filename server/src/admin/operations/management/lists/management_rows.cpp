#include "admin/operations/management/lists/management_rows.hpp"

#include <array>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::admin_management {
namespace {

}  // namespace

void write_row(json::Writer& writer, const OnlineUserRow& row) {
  writer.begin_object();
  write_text(writer, "id", row.id);
  write_text(writer, "name", row.name);
  write_text(writer, "levelName", row.level_name);
  write_number(writer, "level", row.level);
  write_number(writer, "sharedFileCount", row.shared_file_count);
  write_text(writer, "clientSoftware", row.client_software);
  write_text(writer, "reportedSpeed", row.reported_speed);
  write_optional_text(writer, "ipAddress", row.ip_address);
  write_text(writer, "serverName", row.server_name);
  writer.key("muzzled");
  if (row.muzzled) {
    writer.boolean(*row.muzzled);
  } else {
    writer.null();
  }
  write_bool(writer, "cloaked", row.cloaked);
  write_number(writer, "terminalCount", row.terminal_count);
  writer.end_object();
}

void write_row(json::Writer& writer, const RegisteredUserRow& row) {
  writer.begin_object();
  write_text(writer, "id", row.id);
  write_text(writer, "username", row.username);
  write_text(writer, "levelName", row.level_name);
  write_number(writer, "level", row.level);
  writer.key("pointBalance");
  writer.signed_int(row.balance);
  writer.key("transfer");
  writer.begin_object();
  write_number(writer, "downloads", row.downloads);
  write_number(writer, "uploads", row.uploads);
  writer.end_object();
  write_optional_text(writer, "lastIpAddress", row.last_address);
  writer.key("lastVisitUtc");
  if (row.last_seen) {
    writer.string(*row.last_seen);
  } else {
    writer.null();
  }
  writer.key("onlineRate");
  if (row.online_rate && std::isfinite(*row.online_rate)) {
    writer.floating(*row.online_rate);
  } else {
    writer.null();
  }
  write_bool(writer, "isFriend", row.friend_account);
  write_bool(writer, "muzzled", row.muzzled);
  write_bool(writer, "cloaked", (row.state_bits & accounts::kCloakBit) != 0);
  write_bool(writer, "passwordUnset", row.empty_credential);
  writer.end_object();
}

void write_row(json::Writer& writer, const LinkedServerRow& row) {
  writer.begin_object();
  write_text(writer, "id", row.id);
  write_text(writer, "hostname", row.hostname);
  write_number(writer, "port", row.port);
  write_optional_text(writer, "state", row.state);
  write_optional_text(writer, "stateVia", row.state_via);
  write_optional_text(writer, "lastError", row.last_error);
  write_optional_text(writer, "lastErrorDetail", row.last_error_detail);
  // Only beside the lastErrorDetail "renamed" that it completes.
  if (row.announced_name) write_text(writer, "announcedName", *row.announced_name);
  write_optional_number(writer, "userCount", row.user_count);
  write_optional_number(writer, "fileCount", row.file_count);
  write_optional_number(writer, "totalBytes", row.total_bytes);
  write_optional_number(writer, "connectedSeconds", row.connected_seconds);
  write_text(writer, "authMode", row.auth_mode);
  writer.key("reconnectAtUtc");
  writer.null();
  write_text(writer, "comment", row.comment);
  write_bool(writer, "enabled", row.enabled);
  write_bool(writer, "hasPassword", row.has_password);
  write_optional_text(writer, "lanOverrideIp", row.lan_override_ip);
  write_text(writer, "compressionMode", row.compression_mode);
  write_bool(writer, "autoReconnect", row.auto_reconnect);
  writer.key("reconnectSeconds");
  writer.signed_int(row.reconnect_seconds);
  write_bool(writer, "redirectTarget", row.redirect_target);
  writer.key("proofThrottle");
  if (row.proof_throttle) {
    writer.begin_object();
    write_text(writer, "address", row.proof_throttle->address);
    write_number(writer, "failedProofs", row.proof_throttle->failed_proofs);
    write_number(writer, "closedSeconds", row.proof_throttle->closed_seconds);
    writer.key("untilUtc");
    if (auto until = format_utc_seconds(row.proof_throttle->until)) {
      writer.string(*until);
    } else {
      writer.null();
    }
    writer.end_object();
  } else {
    writer.null();
  }
  write_optional_text(writer, "lastErrorCalled", row.last_error_called);
  write_optional_text(writer, "lastErrorCause", row.last_error_cause);
  writer.end_object();
}

void write_row(json::Writer& writer, const ChannelRow& row) {
  writer.begin_object();
  write_text(writer, "id", row.name);
  write_text(writer, "name", row.name);
  write_number(writer, "capacity", row.capacity);
  write_text(writer, "requiredLevelName", row.required_level_name);
  write_text(writer, "requiredLevel", level_word(row.required_level));
  write_bool(writer, "private", row.is_private);
  write_number(writer, "memberCount", row.member_count);
  writer.key("state");
  writer.begin_object();
  write_bool(writer, "registered", row.state.registered);
  write_bool(writer, "moderated", row.state.moderated);
  write_bool(writer, "private", row.state.is_private);
  write_bool(writer, "topicChangeable", row.state.topic_changeable);
  write_bool(writer, "anonymous", row.state.anonymous);
  writer.end_object();
  write_text(writer, "topic", row.topic);
  write_text(writer, "motd", row.motd);
  write_bool(writer, "motdEditable", row.motd_editable);
  write_optional_number(writer, "motdPayloadSize", row.motd_payload_size);
  write_optional_number(writer, "topicPayloadSize", row.topic_payload_size);
  write_number(writer, "payloadLimit", row.payload_limit);
  write_texts(writer, "bans", row.bans);
  write_texts(writer, "operators", row.operators);
  write_texts(writer, "voices", row.voices);
  writer.end_object();
}

void write_row(json::Writer& writer, const BanRow& row) {
  writer.begin_object();
  write_text(writer, "id", row.id);
  write_optional_text(writer, "username", row.username);
  write_optional_text(writer, "ipAddress", row.ip_address);
  write_text(writer, "bannedAtUtc", row.banned_at_utc);
  write_optional_text(writer, "expiresAtUtc", row.expires_at_utc);
  write_text(writer, "reason", row.reason);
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
