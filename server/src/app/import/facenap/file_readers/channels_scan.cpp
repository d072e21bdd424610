#include "app/import/facenap/file_readers/channels_scan.hpp"

#include "app/import/facenap/import_file_names.hpp"

namespace korvane::facenap {

std::expected<std::optional<FaceNapChannelsFile>, ChannelsScanError> read_import_channels_file(
    const std::string& folder) {
  const auto listing = list_import_folder(folder);
  if (!listing) return std::unexpected(listing.error());
  const auto entry = listing->find(std::string(kChannelsFileName));
  if (entry == listing->end()) return std::optional<FaceNapChannelsFile>();
  const auto bytes = read_import_file(folder, entry->second.entry_name);
  if (!bytes) return std::unexpected(bytes.error());
  auto channels = parse_facenap_channels(*bytes, {});
  if (!channels) return std::unexpected(channels.error());
  return std::optional<FaceNapChannelsFile>(std::move(*channels));
}

}  // namespace korvane::facenap
