#pragma once
// The plan of one read installation against one import target: the installation's settings
// laid over the target's snapshot (the settings record with its force-enter rules, the channels
// to create, the channel policy, the points, the lists and the link and log switches, each with
// the target value it was planned against), the summary the configuration report prints, the
// users whose names the planned settings reserve or whose leech activity is not kept, and the
// users whose names are only valid with two-byte names allowed: an import that takes such a user
// turns two-byte names on, since the user could not log in otherwise. Blocking (the target's
// main database).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/config_import/config_appliers.hpp"
#include "app/import/facenap_source.hpp"
#include "app/import/import_report.hpp"
#include "app/import/target/import_target_snapshot.hpp"
#include "storage/db/main_database.hpp"

namespace korvane::facenap_import {

// The highest level an imported account can be stored with; a higher one is a stored account
// this server cannot read.
inline constexpr std::uint8_t kHighestImportedLevel = 5;

struct FaceNapImportPlan {
  import_target::ImportTargetSnapshot target;  // what the plan was made against
  facenap::ImportAssembly assembly;            // the planned settings record and families
  std::vector<std::string> user_id_blacklist;  // first occurrences kept, in order
  std::vector<std::string> password_deny_list;
  std::vector<std::string> filename_block_rules;
  server_link_persistence::ServerLinkSettings link_settings;
  ConfigImportSummary summary;
  std::vector<std::uint64_t> reserved_name_lines;
  std::vector<std::uint64_t> cleared_leech_activity_lines;
  // Users taken whose names need two-byte names allowed; when there is one, the planned settings
  // allow them.
  std::vector<std::uint64_t> two_byte_name_lines;
};

// Whether the name is a valid user name only while two-byte names are allowed.
bool needs_two_byte_user_names(std::string_view name);

// The settings part of the plan against a snapshot; Config when the assembly refuses.
[[nodiscard]] std::expected<FaceNapImportPlan, facenap::FaceNapImportError> plan_facenap_settings(
    const FaceNapSource& source, import_target::ImportTargetSnapshot target);
// The same from a mapped configuration and the linked servers imported with it (none when the
// links are not imported).
[[nodiscard]] std::expected<FaceNapImportPlan, facenap::FaceNapImportError> plan_facenap_settings(
    const facenap::FaceNapConfigImport& mapped, std::span<const facenap::FaceNapLinkedServer> linked_servers,
    import_target::ImportTargetSnapshot target);

// The lines of the source's users whose names the plan's settings and imported blacklist
// reserve, as an import along it leaves them out (none when a user's level is one no account
// can have: the import then refuses).
std::vector<std::uint64_t> reserved_name_lines_of(const FaceNapSource& source, const FaceNapImportPlan& plan);

// Against the defaults of a new data root: no reserved-name and no cleared-leech lines.
[[nodiscard]] std::expected<FaceNapImportPlan, facenap::FaceNapImportError> plan_facenap_import_on_defaults(
    const FaceNapSource& source);

// Against an opened target: its snapshot read, the settings planned, the imported user-id
// blacklist built (an empty fragment is UserIdBlacklist), the users partitioned, and two-byte
// names allowed when a user the import takes needs them.
[[nodiscard]] std::expected<FaceNapImportPlan, facenap::FaceNapImportError> plan_facenap_import(
    const FaceNapSource& source, const db::MainDatabase& target);

struct PartitionedUsers {
  std::vector<std::uint64_t> reserved_name_lines;
  std::vector<std::uint64_t> cleared_leech_activity_lines;
};

// A user whose folded name is the console user's, the login message sender's, a reserved word,
// a level name, or (while the planned settings switch it on) on the imported user-id blacklist,
// is reserved; any other Leech loses its leech activity when the planned settings keep no leech
// history.
[[nodiscard]] std::expected<PartitionedUsers, facenap::FaceNapImportError> partition_reserved_import_users(
    const FaceNapSource& source, const open_nap_settings::OpenNapSettings& planned,
    const std::vector<std::string>& blacklist);
// The same over some users of a users file.
[[nodiscard]] std::expected<PartitionedUsers, facenap::FaceNapImportError> partition_reserved_import_users(
    const facenap::FaceNapUsersFile& users_file, std::span<const facenap::FaceNapUserRecord> users,
    const open_nap_settings::OpenNapSettings& planned, const std::vector<std::string>& blacklist);
// The same with the users' name keys (their names folded as user-name keys are) given, one per
// user, so that a caller that needs them too folds each name once.
[[nodiscard]] std::expected<PartitionedUsers, facenap::FaceNapImportError> partition_reserved_import_users(
    const facenap::FaceNapUsersFile& users_file, std::span<const facenap::FaceNapUserRecord> users,
    std::span<const std::string> name_keys, const open_nap_settings::OpenNapSettings& planned,
    const std::vector<std::string>& blacklist);

}  // namespace korvane::facenap_import
