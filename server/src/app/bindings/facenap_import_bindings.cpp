#include "app/bindings/facenap_import_bindings.hpp"

#include <string>
#include <utility>

#include "admin/operations/facenap_import/import_routes.hpp"
#include "app/import/facenap/channels_file.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "app/import/facenap/import_folder.hpp"
#include "app/import/review/admin_import_error.hpp"
#include "app/import/review/import_preview.hpp"
#include "app/process/serve_services/self_restart.hpp"
#include "base/json/writer.hpp"

namespace korvane::main {
namespace {

using admin_facenap_import::FolderScan;
using admin_facenap_import::ImportErrorObject;
using admin_facenap_import::ScannedChannelList;
using facenap_review::AdminImportError;
using facenap_review::AdminImportErrorKind;

// The error as its object: the id and the details of its kind, keys in byte order; the system
// error it may carry stays out of the reply.
ImportErrorObject error_object(const AdminImportError& error) {
  json::Writer writer;
  writer.begin_object();
  json::write_text(writer, "error", facenap_review::admin_import_error_id(error));
  if (error.kind == AdminImportErrorKind::Channels && error.channels) {
    using Kind = facenap::FaceNapChannelsErrorKind;
    const facenap::FaceNapChannelsError& fault = *error.channels;
    if (fault.kind == Kind::MixedLayout) json::write_number(writer, "expected", fault.expected);
    if (fault.kind == Kind::InvalidValue || fault.kind == Kind::UnsupportedCount) {
      json::write_text(writer, "field", facenap::channel_field_id(fault.field));
    }
    json::write_text(writer, "file", fault.file);
    if (fault.kind == Kind::MixedLayout || fault.kind == Kind::DuplicateChannel) {
      json::write_number(writer, "firstLine", fault.first_line);
    }
    if (fault.kind == Kind::FieldCount || fault.kind == Kind::MixedLayout) json::write_number(writer, "found", fault.found);
    json::write_number(writer, "line", fault.line);
    json::write_text(writer, "reason", facenap::channels_error_reason_id(fault.kind));
  }
  if (error.kind == AdminImportErrorKind::Unreadable || error.kind == AdminImportErrorKind::AmbiguousFile) {
    json::write_text(writer, "file", error.file);
  }
  writer.end_object();
  return ImportErrorObject{writer.finish().value_or(R"({"error":"unreadable"})")};
}

ImportErrorObject folder_error_object(const facenap::FolderError& error) {
  return error_object(AdminImportError::of_folder(error));
}

std::expected<ScannedChannelList, ImportErrorObject> list_channels(const std::string& folder,
                                                                   const std::string& file_name) {
  const auto bytes = facenap::read_import_file(folder, file_name);
  if (!bytes) return std::unexpected(folder_error_object(bytes.error()));
  auto listed = facenap_review::list_facenap_channels(*bytes);
  if (!listed) return std::unexpected(error_object(listed.error()));
  return ScannedChannelList{std::move(listed->layout), std::move(listed->channels)};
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
