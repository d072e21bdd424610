#pragma once
// Which lines of a selected users file become accounts: the users the reader accepted are
// checked against the user-name rules and the reserved names of the settings in force after the
// import; the refused lines, the reader's own refusals among them, are listed with their
// reasons, and the stored accounts the taken users overwrite are found. Also the users section
// of the review. Blocking (the user-id blacklist may be read from the main database).

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/facenap_import/review/preview_records.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/present_account_rows.hpp"
#include "app/import/review/selected_source.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_review {

// One line of the users file the import does not take; its reason is one of "undecodable",
// "before-version-header", "invalid-number", "invalid-ip-address", "invalid-level",
// "console-level", "duplicate-name", "invalid-name", "two-byte-name-not-allowed",
// "reserved-name".
using import_review::NotImportedUser;

// The reason of a name valid only while two-byte names are allowed, when they are not.
inline constexpr std::string_view kTwoByteNameNotAllowed = "two-byte-name-not-allowed";

// A stored account a taken user's name key meets.
struct MetAccount {
  std::uint8_t level = 0;
  std::string name;      // as stored
  std::size_t record = 0;  // the taken user's position in the users file's records
  friend bool operator==(const MetAccount&, const MetAccount&) = default;
};

struct UserScreening {
  std::vector<std::size_t> accepted;  // positions in the users file's records, in file order
  std::vector<NotImportedUser> not_imported;  // by line
  std::set<std::uint64_t> leech_lines;        // taken Leeches whose leech records are not kept
  std::map<std::string, MetAccount> met_accounts;  // by name key
  friend bool operator==(const UserScreening&, const UserScreening&) = default;
};

// The user name on any line of a users file, through the offsets of its lines found once.
class UsersFileLines {
 public:
  explicit UsersFileLines(std::string_view bytes);
  // The "users" file of the selection's used files; no lines without one.
  static UsersFileLines of(const FaceNapSelection& selection);

  // The first field of the 1-based line, without a final CR, decoded from CP932; none for line
  // 0, a line past the end, a line without fields, an undecodable or an empty name.
  std::optional<std::string> name_on_line(std::uint64_t line) const;

 private:
  std::string_view bytes_;
  std::vector<std::size_t> starts_;  // where each line begins
};

std::optional<std::string> users_line_name(const UsersFileLines& lines, std::uint64_t line);

// `effective` is the settings in force after the import (the imported ones when the settings
// target is selected, else the stored ones); `imported_blacklist` the user-id blacklist entries
// the imported settings carry, given only when the settings target is selected (else the stored
// blacklist is read); `registered` the stored accounts with a present registration. Errors:
// UserIdBlacklist when the blacklist cannot be built or read, and those of the reserved-name
// partition.
[[nodiscard]] std::expected<UserScreening, facenap::FaceNapImportError> screen_imported_users(
    const FaceNapSelection& selection, const open_nap_settings::OpenNapSettings& effective,
    const std::optional<std::vector<std::string>>& imported_blacklist, const db::MainDatabase& database,
    std::span<const facenap_import::PresentAccountRow> registered);

// The section's records: the stored account a taken user overwrites (name and level as stored
// and as imported) and the section itself, written by the review's JSON form.
using import_review::UserOverwrite;
using import_review::UsersPreview;

// "facenap", "slavanap", or none.
std::optional<std::string> layout_label(facenap::FaceNapLayout layout);

UsersPreview build_users_preview(const facenap::FaceNapUsersFile& users, const UserScreening& screening);

}  // namespace korvane::facenap_review
