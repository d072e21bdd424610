#include "app/import/review/selected_source.hpp"

#include <chrono>
#include <utility>

#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap/file_readers/motd_file.hpp"
#include "app/import/facenap_source.hpp"
#include "ascii_case.hpp"

namespace korvane::facenap_review {
namespace {

using Kind = AdminImportErrorKind;
using facenap::FaceNapImportError;

void record_digest(std::map<std::string, std::string>& digests, std::string_view name, std::string_view bytes) {
  digests.insert_or_assign(std::string(name), facenap_import::sha256_hex(bytes));
}

// A name that can stand for a channel at all: 1 to 32 bytes without NUL, LF or CR.
bool is_channel_name_form(std::string_view name) {
  return !name.empty() && name.size() <= 32 && name.find_first_of(std::string_view("\0\n\r", 3)) == std::string_view::npos;
}

}  // namespace

std::string_view target_file_name(ImportTarget target) {
  switch (target) {
    case ImportTarget::Settings: return facenap::kConfigFileName;
    case ImportTarget::Users: return facenap::kUsersFileName;
    case ImportTarget::Bans: return facenap::kBansFileName;
    case ImportTarget::Channels: return facenap::kChannelsFileName;
    case ImportTarget::Links: break;
  }
  return facenap::kServersFileName;
}

bool targets_need_restart(const ImportTargets& targets) {
  return targets.contains(ImportTarget::Settings) || targets.contains(ImportTarget::Channels);
}

std::expected<std::optional<std::string_view>, AdminImportError> read_selected_file(
    const ImportTargets& targets, const FileSelection& files, std::map<std::string, std::string>& digests,
    ImportTarget target) {
  if (!targets.contains(target)) return std::optional<std::string_view>();
  const std::string_view name = target_file_name(target);
  const auto file = files.find(std::string(name));
  if (file == files.end()) return std::unexpected(AdminImportError::missing_file(name));
  record_digest(digests, name, file->second);
  return std::optional<std::string_view>(file->second);
}

std::expected<std::vector<facenap::FaceNapChannelRecord>, AdminImportError> select_imported_channels(
    const ChannelChoice& choice, const facenap::FaceNapChannelsFile& file) {
  if (!choice) return file.channels;
  std::set<std::string, std::less<>> keys;
  for (const facenap::FaceNapChannelRecord& channel : file.channels) keys.insert(encoding::ascii_lowercase(channel.name));
  std::set<std::string, std::less<>> chosen;
  for (const std::string& name : *choice) {
    if (!is_channel_name_form(name)) return std::unexpected(AdminImportError::unknown_channel(name));
    std::string key = encoding::ascii_lowercase(name);
    if (!keys.contains(key)) return std::unexpected(AdminImportError::unknown_channel(name));
    chosen.insert(std::move(key));
  }
  std::vector<facenap::FaceNapChannelRecord> kept;
  for (const facenap::FaceNapChannelRecord& channel : file.channels) {
    if (chosen.contains(encoding::ascii_lowercase(channel.name))) kept.push_back(channel);
  }
  return kept;
}

std::map<std::string, std::string> collect_channel_motd_files(const FileSelection& files) {
  std::map<std::string, std::string> motd_files;
  for (auto entry = files.lower_bound(std::string(facenap::kChannelMotdPrefix));
       entry != files.end() && entry->first.starts_with(facenap::kChannelMotdPrefix); ++entry) {
    motd_files.emplace(entry->first, entry->second);
  }
  return motd_files;
}

std::expected<FaceNapSelection, AdminImportError> load_selected_facenap_source(const FileSelection& files,
                                                                               const ImportTargets& targets,
                                                                               const ChannelChoice& channel_choice,
                                                                               std::int64_t now) {
  if (targets.empty()) return std::unexpected(AdminImportError::of(Kind::NoTarget));
  if (channel_choice) {
    if (!targets.contains(ImportTarget::Channels)) {
      return std::unexpected(AdminImportError::of(Kind::ChannelSelectionWithoutTarget));
    }
    if (channel_choice->empty()) return std::unexpected(AdminImportError::of(Kind::NoChannelSelected));
  }

  FaceNapSelection selection;
  selection.channel_choice = channel_choice;
  selection.targets = targets;
  auto& digests = selection.file_digests;

  auto config = read_selected_file(targets, files, digests, ImportTarget::Settings);
  if (!config) return std::unexpected(std::move(config.error()));
  if (*config) {
    auto parsed = facenap::parse_facenap_config(**config);
    if (!parsed) return std::unexpected(AdminImportError::of_import(FaceNapImportError::config_unreadable(parsed.error())));
    selection.config = std::move(*parsed);
  }

  auto users = read_selected_file(targets, files, digests, ImportTarget::Users);
  if (!users) return std::unexpected(std::move(users.error()));
  if (*users) {
    auto parsed = facenap::parse_facenap_users(**users);
    if (!parsed) return std::unexpected(AdminImportError::of_import(FaceNapImportError::users(parsed.error())));
    selection.users = std::move(*parsed);
  }

  auto bans = read_selected_file(targets, files, digests, ImportTarget::Bans);
  if (!bans) return std::unexpected(std::move(bans.error()));
  if (*bans) {
    auto parsed = facenap::parse_facenap_bans(**bans, now < 0 ? 0 : now);
    if (!parsed) return std::unexpected(AdminImportError::of_import(FaceNapImportError::bans(parsed.error())));
    selection.bans = std::move(*parsed);
  }

  const std::map<std::string, std::string> motd_files = collect_channel_motd_files(files);
  auto channels = read_selected_file(targets, files, digests, ImportTarget::Channels);
  if (!channels) return std::unexpected(std::move(channels.error()));
  if (*channels) {
    auto parsed = facenap::parse_facenap_channels(**channels, motd_files);
    if (!parsed) return std::unexpected(AdminImportError::channels_error(std::move(parsed.error())));
    auto kept = select_imported_channels(channel_choice, *parsed);
    if (!kept) return std::unexpected(std::move(kept.error()));
    parsed->channels = std::move(*kept);
    selection.channels = std::move(*parsed);
  }

  auto servers = read_selected_file(targets, files, digests, ImportTarget::Links);
  if (!servers) return std::unexpected(std::move(servers.error()));
  if (*servers) {
    auto parsed = facenap::parse_facenap_servers(**servers);
    if (!parsed) return std::unexpected(AdminImportError::of_import(FaceNapImportError::servers(parsed.error())));
    selection.servers = std::move(*parsed);
  }

  const auto motd = files.find(std::string(facenap::kMotdFileName));
  if (motd != files.end() && targets.contains(ImportTarget::Settings)) {
    record_digest(digests, facenap::kMotdFileName, motd->second);
    auto parsed = facenap::parse_facenap_motd(motd->second);
    if (!parsed) return std::unexpected(AdminImportError::of_import(FaceNapImportError::motd(parsed.error())));
    selection.motd = std::move(*parsed);
  }

  if (selection.channels) {
    for (const facenap::FaceNapChannelRecord& channel : selection.channels->channels) {
      const std::string name = std::string(facenap::kChannelMotdPrefix) + channel.name;
      const auto file = motd_files.find(name);
      if (file != motd_files.end()) record_digest(digests, name, file->second);
    }
  }

  for (const auto& [name, bytes] : files) {
    if (digests.contains(name)) selection.used_files.emplace(name, bytes);
  }
  return selection;
}

std::expected<FaceNapSelection, AdminImportError> load_selected_facenap_source(const FileSelection& files,
                                                                               const ImportTargets& targets,
                                                                               const ChannelChoice& channel_choice) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return load_selected_facenap_source(files, targets, channel_choice, now);
}

}  // namespace korvane::facenap_review
