#pragma once
// The channels of an installation folder as a folder scan shows them: the folder listed, its
// channels file read and parsed without the channel message files. Blocking: a task body for
// the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "app/import/facenap/file_readers/channels_file.hpp"
#include "app/import/facenap/import_folder.hpp"

namespace korvane::facenap {

using ChannelsScanError = std::variant<FolderError, FaceNapChannelsError>;

// None when the folder has no channels file.
[[nodiscard]] std::expected<std::optional<FaceNapChannelsFile>, ChannelsScanError> read_import_channels_file(
    const std::string& folder);

}  // namespace korvane::facenap
