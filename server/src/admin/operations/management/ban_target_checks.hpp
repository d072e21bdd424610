#pragma once
// The checks the console's ban actions make before anything reaches the ban backend: which
// characters a ban target part may not hold, the "user!address" target text built from the two
// parts, and the whole add-ban document (target, duration, reason). Pure; the ban handlers and
// the management actions call them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "admin/operations/request_documents/add_ban_document.hpp"

namespace korvane::admin_management {

// After trimming Unicode white space at both ends: true at the first white-space character,
// control character (U+0000 to U+001F, U+007F to U+009F), "!" or double quote. An empty or
// all-blank text gives false.
bool contains_ban_target_forbidden_char(std::string_view text);

// After trimming: true when the text still holds white space or a control character.
bool has_blank_or_control(std::string_view text);

// Each part trimmed, a missing or empty part written "*"; none when both parts are "*".
std::optional<std::string> build_ban_target(const std::optional<std::string>& username,
                                            const std::optional<std::string>& ip_address);

// Whether an address part of digits, dots and the signs of a network or range ("/", "+", "-")
// is neither a dotted quad, nor one with a prefix of 0 to 32, nor a range of two: "999.1.2.3"
// and "10.0.0.0/33" are, and would otherwise be kept as patterns that match nobody. Patterns
// with wildcards, host names and IPv6 texts are none of its business.
bool is_invalid_ipv4_ban_address(std::string_view text);

enum class AddBanRefusal : std::uint8_t { InvalidTarget, InvalidDuration, InvalidReason, InvalidAddress };
// "invalid_ban_target", "invalid_ban_duration", "invalid_ban_reason", "invalid_ban_address".
std::string_view error_id(AddBanRefusal refusal);

struct ValidatedBan {
  std::string target;
  std::optional<std::uint64_t> duration_secs;  // none or 0: the backend chooses
  std::string reason;                          // trimmed
  friend bool operator==(const ValidatedBan&, const ValidatedBan&) = default;
};

// The shortest ban length accepted (other than 0) and the longest.
inline constexpr std::uint64_t kMinBanSeconds = 60;
inline constexpr std::uint64_t kMaxBanSeconds = 2147483647;

// The target (each part free of forbidden characters; an address part with ":" must be an IPv6
// address or network), then the duration (0, or 60 to 2^31-1), then the reason (no control
// character); the first that fails is the refusal.
[[nodiscard]] std::expected<ValidatedBan, AddBanRefusal> validate_add_ban(const admin::AddBanDocument& document);

}  // namespace korvane::admin_management
