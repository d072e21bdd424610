#pragma once
// The files an administrator chose in the console, parsed for the chosen import targets: each
// selected target's file read by its reader, the channels kept by the channel choice, and the
// record of the files used with their SHA-256 digests and bytes. The same selection serves the
// review, the apply job and the staged import applied at start. Pure: no file system, no
// database.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/request_documents/import_records.hpp"
#include "app/import/facenap/file_readers/bans_file.hpp"
#include "app/import/facenap/file_readers/channels_file.hpp"
#include "app/import/facenap/file_readers/config_file.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/file_readers/servers_file.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"
#include "app/import/review/admin_import_error.hpp"

namespace korvane::facenap_review {

using admin::ImportTarget;

// Kept in the order of the enumeration: settings, users, bans, channels, links.
using ImportTargets = std::set<ImportTarget>;
// None: every channel of the channels file. Names as the administrator wrote them.
using ChannelChoice = std::optional<std::set<std::string>>;
// File name ("config", "users", ..., "chmotd." + channel) to the file's bytes, in byte order.
using FileSelection = facenap::ImportFileMap;

struct FaceNapSelection {
  ChannelChoice channel_choice;
  std::optional<facenap::FaceNapConfig> config;          // settings selected
  std::optional<std::string> motd;                       // settings selected and a "motd" given
  std::optional<facenap::FaceNapUsersFile> users;        // users selected
  std::optional<facenap::FaceNapBansFile> bans;          // bans selected
  std::optional<facenap::FaceNapChannelsFile> channels;  // channels selected, only the chosen ones
  std::optional<std::vector<facenap::FaceNapLinkedServer>> servers;  // links selected
  ImportTargets targets;
  // File name to the lower-case hexadecimal SHA-256 of its bytes, one entry per file used.
  std::map<std::string, std::string> file_digests;
  // The files that have a digest, with their bytes: what a staged import saves.
  FileSelection used_files;
};

// "config", "users", "bans", "channels", "servers".
std::string_view target_file_name(ImportTarget target);

// Whether applying the targets needs a restart: settings or channels among them.
bool targets_need_restart(const ImportTargets& targets);

// None when the target is not selected; else the bytes of its file, its digest recorded in
// `digests` (replacing an earlier one), or "missing-file" naming the file.
[[nodiscard]] std::expected<std::optional<std::string_view>, AdminImportError> read_selected_file(
    const ImportTargets& targets, const FileSelection& files, std::map<std::string, std::string>& digests,
    ImportTarget target);

// The channels of the parsed file to import, in file order: all of them without a choice, else
// those whose ASCII-lowered name a chosen name lowered the same way gives. A chosen name that is
// not 1 to 32 bytes without NUL, LF or CR, or that no channel has, is "unknown-channel" naming it
// as written (the names are tried in byte order).
[[nodiscard]] std::expected<std::vector<facenap::FaceNapChannelRecord>, AdminImportError> select_imported_channels(
    const ChannelChoice& choice, const facenap::FaceNapChannelsFile& file);

// The entries of the selection whose name begins with "chmotd.", name to bytes.
std::map<std::string, std::string> collect_channel_motd_files(const FileSelection& files);

// `now` is the current time in Unix seconds (0 before 1970), against which the bans file's
// expiries are judged. Failures, the first one met in this order: "no-target",
// "channel-selection-without-target", "no-channel-selected", then for config, users, bans,
// channels and servers "missing-file" or the file's own error (the channels file as "channels",
// the others as the import error of that file), a chosen channel the file lacks
// ("unknown-channel"), and the message of the day's error.
[[nodiscard]] std::expected<FaceNapSelection, AdminImportError> load_selected_facenap_source(
    const FileSelection& files, const ImportTargets& targets, const ChannelChoice& channel_choice,
    std::int64_t now);

// The same against the system clock.
[[nodiscard]] std::expected<FaceNapSelection, AdminImportError> load_selected_facenap_source(
    const FileSelection& files, const ImportTargets& targets, const ChannelChoice& channel_choice);

}  // namespace korvane::facenap_review
