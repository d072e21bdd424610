#include "app/import/review/import_preview.hpp"

#include <map>
#include <utility>

namespace korvane::facenap_review {

std::expected<ImportPreview, facenap::FaceNapImportError> build_import_preview(const FaceNapSelection& selection,
                                                                                const PreviewParts& parts) {
  ImportPreview preview;
  if (parts.settings_plan != nullptr && parts.imported_config != nullptr) {
    auto settings = build_settings_preview(*parts.settings_plan, *parts.imported_config);
    if (!settings) return std::unexpected(std::move(settings.error()));
    preview.settings = std::move(*settings);
  }
  if (parts.users != nullptr && selection.users) preview.users = build_users_preview(*selection.users, *parts.users);
  if (parts.overwritten_bans != nullptr && selection.bans) {
    BansPreview bans;
    bans.imported = selection.bans->bans.size();
    bans.overwritten = *parts.overwritten_bans;
    bans.added = bans.imported - bans.overwritten.size();
    bans.skipped = selection.bans->expired_lines.size() + selection.bans->duplicate_lines.size();
    preview.bans = std::move(bans);
  }
  if (parts.replaced_channels != nullptr && selection.channels) {
    ChannelsPreview channels;
    channels.layout = layout_label(selection.channels->layout);
    channels.imported = selection.channels->channels.size();
    channels.overwritten = *parts.replaced_channels;
    channels.added = channels.imported - channels.overwritten.size();
    channels.unused_motd_files = selection.channels->unused_message_files;
    preview.channels = std::move(channels);
  }
  if (parts.links != nullptr) preview.links = build_links_preview(*parts.links);
  preview.targets.assign(selection.targets.begin(), selection.targets.end());
  preview.restart_required = targets_need_restart(selection.targets);
  return preview;
}

std::expected<ChannelListing, AdminImportError> list_facenap_channels(std::string_view bytes) {
  auto parsed = facenap::parse_facenap_channels(bytes, std::map<std::string, std::string>());
  if (!parsed) return std::unexpected(AdminImportError::channels_error(std::move(parsed.error())));
  ChannelListing listing;
  listing.layout = layout_label(parsed->layout);
  listing.channels.reserve(parsed->channels.size());
  for (facenap::FaceNapChannelRecord& channel : parsed->channels) {
    listing.channels.push_back({std::move(channel.name), std::move(channel.topic), channel.member_limit, channel.level});
  }
  return listing;
}

}  // namespace korvane::facenap_review
