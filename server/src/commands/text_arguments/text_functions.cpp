#include "commands/text_arguments/text_functions.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "arguments.hpp"
#include "ascii_case.hpp"
#include "cp932.hpp"
#include "encoded_text_cut.hpp"
#include "frame.hpp"
#include "utf8.hpp"
#include "utf8_lossy.hpp"
#include "wire_text.hpp"

namespace korvane::text_arguments {
namespace {

constexpr std::uint64_t kLastShownSecond = 253402300799;  // 9999-12-31T23:59:59Z

bool decodes(std::string_view bytes, bool utf8) {
  return utf8 ? encoding::is_valid_utf8(bytes) : encoding::is_valid_cp932(bytes);
}

}  // namespace

std::string rest_from_argument(std::string_view payload, std::size_t n) {
  const auto span = protocol::find_argument_span(payload, n);
  if (!span) return {};
  return encoding::decode_utf8_lossy(payload.substr(span->start, span->size()));
}

std::optional<std::vector<std::string>> decode_all_arguments(std::string_view payload, bool utf8) {
  std::vector<std::string> texts;
  for (const auto& span : protocol::split_arguments(payload)) {
    auto text = protocol::decode_wire_text(payload.substr(span.start, span.size()), utf8);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

std::int32_t parse_int_or(std::optional<std::string_view> text, std::int32_t fallback) {
  if (!text) return fallback;
  std::string_view digits = *text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return fallback;
  // Read with the sign so that -2147483648 fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return fallback;
  return value;
}

std::string text_or_one(std::optional<std::string_view> text) { return text ? std::string(*text) : "1"; }

bool starts_with_server_prefix(std::string_view text) {
  constexpr std::string_view kPrefix = "server:";
  if (text.size() < kPrefix.size() || !encoding::equal_ignoring_ascii_case(text.substr(0, kPrefix.size()), kPrefix)) {
    return false;
  }
  return text.size() == kPrefix.size() || (static_cast<unsigned char>(text[kPrefix.size()]) & 0xC0) != 0x80;
}

std::size_t cut_at_character_boundary(std::string_view bytes, std::size_t limit, bool utf8) {
  if (!decodes(bytes, utf8)) return std::min(limit, bytes.size());
  return encoding::truncate_encoded_text(bytes, limit, utf8).size();
}

std::string format_unix_timestamp(std::uint64_t unix_seconds) {
  const std::time_t shown = unix_seconds > kLastShownSecond ? 0 : static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&shown, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string format_clock_duration(std::uint64_t seconds) {
  const std::uint64_t hours = (seconds / 3600) % 24;
  const std::uint64_t minutes = (seconds / 60) % 60;
  const std::uint64_t rest = seconds % 60;
  if (hours == 0) return fmt::format("{}:{:02}", minutes, rest);
  return fmt::format("{}:{:02}:{:02}", hours, minutes, rest);
}

std::pair<std::uint32_t, std::uint32_t> millisecond_tick() {
  static const auto first_use = std::chrono::steady_clock::now();
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first_use);
  const auto tick = static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed.count()));
  return {tick, tick == 0 ? 1u : tick};
}

}  // namespace korvane::text_arguments

namespace korvane::text_arguments {

std::optional<protocol::Bytes> build_redirect_frame(const std::optional<RedirectTarget>& target, bool utf8,
                                                    std::size_t max_payload) {
  if (!target) return std::nullopt;
  const auto payload = protocol::encode_client_text_owned(fmt::format("{} {}", target->host, target->port), utf8);
  if (!payload) return std::nullopt;
  auto frame = protocol::encode_frame_bytes(protocol::kRedirectUserType, *payload, max_payload);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

protocol::Bytes prepend_redirect_frame(const std::optional<RedirectTarget>& target, bool utf8,
                                       std::size_t max_payload, protocol::Bytes run) {
  auto frame = build_redirect_frame(target, utf8, max_payload);
  if (!frame) return run;
  return protocol::Bytes::joined({frame->view(), run.view()});
}

std::string timed_ban_line(std::string_view target, std::uint64_t timeout_seconds,
                           std::optional<std::string_view> reason) {
  auto line = fmt::format("{} {}", protocol::quote_wire_argument(target), timeout_seconds);
  if (reason) {
    line.push_back(' ');
    line.append(*reason);
  }
  return line;
}

std::string ban_line_with_reason(std::string_view target, std::uint64_t number, std::string_view reason) {
  return fmt::format("{} {} {}", protocol::quote_wire_argument(target), number, protocol::quote_wire_argument(reason));
}

std::string server_ban_line(std::string_view target, std::string_view actor, std::uint64_t number,
                            std::string_view reason) {
  return fmt::format("{} {} {} {} 0", protocol::quote_wire_argument(target), protocol::quote_wire_argument(actor),
                     number, protocol::quote_wire_argument(reason));
}

}  // namespace korvane::text_arguments
