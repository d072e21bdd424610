#include "state/observability/operation_log/operation_event.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "base/json/value_tree.hpp"
#include "base/json/writer.hpp"
#include "storage/db/utc_time_text.hpp"

namespace korvane::operation_log {
namespace {

constexpr std::array<std::string_view, 3> kLevelWords{"info", "warning", "error"};
constexpr std::array<std::string_view, 11> kCategoryWords{
    "login", "logout", "search", "browse", "transfer", "link", "local2global", "guild", "admin", "system", "audit"};

constexpr std::int64_t kEarliestMillis = -62167219200000;
constexpr std::int64_t kLatestMillis = 253402300799999;

}  // namespace

std::string_view level_word(std::uint8_t code) { return code < kLevelWords.size() ? kLevelWords[code] : ""; }

std::string_view category_word(std::uint8_t code) {
  return code < kCategoryWords.size() ? kCategoryWords[code] : "";
}

std::optional<std::string> format_utc_millis(std::int64_t millis) {
  if (millis < kEarliestMillis || millis > kLatestMillis) return std::nullopt;
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  // The stored tables' calendar gives "YYYY-MM-DDTHH:MM:SSZ"; the milliseconds go before the Z.
  // Held in place first, so the result is the one allocation of its final size.
  const auto seconds_text = db::utc_seconds_text(seconds);
  if (!seconds_text) return std::nullopt;
  const char fraction[] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                           static_cast<char>('0' + rest % 10), 'Z'};
  std::string text;
  text.reserve(db::UtcSecondsText::kSize - 1 + sizeof fraction);
  text.append(seconds_text->view().substr(0, db::UtcSecondsText::kSize - 1));
  text.append(fraction, sizeof fraction);
  return text;
}

std::optional<std::int64_t> millis_of(std::int64_t seconds, std::uint32_t nanoseconds) {
  // A reading before the epoch is `seconds` negative with `nanoseconds` counted forward from it,
  // so floor division of the whole reading is seconds * 1000 + nanoseconds / 1e6.
  std::int64_t whole = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &whole)) return std::nullopt;
  std::int64_t total = 0;
  if (__builtin_add_overflow(whole, static_cast<std::int64_t>(nanoseconds / 1000000), &total)) return std::nullopt;
  return total;
}

std::string_view bounded_event_view(std::string_view text) {
  if (text.size() <= kEventTextBound) return text;
  std::size_t cut = kEventTextBound;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string bounded_event_text(std::string_view text) { return std::string(bounded_event_view(text)); }

std::optional<std::string> write_operation_event_json(const OperationEvent& event) {
  const PendingOperationEvent& body = event.body;
  auto fields = json::write_sorted(body.fields);
  if (!fields) return std::nullopt;
  std::string line;
  line.reserve(128);
  bool valid = true;
  auto text_member = [&](std::string_view key, std::string_view text) {
    line.push_back('"');
    line.append(key);
    line.append("\":");
    valid = json::append_string(line, text) && valid;
    line.push_back(',');
  };
  line.push_back('{');
  text_member("id", event.id);
  text_member("timestampUtc", body.timestamp_utc);
  text_member("level", level_word(body.level));
  text_member("category", category_word(body.category));
  text_member("messageKey", body.message_key);
  text_member("actor", body.actor);
  line.append("\"fields\":");
  line.append(*fields);
  line.append(",\"requestId\":");
  if (body.request_id) {
    valid = json::append_string(line, *body.request_id) && valid;
  } else {
    line.append("null");
  }
  line.push_back('}');
  if (!valid) return std::nullopt;
  return line;
}

}  // namespace korvane::operation_log
