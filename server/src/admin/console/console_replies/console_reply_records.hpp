#pragma once
// The console bridge's reply records: a user's whois view with one row per connected session,
// a channel's members, the channel list, one shared file of a browse reply, and the sent-payload
// row of settings documents whose text goes to clients. Keys are written in the order declared
// here; an optional value without a value is left out, never written as null. Pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/record.hpp"
#include "base/json/writer.hpp"

namespace korvane::console_replies {

// One connected session of a user; the ports are numbers here.
struct ConsoleSessionRow {
  std::optional<std::string> ip;
  std::uint16_t connecting_port = 0;
  std::uint16_t data_port = 0;
  std::string software;
  std::uint64_t login_at = 0;  // Unix seconds
  friend bool operator==(const ConsoleSessionRow&, const ConsoleSessionRow&) = default;
};
const json::RecordSpec& record_spec(const ConsoleSessionRow*);

// The console's view of a user, on line or not. `online`, `name` and `level` are always written;
// the top-level ports are texts; `terminals` is left out while empty.
struct ConsoleWhoisDocument {
  bool online = false;
  std::string name;
  std::string level;  // the level's display name
  std::optional<std::uint64_t> online_seconds;
  std::optional<std::string> channels;
  std::optional<std::string> status;
  std::optional<std::uint64_t> shared;
  std::optional<std::uint64_t> downloads;
  std::optional<std::uint64_t> uploads;
  std::optional<std::uint8_t> speed;
  std::optional<std::string> software;
  std::optional<std::uint64_t> total_downloads;
  std::optional<std::uint64_t> total_uploads;
  std::optional<std::string> ip;
  std::optional<std::string> connecting_port;
  std::optional<std::string> data_port;
  std::optional<std::string> server;
  std::optional<std::uint64_t> last_seen;  // Unix seconds
  std::vector<ConsoleSessionRow> terminals;
  friend bool operator==(const ConsoleWhoisDocument&, const ConsoleWhoisDocument&) = default;
};
const json::RecordSpec& record_spec(const ConsoleWhoisDocument*);

struct ConsoleMemberRow {
  std::string username;
  std::uint64_t shared_files = 0;
  std::uint8_t link_speed = 0;
  friend bool operator==(const ConsoleMemberRow&, const ConsoleMemberRow&) = default;
};
const json::RecordSpec& record_spec(const ConsoleMemberRow*);

// Each text fails only when a string in it is not valid UTF-8.
using Serialized = std::expected<std::string, json::WriteError>;

[[nodiscard]] Serialized serialize_console_whois(const ConsoleWhoisDocument& document);
[[nodiscard]] Serialized serialize_console_session_row(const ConsoleSessionRow& row);
// {"channel":..., "members":[...]}
[[nodiscard]] Serialized serialize_console_members(std::string_view channel, std::span<const ConsoleMemberRow> members);
[[nodiscard]] Serialized serialize_console_member(const ConsoleMemberRow& member);
// {"channels":[...]}
[[nodiscard]] Serialized serialize_console_channels(std::span<const std::string> channels);
// The file rows of a browse reply, each written as JSON text when it comes (keys in byte order:
// bitrate, filename, frequency, seconds, size), so that a reply of thousands of files is built
// without a record or an allocation per file.
class ConsoleBrowseRows {
 public:
  // False, and nothing written, when the name is not valid UTF-8.
  bool add(std::uint64_t bitrate, std::string_view filename, std::uint64_t frequency, std::uint64_t seconds,
           std::uint64_t size);
  std::size_t size() const { return count_; }
  // The rows so far, joined by commas, without the brackets of their array.
  std::string_view text() const { return text_; }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

// {"complete":...,"files":[...],"message":...}: the keys of the reply and of each file in byte
// order; `message` is null when absent.
[[nodiscard]] Serialized serialize_console_browse(bool complete, const ConsoleBrowseRows& files,
                                                  const std::optional<std::string>& message);

// The `sentPayload` member of a settings reply: {"size":..., "limit":...}. A reply member only;
// a document sent back for saving does not carry it.
[[nodiscard]] std::string serialize_payload_size(std::uint64_t size, std::uint64_t limit);
void write_payload_size(json::Writer& writer, std::uint64_t size, std::uint64_t limit);

}  // namespace korvane::console_replies
