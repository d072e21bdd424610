#pragma once
// One FaceNap or SlavaNap installation as the import-facenap command reads it: the five files
// read whole through the folder's safe reader, parsed, the configuration mapped onto this
// server's defaults with the message of the day and the linked servers attached, the users
// split by the user-name check, and the fingerprints of the files. Reads only. Blocking (file
// reads, and the Argon2id hash of an entrance password).

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/file_readers/bans_file.hpp"
#include "app/import/facenap/config_import/config_mapping.hpp"
#include "app/import/facenap/import_error.hpp"
#include "app/import/facenap/file_readers/servers_file.hpp"
#include "app/import/facenap/file_readers/users_file.hpp"

namespace korvane::facenap_import {

struct FaceNapSource {
  facenap::FaceNapConfigImport settings;  // with the message of the day
  std::vector<facenap::FaceNapLinkedServer> linked_servers;
  facenap::FaceNapUsersFile users_file;      // the names and passwords the records point into
  std::vector<facenap::FaceNapUserRecord> users;  // the names that pass the user-name check
  std::vector<std::uint64_t> rejected_name_lines;
  facenap::FaceNapLayout layout = facenap::FaceNapLayout::None;
  facenap::FaceNapBansFile bans;
  std::string users_sha256;
  std::string config_sha256;
  std::string servers_sha256;
  std::optional<std::string> bans_sha256;
  std::optional<std::string> motd_sha256;
};

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The message of the day stored in the settings when no line that is not a ";" comment is longer
// on the wire (the larger of its CP932 and UTF-8 lengths) than the client payload limit; else
// the Motd error naming that line, its size and the limit.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> attach_imported_motd(
    facenap::FaceNapConfigImport& settings, const std::optional<std::string>& motd);

// Refuses, as a servers-file error on the host field, the first linked server whose host is
// this server's own name lowered in ASCII.
[[nodiscard]] std::expected<void, facenap::FaceNapImportError> check_linked_servers_against_server_name(
    const facenap::FaceNapConfigImport& settings, std::span<const facenap::FaceNapLinkedServer> servers);

// `now` is the current Unix time in seconds, against which ban expiries are judged.
[[nodiscard]] std::expected<FaceNapSource, facenap::FaceNapImportError> load_facenap_source(
    const std::string& folder, std::uint64_t now, std::ostream& diagnostics);

}  // namespace korvane::facenap_import
