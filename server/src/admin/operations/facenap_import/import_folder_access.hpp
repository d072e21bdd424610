#pragma once
// What the import routes need of an installation folder, as an interface: the scan of a folder,
// and the review of a scanned folder for a selection with the files it read. The composition
// root fills it with the import's safe folder reader (which never follows a link or opens
// anything but a regular file) and its review against the running server's database, the route
// tests with a fake. Its errors arrive already written as the import's error objects, so the
// routes answer them unchanged and never see a system error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "admin/operations/request_documents/import_records.hpp"

namespace korvane::admin_facenap_import {

// A recognised file of a scanned folder: its import name ("users", "chmotd.Lobby"), the entry's
// name as found on disk and its size when listed.
struct ScannedFile {
  std::string name;
  std::string file_name;
  std::uint64_t size = 0;
  friend bool operator==(const ScannedFile&, const ScannedFile&) = default;
};

// The channels of a channels file: its layout ("facenap", "slavanap", none without a data line)
// and each channel's name, topic, member limit and level, in file order.
struct ScannedChannelList {
  std::optional<std::string> layout;
  std::vector<admin::ChannelToCreate> channels;
  friend bool operator==(const ScannedChannelList&, const ScannedChannelList&) = default;
};

// An import error as its JSON object ({"error":"<id>", further keys}), keys in byte order.
struct ImportErrorObject {
  std::string json;
  friend bool operator==(const ImportErrorObject&, const ImportErrorObject&) = default;
};

struct FolderScan {
  std::vector<ScannedFile> files;  // sorted by import name, names unique
  // Entries named as a file of the import that are no regular file (a link, a FIFO, a device),
  // by their names in the folder: never read, and said so.
  std::vector<std::string> left_out;
  // None without a channels file; else its listing, or why it could not be read or listed.
  std::optional<std::expected<ScannedChannelList, ImportErrorObject>> channels;
};

// The folder of a successful scan, as the trimmed request text gave it (not canonicalized), and
// its recognised files.
struct ScannedFolder {
  std::filesystem::path folder;
  std::vector<ScannedFile> files;
  friend bool operator==(const ScannedFolder&, const ScannedFolder&) = default;
};

// Import name to file content.
using FileSelection = std::map<std::string, std::string>;

// What a review chose: the targets, and the channels to take (none: no choice given).
struct ReviewChoice {
  std::set<admin::ImportTarget> targets;
  std::optional<std::set<std::string>> channels;
};

// A review prepared against the database: the preview as its JSON value, the fingerprint of what
// it would overwrite in its written form, and the files it read.
struct PreparedReview {
  std::string preview;
  std::string fingerprint;
  FileSelection files;
};

class ImportFolderAccess {
 public:
  virtual ~ImportFolderAccess() = default;
  // Checks the folder, lists its recognised files and lists the channels of its channels file.
  // Blocking: called on the blocking pool.
  [[nodiscard]] virtual std::expected<FolderScan, ImportErrorObject> scan_folder(
      const std::filesystem::path& folder) const = 0;
  // Reads the files the choice needs from the scanned folder, and prepares and reviews them
  // against the database; writes nothing. Blocking: called on the blocking pool.
  [[nodiscard]] virtual std::expected<PreparedReview, ImportErrorObject> prepare_review(
      const ScannedFolder& scanned, const ReviewChoice& choice) const = 0;
};

}  // namespace korvane::admin_facenap_import
