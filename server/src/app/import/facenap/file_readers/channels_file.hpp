#pragma once
// The channels file of a FaceNap or SlavaNap installation (one registered channel per CR LF
// line, 13 or 10 fields of CP932 text) read together with the channel message files
// ("chmotd." + channel name): the channels the import can register, the message files no
// channel uses, and the layout. The first line that cannot be read refuses the file, naming
// the file and the line. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/import/facenap/facenap_fields.hpp"

namespace korvane::facenap {

struct FaceNapChannelRecord {
  std::string name;  // decoded, letter case kept
  std::string topic;
  std::uint16_t member_limit = 0;
  std::uint8_t level = 0;  // 0 to 4
  bool moderated = false;
  bool is_private = false;
  bool topic_changeable = false;
  std::vector<std::string> bans;  // "user!address"
  std::vector<std::string> operators;
  std::vector<std::string> voices;
  bool anonymous = false;        // FaceNap layout only
  std::string anonymous_label;   // FaceNap layout only
  std::optional<std::string> message;  // from its channel message file, lines joined by LF
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapChannelRecord&, const FaceNapChannelRecord&) = default;
};

struct FaceNapChannelsFile {
  std::vector<FaceNapChannelRecord> channels;
  std::vector<std::string> unused_message_files;  // in the map's order
  FaceNapLayout layout = FaceNapLayout::None;
};

enum class FaceNapChannelField : std::uint8_t {
  Name,
  MemberLimit,
  Level,
  Moderated,
  Private,
  TopicChangeable,
  Bans,
  Operators,
  Voices,
  Anonymous,
  Count,
};

// "name", "member-limit", "level", "moderated", "private", "topic-changeable", "bans",
// "operators", "voices", "anonymous", "count".
std::string_view channel_field_id(FaceNapChannelField field);

enum class FaceNapChannelsErrorKind : std::uint8_t {
  BareLineFeed,
  StrayCarriageReturn,
  NulCharacter,
  NotCp932,
  FieldCount,  // found
  MixedLayout,  // found, first_line, expected
  InvalidValue,  // field
  UnsupportedCount,
  DuplicateChannel,  // first_line
};

// "bare-lf", "stray-cr", "nul", "not-cp932", "field-count", "mixed-layout", "invalid-value",
// "unsupported-count", "duplicate-channel".
std::string_view channels_error_reason_id(FaceNapChannelsErrorKind kind);

struct FaceNapChannelsError {
  std::string file;  // "channels" or the channel message file's name
  FaceNapChannelsErrorKind kind = FaceNapChannelsErrorKind::NotCp932;
  std::uint64_t line = 0;
  std::uint64_t found = 0;
  std::uint64_t first_line = 0;
  std::uint64_t expected = 0;
  FaceNapChannelField field = FaceNapChannelField::Name;
  friend bool operator==(const FaceNapChannelsError&, const FaceNapChannelsError&) = default;
};

// One English line: "FaceNap channels line 7 repeats the channel of line 2", ...
std::string channels_error_text(const FaceNapChannelsError& error);

// The lines of a file (number, bytes without the line end), empty ones included, or the first
// line-end or NUL fault of the whole file, named with `file`.
[[nodiscard]] std::expected<std::vector<std::pair<std::uint64_t, std::string_view>>, FaceNapChannelsError>
split_facenap_lines(std::string_view bytes, std::string_view file);

// `message_files`: channel message file name to bytes, in byte order of the names.
[[nodiscard]] std::expected<FaceNapChannelsFile, FaceNapChannelsError> parse_facenap_channels(
    std::string_view bytes, const std::map<std::string, std::string>& message_files);

// A channel ban entry in the form user!address, ASCII letters lower-cased: a text without '!'
// that holds only digits, dots, '*' and '?' is an address, any other a user; an empty side, and
// an address "*.*", "*.*.*" or "*.*.*.*", is "*".
std::string normalize_channel_ban_entry(std::string_view entry);

}  // namespace korvane::facenap
