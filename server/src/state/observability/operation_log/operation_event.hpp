#pragma once
// The operation event record: its level and category words, the pending event that recording
// builds before the log numbers it, the numbered event, its one-line JSON form, the UTC
// millisecond time text and the 256-byte bounded text. Pure; any thread. Internal to the
// operation log (it carries a JSON tree); reporters use the catalogue of operation_events.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace korvane::operation_log {

enum class OperationLevel : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

enum class OperationCategory : std::uint8_t {
  Login = 0, Logout = 1, Search = 2, Browse = 3, Transfer = 4, Link = 5, Local2Global = 6, Guild = 7,
  Admin = 8, System = 9, Audit = 10,
};

// "info", "warning", "error"; "login" ... "audit". A code outside the vocabulary gives "".
std::string_view level_word(std::uint8_t code);
std::string_view category_word(std::uint8_t code);

// An event before the append numbers it. The fields object is written with its keys in byte
// order at every level whatever the insertion order was.
struct PendingOperationEvent {
  std::string timestamp_utc;
  std::string message_key;
  std::string actor;
  std::optional<std::string> request_id;
  boost::json::object fields;
  std::uint8_t level = 0;
  std::uint8_t category = 0;
};

// A numbered event: the id is "<prefix>:<sequence>" in decimal.
struct OperationEvent {
  std::string id;
  PendingOperationEvent body;
};

// 24 characters, "YYYY-MM-DDTHH:MM:SS.mmmZ", for milliseconds since the epoch from
// 0000-01-01T00:00:00.000Z to 9999-12-31T23:59:59.999Z; nothing outside that range.
std::optional<std::string> format_utc_millis(std::int64_t millis);

// The signed millisecond count of a wall-clock reading, rounded toward earlier time; none when
// it does not fit 64 bits.
std::optional<std::int64_t> millis_of(std::int64_t seconds, std::uint32_t nanoseconds);

// A copy cut to at most 256 bytes, at the last UTF-8 character boundary not above 256.
inline constexpr std::size_t kEventTextBound = 256;
std::string bounded_event_text(std::string_view text);
// The same cut as a view of `text`, for a text written at once.
std::string_view bounded_event_view(std::string_view text);

// The event's JSON line without a line end: id, timestampUtc, level, category, messageKey,
// actor, fields (keys sorted), requestId (text or null). None when a text is not valid UTF-8.
std::optional<std::string> write_operation_event_json(const OperationEvent& event);

}  // namespace korvane::operation_log
