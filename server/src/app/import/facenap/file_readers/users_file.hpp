#pragma once
// The users file of a FaceNap or SlavaNap installation: CP932 text, one registered user per
// line after a "# version 3" header. Read into the users that can be imported, the lines that
// cannot (or only without a password) with their reasons, and the file's layout; a few faults
// refuse the whole file. Pure: no I/O, no logging.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/facenap_fields.hpp"
#include "secret.hpp"

namespace korvane::facenap {

// Where a user's name lies in the file's name store.
struct TextSpan {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// One user in one 64-byte cache line: a file at the size limit holds hundreds of thousands of
// them, and writing them is a good part of reading the file. So the texts live in the file's two
// stores, the line number, the password form's length and the flags take the width their limits
// allow (a file of at most 32 MiB has fewer than 2^32 lines; a form has at most 24 letters), and
// the wide fields come first, leaving no padding inside.
struct alignas(64) FaceNapUserRecord {
  std::uint64_t downloads = 0;
  std::uint64_t uploads = 0;
  std::uint64_t last_seen = 0;
  std::int64_t points_value = 0;  // meaningful only with has_points
  TextSpan name;                  // decoded, as written; in the file's name store
  // Where the SlavaNap form of the user's password (15 to 24 letters 'a' to 'p') lies in the
  // file's password store; a size of 0 is no password.
  std::uint32_t password_offset = 0;
  std::uint32_t line = 0;
  std::uint32_t state_bits = 0;
  Ipv4Octets last_ip{};
  std::uint8_t password_size = 0;
  std::uint8_t level = 0;   // 0 to 4
  bool has_points = false;  // FaceNap layout only

  bool has_password() const { return password_size != 0; }
  std::optional<std::int64_t> points() const {
    return has_points ? std::optional<std::int64_t>(points_value) : std::nullopt;
  }
  friend bool operator==(const FaceNapUserRecord&, const FaceNapUserRecord&) = default;
};
static_assert(sizeof(FaceNapUserRecord) == 64);

enum class FaceNapUserIssueKind : std::uint8_t {
  UndecodableName,
  BeforeVersionHeader,
  InvalidNumber,
  InvalidIpAddress,
  InvalidLevel,
  ConsoleLevel,
  DuplicateName,
  UnusablePassword,  // the line is still imported, without a password
};

// "undecodable", "before-version-header", "invalid-number", "invalid-ip-address",
// "invalid-level", "console-level", "duplicate-name"; empty for UnusablePassword.
std::string_view user_issue_reason_id(FaceNapUserIssueKind kind);

struct FaceNapUserIssue {
  FaceNapUserIssueKind kind = FaceNapUserIssueKind::UndecodableName;
  // InvalidNumber: "level", "downloads", "uploads", "last_seen", "state_bits" or "points".
  std::string_view field;
  std::optional<std::uint64_t> first_line;  // DuplicateName: the earlier accepted line
  std::uint64_t line = 0;
  friend bool operator==(const FaceNapUserIssue&, const FaceNapUserIssue&) = default;
};

struct FaceNapUsersFile {
  std::vector<FaceNapUserRecord> users;
  std::vector<FaceNapUserIssue> issues;  // at most one per line, in file order
  FaceNapLayout layout = FaceNapLayout::None;
  // Every kept user's decoded name, one after the other.
  std::string name_store;
  // Every kept password form, one after the other, in one buffer that is wiped when it goes
  // (one allocation for the whole file rather than one per user).
  protocol::SecretBytes password_store;

  // The user's name, valid while this file lives unchanged.
  std::string_view name_of(const FaceNapUserRecord& user) const;
  // The user's password form, valid while this file lives unchanged; none without one.
  std::optional<std::string_view> password_of(const FaceNapUserRecord& user) const;
};

enum class FaceNapUsersErrorKind : std::uint8_t { MissingVersionHeader, UnsupportedVersion, UnknownLayout, MixedLayout };

struct FaceNapUsersError {
  FaceNapUsersErrorKind kind = FaceNapUsersErrorKind::MissingVersionHeader;
  std::uint64_t line = 0;        // UnknownLayout, MixedLayout
  std::uint64_t fields = 0;      // UnknownLayout, MixedLayout
  std::uint64_t first_line = 0;  // MixedLayout
  std::uint64_t expected = 0;    // MixedLayout
  friend bool operator==(const FaceNapUsersError&, const FaceNapUsersError&) = default;
};

// "FaceNap users file has no '# version 3' header", ...
std::string users_error_text(const FaceNapUsersError& error);
// "users-missing-version-3-header", "users-unsupported-version", "users-unknown-layout",
// "users-mixed-layout".
std::string_view users_error_id(FaceNapUsersErrorKind kind);

// `bytes` is at most the import's file limit (the stores' offsets are 32-bit, and decoded names
// take at most three times their bytes).
[[nodiscard]] std::expected<FaceNapUsersFile, FaceNapUsersError> parse_facenap_users(std::string_view bytes);

// Whether a password field is the SlavaNap form: 15 to 24 letters from 'a' to 'p'.
bool is_slavanap_password_form(std::string_view field);

}  // namespace korvane::facenap
