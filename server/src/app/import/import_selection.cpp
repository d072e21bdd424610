#include "app/import/import_selection.hpp"

#include <algorithm>
#include <utility>

#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap_source.hpp"
#include "state/channels/store/channel_name.hpp"

namespace korvane::facenap_import {

using admin::ImportTarget;
using import_review::AdminImportError;

std::string_view source_name(ImportTarget target) {
  switch (target) {
    case ImportTarget::Settings: return "config";
    case ImportTarget::Users: return "users";
    case ImportTarget::Bans: return "bans";
    case ImportTarget::Channels: return "channels";
    case ImportTarget::Links: return "servers";
  }
  return "config";
}

bool selection_needs_restart(const ImportTargets& targets) {
  return targets.contains(ImportTarget::Settings) || targets.contains(ImportTarget::Channels);
}

facenap::ImportFileChoice selection_file_choice(const ImportTargets& targets, const ChannelChoice& channels,
                                                const facenap::ImportFolderListing& listing) {
  facenap::ImportFileChoice choice;
  choice.config = targets.contains(ImportTarget::Settings);
  choice.motd = choice.config;
  choice.users = targets.contains(ImportTarget::Users);
  choice.bans = targets.contains(ImportTarget::Bans);
  choice.channels = targets.contains(ImportTarget::Channels);
  choice.servers = targets.contains(ImportTarget::Links);
  if (!choice.channels) return choice;
  for (const auto& [name, entry] : listing) {
    if (!name.starts_with(facenap::kChannelMotdPrefix)) continue;
    std::string channel = name.substr(facenap::kChannelMotdPrefix.size());
    if (!channels || channels->contains(channel)) choice.channel_names.insert(std::move(channel));
  }
  return choice;
}

std::expected<std::optional<std::string_view>, AdminImportError> take_selected_source_file(
    const ImportTargets& targets, const facenap::ImportFileMap& files, FileDigests& digests, ImportTarget target) {
  if (!targets.contains(target)) return std::optional<std::string_view>();
  const std::string name(source_name(target));
  const auto found = files.find(name);
  if (found == files.end()) return std::unexpected(AdminImportError::missing_file(name));
  digests[name] = sha256_hex(found->second);
  return std::optional<std::string_view>(found->second);
}

std::expected<std::vector<facenap::FaceNapChannelRecord>, AdminImportError> resolve_channel_selection(
    const ChannelChoice& choice, std::vector<facenap::FaceNapChannelRecord> channels) {
  if (!choice) return channels;
  std::set<std::string> keys;
  for (const auto& channel : channels) {
    if (auto key = channel::channel_key(channel.name)) keys.insert(std::move(*key));
  }
  std::set<std::string> chosen;
  for (const std::string& name : *choice) {
    auto key = channel::channel_key(name);
    if (!key || !keys.contains(*key)) return std::unexpected(AdminImportError::unknown_channel(name));
    chosen.insert(std::move(*key));
  }
  std::erase_if(channels, [&chosen](const facenap::FaceNapChannelRecord& channel) {
    const auto key = channel::channel_key(channel.name);
    return !key || !chosen.contains(*key);
  });
  return channels;
}

std::set<std::string> collect_file_names(const facenap::ImportFileMap& files) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  return names;
}

std::vector<std::string> first_occurrences(const std::vector<std::string>& texts) {
  std::vector<std::string> distinct;
  std::set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (seen.insert(text).second) distinct.push_back(text);
  }
  return distinct;
}

std::expected<policy_lists::UserIdBlacklist, facenap::FaceNapImportError> build_import_user_id_blacklist(
    db::MainDatabase database, const std::vector<std::string>& fragments) {
  if (std::ranges::any_of(fragments, [](const std::string& fragment) { return fragment.empty(); })) {
    return std::unexpected(facenap::FaceNapImportError::of(facenap::FaceNapImportErrorKind::UserIdBlacklist,
                                                           "user id blacklist entry is not usable"));
  }
  return policy_lists::UserIdBlacklist(std::move(database), first_occurrences(fragments));
}

}  // namespace korvane::facenap_import
