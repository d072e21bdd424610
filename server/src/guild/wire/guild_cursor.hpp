#pragma once
// The reading cursor of the guild decoder and its sub-record parsers: a payload consumed left to
// right, each step yielding one field of its kind or failing. Internal to the guild wire.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "guild/wire/guild_fields.hpp"

// Ends the decoding of a message with nothing when a step failed.
#define GUILD_TAKE(name, step) \
  auto name = (step);          \
  if (!name) return std::nullopt

namespace korvane::guild::wire_detail {

inline constexpr std::uint64_t kMaxU8 = std::numeric_limits<std::uint8_t>::max();
inline constexpr std::uint64_t kMaxU16 = std::numeric_limits<std::uint16_t>::max();
inline constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kMaxLoginTime = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
inline constexpr std::uint16_t kGuildTypeSpan = 200;

inline bool is_clean_quoted_text(std::string_view text) { return text.find('"') == std::string_view::npos && has_no_control_byte(text); }

// Reads a payload left to right; each step yields a field and moves on, or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  // The text before the next space; the space must exist and the field must not be empty.
  std::optional<std::string_view> field() {
    const std::size_t space = rest_.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    const std::string_view taken = rest_.substr(0, space);
    rest_.remove_prefix(space + 1);
    return taken;
  }
  // All that remains: not empty, no space.
  std::optional<std::string_view> last() {
    if (rest_.empty() || rest_.find(' ') != std::string_view::npos) return std::nullopt;
    return take_rest();
  }
  std::string_view take_rest() {
    const std::string_view taken = rest_;
    rest_ = {};
    return taken;
  }
  // A double quote, the text up to the next one, which a space must follow.
  std::optional<std::string_view> quoted() {
    if (rest_.empty() || rest_.front() != '"') return std::nullopt;
    const std::size_t close = rest_.find('"', 1);
    if (close == std::string_view::npos || close + 1 >= rest_.size() || rest_[close + 1] != ' ') return std::nullopt;
    const std::string_view taken = rest_.substr(1, close - 1);
    rest_.remove_prefix(close + 2);
    return taken;
  }

  std::optional<std::string> srv() { return checked(field(), is_valid_guild_server_name); }
  // The same fields as views into the payload, for a reader that copies them where they go.
  std::optional<std::string_view> srv_view() { return checked_view(field(), is_valid_guild_server_name); }
  std::optional<std::string_view> token_view() { return checked_view(field(), is_valid_guild_token); }
  std::optional<std::string_view> printable_view() { return checked_view(field(), is_printable_token); }
  std::optional<std::string> token() { return checked(field(), is_valid_guild_token); }
  std::optional<std::string> last_token() { return checked(last(), is_valid_guild_token); }
  std::optional<std::string> printable() { return checked(field(), is_printable_token); }
  std::optional<std::string> last_printable() { return checked(last(), is_printable_token); }
  template <class T>
  std::optional<T> number(std::uint64_t max) {
    return as<T>(field(), max);
  }
  template <class T>
  std::optional<T> last_number(std::uint64_t max) {
    return as<T>(last(), max);
  }
  std::optional<std::uint32_t> request_id() { return nonzero(number<std::uint32_t>(kMaxU32)); }
  std::optional<std::uint32_t> last_request_id() { return nonzero(last_number<std::uint32_t>(kMaxU32)); }

  static std::optional<std::uint32_t> nonzero(std::optional<std::uint32_t> value) {
    if (!value || *value == 0) return std::nullopt;
    return value;
  }

 private:
  template <class Check>
  static std::optional<std::string_view> checked_view(std::optional<std::string_view> text, Check check) {
    if (!text || !check(*text)) return std::nullopt;
    return text;
  }
  template <class Check>
  static std::optional<std::string> checked(std::optional<std::string_view> text, Check check) {
    const auto view = checked_view(text, check);
    if (!view) return std::nullopt;
    return std::string(*view);
  }
  template <class T>
  static std::optional<T> as(std::optional<std::string_view> text, std::uint64_t max) {
    std::uint64_t value = 0;
    if (!text || !read_guild_decimal(*text, max, value)) return std::nullopt;
    return static_cast<T>(value);
  }

  std::string_view rest_;
};


}  // namespace korvane::guild::wire_detail
