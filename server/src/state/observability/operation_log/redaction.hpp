#pragma once
// Redaction of operation records before anything is written: values under secret-looking keys
// become "[REDACTED]" and free texts lose inline secrets ("password=...", "token: ...",
// "Authorization: ..." to the end of the text). Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "state/observability/operation_log/operation_event.hpp"

namespace korvane::operation_log {

inline constexpr std::string_view kRedactedText = "[REDACTED]";

// The record with its fields redacted. The fields of a pending event are always an object, so
// this never refuses; the optional result keeps the refusal explicit for other shapes.
std::optional<PendingOperationEvent> redact_operation_record(PendingOperationEvent record);

// The value redacted; `under_secret_key` replaces it whole.
boost::json::value redact_json_value(boost::json::value value, bool under_secret_key);

// Only the ASCII letters and digits of the key, letters lower-cased.
std::string normalize_secret_key(std::string_view key);
bool is_secret_key(std::string_view key);

// The text with the value after each inline secret name and its separator replaced.
std::string scrub_secret_text(std::string_view text);
// Whether scrub_secret_text could change the text: every scrubbed value follows a ':' or a '='.
bool may_hold_inline_secret(std::string_view text);

}  // namespace korvane::operation_log
