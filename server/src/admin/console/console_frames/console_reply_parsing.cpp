#include "admin/console/console_frames/console_reply_parsing.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "admin/console/console_frames/console_frames.hpp"
#include "arguments.hpp"
#include "ascii_case.hpp"
#include "message_types.hpp"
#include "wire_text.hpp"

namespace korvane::console_bridge {
namespace {

using console_replies::ConsoleWhoisDocument;

constexpr std::size_t kWhoisArguments = 10;
constexpr std::size_t kWhoisExtendedArguments = 17;
constexpr std::size_t kWhowasArguments = 3;
constexpr std::size_t kBrowseArguments = 7;
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

std::vector<std::string_view> raw_arguments(std::string_view payload) {
  std::vector<std::string_view> arguments;
  for (const auto& span : protocol::split_arguments(payload)) arguments.push_back(payload.substr(span.start, span.size()));
  return arguments;
}

std::string_view trim_ascii_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A browse row's numbers and its file name as the wire has it (not yet decoded).
struct BrowseEntryFields {
  std::string_view filename;
  std::uint64_t bitrate = 0;
  std::uint64_t frequency = 0;
  std::uint64_t seconds = 0;
  std::uint64_t size = 0;
};

std::optional<BrowseEntryFields> browse_entry_fields(std::string_view frame) {
  if (console_frame_type(frame) != protocol::kBrowseResultType) return std::nullopt;
  // The spans of a row's seven arguments stay inline: nothing is allocated per row.
  const std::string_view payload = frame.substr(kConsoleFrameHeader);
  const auto spans = protocol::split_arguments(payload);
  if (spans.size() < kBrowseArguments) return std::nullopt;
  const auto argument = [&](std::size_t at) { return payload.substr(spans[at].start, spans[at].size()); };
  auto size = parse_console_number(argument(3), kMax64);
  auto bitrate = parse_console_number(argument(4), kMax64);
  auto frequency = parse_console_number(argument(5), kMax64);
  auto seconds = parse_console_number(argument(6), kMax64);
  if (!size || !bitrate || !frequency || !seconds) return std::nullopt;
  return BrowseEntryFields{argument(1), *bitrate, *frequency, *seconds, *size};
}

}  // namespace

std::optional<std::uint64_t> parse_console_number(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ConsoleWhoisDocument> parse_whois_reply(std::string_view frame, bool utf8) {
  const auto found = console_frame_type(frame);
  if (!found) return std::nullopt;
  const std::uint16_t type = *found;
  if (type != protocol::kWhoisResponseType && type != protocol::kWhowasResponseType) return std::nullopt;
  std::vector<std::string> arguments;
  for (const auto raw : raw_arguments(frame.substr(kConsoleFrameHeader))) {
    auto text = protocol::decode_wire_text(raw, utf8);
    if (!text) return std::nullopt;
    arguments.push_back(std::move(*text));
  }
  const auto number = [&arguments](std::size_t at) { return parse_console_number(arguments[at], kMax64); };
  ConsoleWhoisDocument document;
  if (type == protocol::kWhowasResponseType) {
    if (arguments.size() < kWhowasArguments) return std::nullopt;
    document.name = arguments[0];
    document.level = arguments[1];
    document.last_seen = number(2);
    return document;
  }
  if (arguments.size() < kWhoisArguments) return std::nullopt;
  document.online = true;
  document.name = arguments[0];
  document.level = arguments[1];
  document.online_seconds = number(2);
  document.channels = std::string(trim_ascii_spaces(arguments[3]));
  document.status = arguments[4];
  document.shared = number(5);
  document.downloads = number(6);
  document.uploads = number(7);
  if (auto speed = parse_console_number(arguments[8], std::numeric_limits<std::uint8_t>::max())) {
    document.speed = static_cast<std::uint8_t>(*speed);
  }
  document.software = arguments[9];
  if (arguments.size() >= kWhoisExtendedArguments) {
    document.total_downloads = number(10);
    document.total_uploads = number(11);
    document.ip = arguments[12];
    document.connecting_port = arguments[13];
    document.data_port = arguments[14];
    document.server = arguments[16];
  }
  return document;
}

bool add_browse_entry(console_replies::ConsoleBrowseRows& rows, std::string_view frame, bool utf8) {
  const auto fields = browse_entry_fields(frame);
  if (!fields) return false;
  // ASCII reads the same in both wire encodings: most names go out without a decoded copy.
  if (encoding::is_ascii(fields->filename)) {
    return rows.add(fields->bitrate, fields->filename, fields->frequency, fields->seconds, fields->size);
  }
  const auto filename = protocol::decode_wire_text(fields->filename, utf8);
  return filename && rows.add(fields->bitrate, *filename, fields->frequency, fields->seconds, fields->size);
}

}  // namespace korvane::console_bridge
