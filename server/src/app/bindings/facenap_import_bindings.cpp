#include "app/bindings/facenap_import_bindings.hpp"

#include <string>
#include <utility>

#include "admin/operations/facenap_import/import_routes.hpp"
#include "app/import/facenap/channels_file.hpp"
#include "app/import/facenap/facenap_fields.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/process/serve_services/self_restart.hpp"
#include "base/json/writer.hpp"

namespace korvane::main {
namespace {

using admin_facenap_import::FolderScan;
using admin_facenap_import::ImportErrorObject;
using admin_facenap_import::ScannedChannelList;

ImportErrorObject error_object(json::Writer& writer) {
  writer.end_object();
  return ImportErrorObject{writer.finish().value_or(R"({"error":"unreadable"})")};
}

// The folder reader's refusal as its error object: the id and, where it has one, the file; the
// system error stays out of the reply.
ImportErrorObject folder_error_object(const facenap::FolderError& error) {
  json::Writer writer;
  writer.begin_object();
  json::write_text(writer, "error", facenap::folder_error_id(error.kind));
  if (error.kind == facenap::FolderErrorKind::Unreadable || error.kind == facenap::FolderErrorKind::AmbiguousFile) {
    json::write_text(writer, "file", error.file);
  }
  return error_object(writer);
}

// A channels file that does not read: "channels" with the file, the line, the reason and the
// details of its kind, keys in byte order.
ImportErrorObject channels_error_object(const facenap::FaceNapChannelsError& error) {
  using Kind = facenap::FaceNapChannelsErrorKind;
  json::Writer writer;
  writer.begin_object();
  json::write_text(writer, "error", "channels");
  if (error.kind == Kind::MixedLayout) json::write_number(writer, "expected", error.expected);
  if (error.kind == Kind::InvalidValue || error.kind == Kind::UnsupportedCount) {
    json::write_text(writer, "field", facenap::channel_field_id(error.field));
  }
  json::write_text(writer, "file", error.file);
  if (error.kind == Kind::MixedLayout || error.kind == Kind::DuplicateChannel) {
    json::write_number(writer, "firstLine", error.first_line);
  }
  if (error.kind == Kind::FieldCount || error.kind == Kind::MixedLayout) json::write_number(writer, "found", error.found);
  json::write_number(writer, "line", error.line);
  json::write_text(writer, "reason", facenap::channels_error_reason_id(error.kind));
  return error_object(writer);
}

std::optional<std::string> layout_label(facenap::FaceNapLayout layout) {
  switch (layout) {
    case facenap::FaceNapLayout::FaceNap: return "facenap";
    case facenap::FaceNapLayout::SlavaNap: return "slavanap";
    case facenap::FaceNapLayout::None: break;
  }
  return std::nullopt;
}

std::expected<ScannedChannelList, ImportErrorObject> list_channels(const std::string& folder,
                                                                   const std::string& file_name) {
  const auto bytes = facenap::read_import_file(folder, file_name);
  if (!bytes) return std::unexpected(folder_error_object(bytes.error()));
  const auto read = facenap::parse_facenap_channels(*bytes, {});
  if (!read) return std::unexpected(channels_error_object(read.error()));
  ScannedChannelList listed{layout_label(read->layout), {}};
  listed.channels.reserve(read->channels.size());
  for (const auto& channel : read->channels) {
    listed.channels.push_back({channel.name, channel.topic, channel.member_limit, channel.level});
  }
  return listed;
}

class FolderReaderAccess final : public admin_facenap_import::ImportFolderAccess {
 public:
  std::expected<FolderScan, ImportErrorObject> scan_folder(const std::filesystem::path& folder) const override {
    const std::string text = folder.string();
    const auto listing = facenap::list_import_folder(text);
    if (!listing) return std::unexpected(folder_error_object(listing.error()));
    FolderScan scan;
    scan.files.reserve(listing->size());
    // The listing is keyed by import name, so the files come out in byte order of the names.
    for (const auto& [name, entry] : *listing) scan.files.push_back({name, entry.entry_name, entry.size});
    const auto channels = listing->find(std::string(facenap::kChannelsFileName));
    if (channels != listing->end()) scan.channels = list_channels(text, channels->second.entry_name);
    return scan;
  }
};

}  // namespace

std::shared_ptr<const admin_facenap_import::ImportFolderAccess> facenap_folder_access() {
  return std::make_shared<const FolderReaderAccess>();
}

void add_facenap_import_routes(admin_router::AdminRouteSources& sources, const lib::AdminRouterInputs& inputs) {
  backup_restore::RestartRequest restart = [database = inputs.database]() -> std::expected<void, std::string> {
    auto started = lib::start_self_restart(database);
    if (!started) return std::unexpected(started.error().message());
    return {};
  };
  auto state = std::make_shared<const admin_facenap_import::ImportRouteState>(admin_facenap_import::ImportRouteState{
      inputs.database, inputs.data_root, std::move(restart), facenap_folder_access()});
  sources.facenap_import = admin_facenap_import::facenap_import_router(std::move(state));
}

}  // namespace korvane::main
