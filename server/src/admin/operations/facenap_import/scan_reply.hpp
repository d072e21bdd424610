#pragma once
// The scan route's reply: the channels of the channels file or why they could not be listed, the
// recognised files, the folder and the targets the files offer, every object's keys in byte
// order. Pure.

#include <optional>
#include <string>
#include <vector>

#include "admin/operations/facenap_import/import_folder_access.hpp"
#include "admin/operations/request_documents/import_records.hpp"

namespace korvane::admin_facenap_import {

// The targets whose file the listing holds, in target order: config gives settings, users
// users, bans bans, channels channels, servers links; the message files give none.
std::vector<admin::ImportTarget> offered_targets(const std::vector<ScannedFile>& files);

// {"channels":...,"channelsError":...,"files":[{"name","size"}...],"folder":...,"targets":[...]};
// none when a text in it is not UTF-8.
std::optional<std::string> write_scan_reply(const std::string& folder, const FolderScan& scan);

}  // namespace korvane::admin_facenap_import
