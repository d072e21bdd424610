#pragma once
// The UTC time text of the stored tables: civil time without fraction of a second
// ("2024-05-01T12:00:00Z"), as bans keep their times and account listings show theirs. Pure;
// any code may call it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/store_error.hpp"

namespace korvane::db {

// Earliest and latest instants that have a four-digit year (-9999-01-01 to 9999-12-31).
inline constexpr std::int64_t kEarliestUtcSeconds = -377705116800;
inline constexpr std::int64_t kLatestUtcSeconds = 253402300799;

// Signed Unix seconds as UTC time text in the proleptic Gregorian calendar (no leap seconds);
// a negative year is written with a '-' before its four digits. Seconds outside
// [kEarliestUtcSeconds, kLatestUtcSeconds] are InvalidAccountInput.
[[nodiscard]] std::expected<std::string, StoreError> format_utc_seconds(std::int64_t seconds);

// The same text of a time from year 0 to 9999 (always 20 characters), held in place: list rows
// hold one each, by the hundred a page, without an allocation.
class UtcSecondsText {
 public:
  static constexpr std::size_t kSize = 20;

  [[nodiscard]] std::string_view view() const { return std::string_view(chars_.data(), chars_.size()); }
  operator std::string_view() const { return view(); }

  friend bool operator==(const UtcSecondsText&, const UtcSecondsText&) = default;
  friend bool operator==(const UtcSecondsText& text, std::string_view other) { return text.view() == other; }

 private:
  friend std::optional<UtcSecondsText> utc_seconds_text(std::int64_t seconds);
  std::array<char, kSize> chars_{};
};

// The text of `seconds` when its year is 0 to 9999, else none.
[[nodiscard]] std::optional<UtcSecondsText> utc_seconds_text(std::int64_t seconds);

}  // namespace korvane::db
