#pragma once
// The bans file of a FaceNap installation: one ban per CR LF line, 5 to 9 space-separated
// fields of CP932 text. Read into the bans the import stores and the line numbers of bans that
// have run out or repeat an earlier one; the first line that cannot be read refuses the file.
// Pure: no I/O, no logging, no clock of its own.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::facenap {

struct FaceNapBanRecord {
  std::string admin;
  std::string using_value;
  std::string reason;
  std::string name;     // pattern, ASCII lower case; "*" is any name
  std::string address;  // pattern, ASCII lower case; "*" is any address
  std::int64_t banned_at = 0;
  std::int64_t expires_at = 0;  // 0: never
  std::int64_t last_attempt = 0;
  std::int64_t tries = 0;
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapBanRecord&, const FaceNapBanRecord&) = default;
};

struct FaceNapBansFile {
  std::vector<FaceNapBanRecord> bans;
  std::vector<std::uint64_t> expired_lines;
  std::vector<std::uint64_t> duplicate_lines;
};

enum class FaceNapBanLineErrorKind : std::uint8_t {
  BareLineFeed,
  StrayCarriageReturn,
  NulCharacter,
  NotCp932,
  FieldCount,
  NotANumber,
  Unstorable,
  EveryoneBanned,
};

enum class BanNumberField : std::uint8_t { BannedAt, ExpiresAt, LastAttempt, Tries };

// "banned-at", "expires-at", "last-attempt", "tries".
std::string_view ban_number_field_name(BanNumberField field);

struct FaceNapBanLineError {
  FaceNapBanLineErrorKind kind = FaceNapBanLineErrorKind::NotCp932;
  std::uint64_t line = 0;
  std::uint64_t found = 0;                        // FieldCount
  BanNumberField field = BanNumberField::BannedAt;  // NotANumber
  friend bool operator==(const FaceNapBanLineError&, const FaceNapBanLineError&) = default;
};

// The problem alone, for "FaceNap bans line {line} {text}": "has a stray carriage return",
// "has 4 fields (5 to 9 are read)", "has a banned-at that is not a number", ...
std::string display_facenap_ban_line_error(const FaceNapBanLineError& error);

// "bare-lf", "stray-cr", "nul", "not-cp932", "field-count", "invalid-number", "unstorable",
// "everyone-banned".
std::string_view ban_line_reason_id(FaceNapBanLineErrorKind kind);

// `now`: the current time in Unix seconds, 0 when the clock reads before 1970 (then nothing has
// expired).
[[nodiscard]] std::expected<FaceNapBansFile, FaceNapBanLineError> parse_facenap_bans(std::string_view bytes,
                                                                                    std::int64_t now);

}  // namespace korvane::facenap
