#pragma once
// The selection of an admin console import, outside the file readers and the plan: which file
// each target needs and which files of a listed folder a selection reads, each selected file
// taken with its SHA-256 digest, the explicit channel choice resolved against the channels
// file, whether applying the selection needs a restart, and the user-id blacklist an imported
// configuration brings. Pure, except the blacklist, which keeps the database handle it is given.

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin/operations/facenap_import/review/import_error.hpp"
#include "admin/operations/request_documents/import_records.hpp"
#include "app/import/facenap/channels_file.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "storage/policy_lists/user_id_blacklist.hpp"

namespace korvane::facenap_import {

using ImportTargets = std::set<admin::ImportTarget>;
// Channel names as the administrator typed them, in byte order; absent means every channel.
using ChannelChoice = std::optional<std::set<std::string>>;
// File name to the lower-case hexadecimal SHA-256 of its bytes.
using FileDigests = std::map<std::string, std::string>;

// "config", "users", "bans", "channels", "servers".
std::string_view source_name(admin::ImportTarget target);

// Settings or channels: the apply is staged for the next start.
bool selection_needs_restart(const ImportTargets& targets);

// The files of a listed folder that a selection reads: each selected target's file; with
// settings also "motd"; with channels every channel message file, or with an explicit choice
// only those whose channel name (case kept) is one of the chosen names.
facenap::ImportFileChoice selection_file_choice(const ImportTargets& targets, const ChannelChoice& channels,
                                                const facenap::ImportFolderListing& listing);

// Nothing when the target is not selected; its file's bytes, with their digest recorded under
// the file's name (replacing an earlier one), when it is; "missing-file" naming the file when
// the selection lacks it.
[[nodiscard]] std::expected<std::optional<std::string_view>, import_review::AdminImportError>
take_selected_source_file(const ImportTargets& targets, const facenap::ImportFileMap& files, FileDigests& digests,
                          admin::ImportTarget target);

// Without a choice the channels unchanged; with one, in file order, the channels whose key is
// the key of a chosen name. A chosen name that is no channel name (1 to 32 bytes without NUL,
// LF or CR) or names no channel of the file is "unknown-channel" carrying it as typed.
[[nodiscard]] std::expected<std::vector<facenap::FaceNapChannelRecord>, import_review::AdminImportError>
resolve_channel_selection(const ChannelChoice& choice, std::vector<facenap::FaceNapChannelRecord> channels);

std::set<std::string> collect_file_names(const facenap::ImportFileMap& files);

// The distinct texts, first occurrences kept in their order.
std::vector<std::string> first_occurrences(const std::vector<std::string>& texts);

// The imported configuration's fragments, repeats dropped (first kept, order kept), behind a
// new list over the database handle; an empty fragment refuses the whole list (UserIdBlacklist).
[[nodiscard]] std::expected<policy_lists::UserIdBlacklist, facenap::FaceNapImportError>
build_import_user_id_blacklist(db::MainDatabase database, const std::vector<std::string>& fragments);

}  // namespace korvane::facenap_import
