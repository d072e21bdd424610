#include "commands/operator_notices/operator_text.hpp"

#include <algorithm>

#include "frame.hpp"
#include "messages/channels/channel_public.hpp"
#include "commands/operator_notices/notice_delivery.hpp"
#include "base/os_datetime/local_time.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

// 9999-12-31 23:59:59 UTC.
constexpr std::int64_t kLastShownSecond = 253402300799;

}  // namespace

std::optional<std::string> non_empty_text(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> format_optional_expiry(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return std::nullopt;
  if (auto local = os_datetime::format_local_datetime(*unix_seconds)) return local;
  return os_datetime::format_utc_datetime(std::clamp<std::int64_t>(*unix_seconds, 0, kLastShownSecond));
}

std::optional<protocol::Bytes> encode_optional_error_reply(std::optional<std::string_view> text,
                                                           std::size_t max_payload) {
  if (!text) return std::nullopt;
  auto frame = protocol::encode_error_message(*text, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::vector<protocol::Bytes> encode_help_lines(std::string_view channel, std::span<const std::string> lines,
                                               bool utf8, std::size_t max_payload,
                                               const std::function<void(std::string_view)>& diagnostics) {
  std::vector<protocol::Bytes> frames;
  for (const std::string& line : lines) {
    auto encoded_line = protocol::encode_wire_text(line, utf8);
    if (!encoded_line) {
      write_diagnostic(diagnostics, "KORVANE_CHANNEL_TEXT_DEGRADED error_id=line-encoding");
      continue;
    }
    auto encoded_channel = protocol::encode_wire_text(channel, utf8);
    if (!encoded_channel) continue;
    auto frame = protocol::encode_public_message(encoded_channel->view(), "Server", encoded_line->view(), max_payload);
    if (frame) frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace korvane::operator_notices
