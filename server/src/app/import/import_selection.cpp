#include "app/import/import_selection.hpp"

#include <algorithm>
#include <utility>

#include "app/import/facenap/import_file_names.hpp"

namespace korvane::facenap_import {

using admin::ImportTarget;

facenap::ImportFileChoice selection_file_choice(const std::set<ImportTarget>& targets,
                                                const std::optional<std::set<std::string>>& channels,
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
