#include "admin/operations/facenap_import/scan_reply.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "base/json/writer.hpp"

namespace korvane::admin_facenap_import {

std::vector<admin::ImportTarget> offered_targets(const std::vector<ScannedFile>& files) {
  using admin::ImportTarget;
  static constexpr std::array<std::pair<ImportTarget, std::string_view>, 5> kTargetFiles = {{
      {ImportTarget::Settings, "config"},
      {ImportTarget::Users, "users"},
      {ImportTarget::Bans, "bans"},
      {ImportTarget::Channels, "channels"},
      {ImportTarget::Links, "servers"},
  }};
  std::vector<ImportTarget> offered;
  for (const auto& [target, file_name] : kTargetFiles) {
    for (const auto& file : files) {
      if (file.name == file_name) {
        offered.push_back(target);
        break;
      }
    }
  }
  return offered;
}

std::optional<std::string> write_scan_reply(const std::string& folder, const FolderScan& scan) {
  json::Writer writer;
  writer.begin_object();
  writer.key("channels");
  if (scan.channels && scan.channels->has_value()) {
    const ScannedChannelList& listed = **scan.channels;
    writer.begin_object();
    writer.key("channels");
    writer.raw(admin::write_channels_to_create(listed.channels).value_or("[]"));
    json::write_optional_text(writer, "layout", listed.layout);
    writer.end_object();
  } else {
    writer.null();
  }
  writer.key("channelsError");
  if (scan.channels && !scan.channels->has_value()) {
    writer.raw(scan.channels->error().json);
  } else {
    writer.null();
  }
  writer.key("files");
  writer.begin_array();
  for (const auto& file : scan.files) {
    writer.begin_object();
    json::write_text(writer, "name", file.name);
    json::write_number(writer, "size", file.size);
    writer.end_object();
  }
  writer.end_array();
  json::write_text(writer, "folder", folder);
  writer.key("leftOut");
  writer.begin_array();
  for (const auto& name : scan.left_out) writer.string(name);
  writer.end_array();
  writer.key("targets");
  writer.begin_array();
  const auto names = admin::variant_names(admin::ImportTarget{});
  for (const auto target : offered_targets(scan.files)) writer.string(names[static_cast<std::size_t>(target)]);
  writer.end_array();
  writer.end_object();
  auto written = writer.finish();
  if (!written) return std::nullopt;
  return std::move(*written);
}

}  // namespace korvane::admin_facenap_import
