#pragma once
// The rows of the five management lists and the page reply they go out in, written with the
// project's JSON writer so the key order is always the same: `rows`, `nextCursor`,
// `totalCount`, `observedAtUtc`, and each row's keys in its fixed order. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/registered_users/user_list_row.hpp"
#include "base/json/writer.hpp"
#include "hex_text.hpp"

namespace korvane::admin_management {

struct OnlineUserRow {
  std::string id;
  std::string name;
  std::string level_name;
  std::uint8_t level = 0;
  std::uint64_t shared_file_count = 0;
  std::string client_software;
  std::string reported_speed;
  std::optional<std::string> ip_address;
  std::string server_name;
  std::optional<bool> muzzled;
  bool cloaked = false;
  std::uint32_t terminal_count = 1;
  friend bool operator==(const OnlineUserRow&, const OnlineUserRow&) = default;
};

// One registered account: the page reader's row itself (with the level's display name set by the
// read model), moved from the stored row to the reply without a copy.
using RegisteredUserRow = registered_users::UserListRow;

// Link hellos from an address closed for a while after too many failed proofs, where this row's
// server proved itself wrongly or was refused from it: the address, how many failed proofs close
// an address and for how long, and when this one opens again (Unix seconds).
struct LinkProofThrottle {
  std::string address;
  std::uint64_t failed_proofs = 0;
  std::uint64_t closed_seconds = 0;
  std::int64_t until = 0;
  friend bool operator==(const LinkProofThrottle&, const LinkProofThrottle&) = default;
};

struct LinkedServerRow {
  std::string id;
  std::string hostname;
  std::uint16_t port = 0;
  std::optional<std::string> state;
  std::optional<std::string> state_via;
  // One of the six outcome words every API caller knows, or none (see fill_link_state).
  std::optional<std::string> last_error;
  // The finer word the console tells: any outcome word, or "name_clash".
  std::optional<std::string> last_error_detail;
  // lastErrorDetail "renamed": the server name the other server now announces.
  std::optional<std::string> announced_name;
  std::optional<std::string> last_error_called;  // the address and port the last dial called
  std::optional<std::string> last_error_cause;   // the word of its connection's system error
  std::optional<std::uint64_t> user_count;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint64_t> connected_seconds;
  std::string auth_mode;
  std::string comment;
  bool enabled = false;
  bool has_password = false;
  std::optional<std::string> lan_override_ip;
  std::string compression_mode;
  bool auto_reconnect = false;
  std::int64_t reconnect_seconds = 0;
  bool redirect_target = false;
  std::optional<LinkProofThrottle> proof_throttle;
  friend bool operator==(const LinkedServerRow&, const LinkedServerRow&) = default;
};

struct ChannelStateFlags {
  bool registered = false;
  bool moderated = false;
  bool is_private = false;
  bool topic_changeable = false;
  bool anonymous = false;
  friend bool operator==(const ChannelStateFlags&, const ChannelStateFlags&) = default;
};

struct ChannelRow {
  std::string name;  // also the row's id
  std::uint64_t capacity = 0;
  std::string required_level_name;
  std::uint8_t required_level = 0;
  bool is_private = false;
  std::uint64_t member_count = 0;
  ChannelStateFlags state;
  std::string topic;
  std::string motd;
  bool motd_editable = false;
  std::optional<std::uint64_t> motd_payload_size;
  std::optional<std::uint64_t> topic_payload_size;
  std::uint64_t payload_limit = 0;
  std::vector<std::string> bans;
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  friend bool operator==(const ChannelRow&, const ChannelRow&) = default;
};

struct BanRow {
  std::string id;
  std::optional<std::string> username;
  std::optional<std::string> ip_address;
  std::string banned_at_utc;
  std::optional<std::string> expires_at_utc;
  std::string reason;
  friend bool operator==(const BanRow&, const BanRow&) = default;
};

void write_row(json::Writer& writer, const OnlineUserRow& row);
void write_row(json::Writer& writer, const RegisteredUserRow& row);
void write_row(json::Writer& writer, const LinkedServerRow& row);
void write_row(json::Writer& writer, const ChannelRow& row);
void write_row(json::Writer& writer, const BanRow& row);

// The speed word of a reported link speed: 1 "14.4" to 10 "T3"; 0 and above 10 "Unknown".
std::string_view speed_word(std::uint8_t code);

// The level word of a channel's required level: "leech" to "elite"; 5 and above "elite".
std::string_view level_word(std::uint64_t level);

// Unix seconds as 2024-05-01T09:03:07Z (years 0 to 9999; none outside them).
std::optional<std::string> format_utc_seconds(std::int64_t seconds);

// The page reply; none when the writer fails.
template <class Row>
std::optional<std::string> write_page(std::span<const Row> rows, const std::optional<std::string>& next_cursor,
                                      std::uint64_t total_count, std::string_view observed_at_utc) {
  json::Writer writer;
  writer.begin_object();
  writer.key("rows");
  writer.begin_array();
  for (const Row& row : rows) write_row(writer, row);
  writer.end_array();
  writer.key("nextCursor");
  if (next_cursor) {
    writer.string(*next_cursor);
  } else {
    writer.null();
  }
  writer.key("totalCount");
  writer.unsigned_int(total_count);
  writer.key("observedAtUtc");
  writer.string(observed_at_utc);
  writer.end_object();
  auto body = writer.finish();
  if (!body) return std::nullopt;
  return std::move(*body);
}

}  // namespace korvane::admin_management
