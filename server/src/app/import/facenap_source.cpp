#include "app/import/facenap_source.hpp"

#include <cerrno>
#include <utility>

#include "app/import/facenap/import_folder.hpp"
#include "app/import/facenap/file_readers/motd_file.hpp"
#include "cp932.hpp"
#include "digest.hpp"
#include "hex_text.hpp"
#include "storage/accounts/user_name_rules.hpp"

namespace korvane::facenap_import {
namespace {

using facenap::FaceNapImportError;

// The file's bytes, none when it is not there, or the Unreadable error naming it.
std::expected<std::optional<std::string>, FaceNapImportError> read_file(const std::string& folder,
                                                                        std::string_view name, bool optional) {
  auto bytes = facenap::read_import_file(folder, name);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const facenap::FolderError& error = bytes.error();
  if (optional && error.system == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
  return std::unexpected(FaceNapImportError::unreadable(std::string(name), facenap::folder_error_text(error)));
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A line's size on the wire: the larger of its CP932 and UTF-8 lengths, the UTF-8 length alone
// when it has no CP932 form.
std::size_t wire_size(std::string_view line) {
  const auto encoded = encoding::encode_cp932_text(line);
  return encoded ? std::max(encoded->size(), line.size()) : line.size();
}

}  // namespace

std::string sha256_hex(std::string_view bytes) { return encoding::encode_hex_lower(encoding::sha256(bytes)); }

std::expected<void, FaceNapImportError> attach_imported_motd(facenap::FaceNapConfigImport& settings,
                                                             const std::optional<std::string>& motd) {
  if (!motd) return {};
  const std::uint64_t limit = settings.settings.client_payload_limits.default_max_payload;
  std::uint64_t number = 0;
  std::size_t start = 0;
  while (start <= motd->size()) {
    const std::size_t end = std::min(motd->find('\n', start), motd->size());
    std::string_view line(motd->data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    if (!line.starts_with(';')) {
      const std::uint64_t size = wire_size(line);
      if (size > limit) {
        return std::unexpected(FaceNapImportError::motd(
            {facenap::FaceNapMotdErrorKind::LineTooLong, number, size, limit}));
      }
    }
    if (end == motd->size()) break;
    start = end + 1;
  }
  settings.settings.motd = *motd;
  return {};
}

std::expected<void, FaceNapImportError> check_linked_servers_against_server_name(
    const facenap::FaceNapConfigImport& settings, std::span<const facenap::FaceNapLinkedServer> servers) {
  const std::string own = ascii_lower(settings.settings.server_fqdn);
  for (const facenap::FaceNapLinkedServer& server : servers) {
    if (server.host == own) {
      return std::unexpected(FaceNapImportError::servers(
          {server.line, facenap::ServersFileField::Host, facenap::ServersFileFault::NamesThisServer, 0, 0}));
    }
  }
  return {};
}

std::expected<FaceNapSource, FaceNapImportError> load_facenap_source(const std::string& folder, std::uint64_t now,
                                                                     std::ostream& diagnostics) {
  // Every file is read before any is parsed, so that an unreadable one is reported first.
  auto users = read_file(folder, "users", false);
  if (!users) return std::unexpected(users.error());
  auto config = read_file(folder, "config", false);
  if (!config) return std::unexpected(config.error());
  auto servers = read_file(folder, "servers", false);
  if (!servers) return std::unexpected(servers.error());
  auto bans = read_file(folder, "bans", true);
  if (!bans) return std::unexpected(bans.error());

  FaceNapSource source;
  if (*bans) {
    auto parsed = facenap::parse_facenap_bans(**bans, now);
    if (!parsed) return std::unexpected(FaceNapImportError::bans(parsed.error()));
    source.bans = std::move(*parsed);
  }
  auto motd_file = read_file(folder, "motd", true);
  if (!motd_file) return std::unexpected(motd_file.error());
  std::optional<std::string> motd;
  if (*motd_file) {
    auto decoded = facenap::parse_facenap_motd(**motd_file);
    if (!decoded) return std::unexpected(FaceNapImportError::motd(decoded.error()));
    motd = std::move(*decoded);
  }
  auto users_file = facenap::parse_facenap_users(**users);
  if (!users_file) return std::unexpected(FaceNapImportError::users(users_file.error()));
  auto document = facenap::parse_facenap_config(**config);
  if (!document) return std::unexpected(FaceNapImportError::config_unreadable(document.error()));
  auto mapped = facenap::map_facenap_config(*document, std::nullopt, std::nullopt, diagnostics);
  if (!mapped) return std::unexpected(FaceNapImportError::config(facenap::config_value_refusal(mapped.error())));
  source.settings = std::move(*mapped);
  if (auto attached = attach_imported_motd(source.settings, motd); !attached) {
    return std::unexpected(attached.error());
  }
  auto linked = facenap::parse_facenap_servers(**servers);
  if (!linked) return std::unexpected(FaceNapImportError::servers(linked.error()));
  if (auto checked = check_linked_servers_against_server_name(source.settings, *linked); !checked) {
    return std::unexpected(checked.error());
  }
  source.linked_servers = std::move(*linked);

  source.layout = users_file->layout;
  for (const facenap::FaceNapUserRecord& user : users_file->users) {
    if (accounts::validate_user_name(users_file->name_of(user), accounts::UserNameMode::Extended)) {
      source.users.push_back(user);
    } else {
      source.rejected_name_lines.push_back(user.line);
    }
  }
  source.users_file = std::move(*users_file);

  source.users_sha256 = sha256_hex(**users);
  source.config_sha256 = sha256_hex(**config);
  source.servers_sha256 = sha256_hex(**servers);
  if (*bans) source.bans_sha256 = sha256_hex(**bans);
  if (*motd_file) source.motd_sha256 = sha256_hex(**motd_file);
  return source;
}

}  // namespace korvane::facenap_import
