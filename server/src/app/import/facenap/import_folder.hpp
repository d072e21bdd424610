#pragma once
// The FaceNap import's only way into the installation folder an administrator names: the folder
// check, the listing into the import's file names, and the read of one listed file, which never
// follows a symbolic link, never opens anything but a regular file for reading (a FIFO or a
// device is refused before it is opened) and stops at the size limit. Blocking: callers run
// them on the blocking pool. Any code of the import may call them.

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::facenap {

// A file of 33554433 bytes or more is refused.
inline constexpr std::uint64_t kImportFileLimit = 33554432;
// All the files one import reads together, so that many channel message files cannot add up
// to more memory than one selection may hold.
inline constexpr std::uint64_t kImportSelectionLimit = 268435456;

enum class FolderErrorKind : std::uint8_t {
  InvalidFolderPath,
  FolderNotFound,
  NotAFolder,
  FolderUnreadable,  // with the system error
  UnexpectedFile,    // a link, a file that is not regular, or a name that is not a plain file name
  FileTooLarge,
  Unreadable,     // with the file's name and the system error
  AmbiguousFile,  // with the import name two entries stand for
};

struct FolderError {
  FolderErrorKind kind = FolderErrorKind::FolderUnreadable;
  std::string file;
  std::error_code system;
  friend bool operator==(const FolderError&, const FolderError&) = default;
};

// "invalid-folder-path", "folder-not-found", "not-a-folder", "folder-unreadable",
// "unexpected-file", "file-too-large", "unreadable", "ambiguous-file".
std::string_view folder_error_id(FolderErrorKind kind);

// One English line, naming the file and the system error where the error has them.
std::string folder_error_text(const FolderError& error);

// A listed file: its name as found in the folder and its size when listed.
struct ImportFolderEntry {
  std::string entry_name;
  std::uint64_t size = 0;
  friend bool operator==(const ImportFolderEntry&, const ImportFolderEntry&) = default;
};

// Import name ("config", "users", "bans", "channels", "servers", "motd", "chmotd." + channel)
// to the entry it stands for, in byte order of the import names.
using ImportFolderListing = std::map<std::string, ImportFolderEntry>;

// Import name to the file's bytes, in byte order of the names.
using ImportFileMap = std::map<std::string, std::string>;

// The path must be absolute, without a ".." component, and not itself a symbolic link; then it
// must be a directory.
[[nodiscard]] std::expected<void, FolderError> check_import_folder(const std::string& folder);

// Not empty, no '/', ':' or '\\', not ending in a space or a full stop, one ordinary component.
bool is_plain_file_name(std::string_view name);

// The import name an entry name stands for ("BANS" is "bans", "chmotd.Lobby" keeps "Lobby"), or
// empty for any other name.
std::string import_name_of(std::string_view entry_name);

// The listing of a folder, with the entries that stand for an import name but are no regular file
// (a link, a FIFO, a device, a directory): left out by their names in the folder, in byte order,
// so that a scan can say so.
struct ImportFolderScan {
  ImportFolderListing listing;
  std::vector<std::string> left_out;
};

// check_import_folder, then the regular files of the folder that stand for an import name.
[[nodiscard]] std::expected<ImportFolderScan, FolderError> scan_import_folder(const std::string& folder);
// The same, without what was left out.
[[nodiscard]] std::expected<ImportFolderListing, FolderError> list_import_folder(const std::string& folder);

// The bytes of one file of the folder, opened below the folder's own descriptor without
// following a link; refused unless it is a regular file of at most kImportFileLimit bytes.
[[nodiscard]] std::expected<std::string, FolderError> read_import_file(const std::string& folder,
                                                                       std::string_view entry_name);

// Stores bytes under an import name (replacing an earlier value); refuses a name that is no
// import name and bytes over the limit.
[[nodiscard]] std::expected<void, FolderError> add_import_file(ImportFileMap& files, const std::string& name,
                                                               std::string bytes);

// What an import reads of a listed folder.
struct ImportFileChoice {
  bool config = false;
  bool users = false;
  bool bans = false;
  bool channels = false;
  bool servers = false;
  bool motd = false;
  std::set<std::string> channel_names;  // the chmotd. files read, by channel name as written
};

// The chosen entries of the listing, in listing order, read and added one by one; the first
// error ends it. More than kImportSelectionLimit bytes in all is FileTooLarge.
[[nodiscard]] std::expected<ImportFileMap, FolderError> read_selected_import_files(const std::string& folder,
                                                                                   const ImportFolderListing& listing,
                                                                                   const ImportFileChoice& choice);

}  // namespace korvane::facenap
