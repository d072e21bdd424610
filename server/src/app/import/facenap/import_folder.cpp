#include "app/import/facenap/import_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/import/facenap/directory_stream.hpp"
#include "app/import/facenap/import_file_names.hpp"
#include "ascii_case.hpp"
#include "unique_fd.hpp"
#include "utf8.hpp"

namespace korvane::facenap {
namespace {

FolderError error_of(FolderErrorKind kind) { return FolderError{kind, {}, {}}; }


bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The path without trailing "/" and "/." steps, so that the link checks see the folder's own
// entry: "/x/link/" and "/x/link/." would otherwise name what the link points to.
std::string without_trailing_steps(std::string path) {
  while (path.size() > 1) {
    if (path.ends_with('/')) {
      path.pop_back();
    } else if (path.ends_with("/.")) {
      path.resize(path.size() - 2);
    } else {
      break;
    }
  }
  return path.empty() ? std::string("/") : path;
}

// The folder opened as a directory without following a final link: a link is UnexpectedFile.
std::expected<os_file::UniqueFd, FolderError> open_folder(const std::string& given, std::string_view entry_name) {
  const std::string folder = without_trailing_steps(given);
  os_file::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir) return dir;
  const int code = errno;
  // O_DIRECTORY with O_NOFOLLOW reports a link to a directory as ENOTDIR, to anything else as ELOOP.
  struct stat own {};
  if ((code == ELOOP || code == ENOTDIR) && ::lstat(folder.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
  }
  return std::unexpected(FolderError{FolderErrorKind::Unreadable, std::string(entry_name),
                                     std::error_code(code, std::system_category())});
}

std::expected<std::string, FolderError> read_to_limit(int fd, const struct stat& status, std::string_view entry_name) {
  // The size is only a hint for the buffer: the file may grow while it is read.
  const std::uint64_t hint = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)),
                                                     kImportFileLimit + 1);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::max<std::uint64_t>(hint, 4096)));
  std::size_t filled = 0;
  while (filled <= kImportFileLimit) {
    if (filled == bytes.size()) {
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, kImportFileLimit + 1)));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FolderError{FolderErrorKind::Unreadable, std::string(entry_name), last_os_error()});
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kImportFileLimit) return std::unexpected(error_of(FolderErrorKind::FileTooLarge));
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string_view folder_error_id(FolderErrorKind kind) {
  switch (kind) {
    case FolderErrorKind::InvalidFolderPath: return "invalid-folder-path";
    case FolderErrorKind::FolderNotFound: return "folder-not-found";
    case FolderErrorKind::NotAFolder: return "not-a-folder";
    case FolderErrorKind::FolderUnreadable: return "folder-unreadable";
    case FolderErrorKind::UnexpectedFile: return "unexpected-file";
    case FolderErrorKind::FileTooLarge: return "file-too-large";
    case FolderErrorKind::Unreadable: return "unreadable";
    case FolderErrorKind::AmbiguousFile: return "ambiguous-file";
  }
  return "folder-unreadable";
}

std::string folder_error_text(const FolderError& error) {
  std::string text;
  switch (error.kind) {
    case FolderErrorKind::InvalidFolderPath:
      text = "the FaceNap folder path must be absolute, without '..', and not a symbolic link";
      break;
    case FolderErrorKind::FolderNotFound: text = "the FaceNap folder does not exist"; break;
    case FolderErrorKind::NotAFolder: text = "the FaceNap folder path is not a folder"; break;
    case FolderErrorKind::FolderUnreadable: text = "the FaceNap folder cannot be read"; break;
    case FolderErrorKind::UnexpectedFile:
      text = "the FaceNap folder holds an unsupported or unsafe entry";
      break;
    case FolderErrorKind::FileTooLarge: text = "a FaceNap file is too large"; break;
    case FolderErrorKind::Unreadable: text = "cannot read the FaceNap file " + error.file; break;
    case FolderErrorKind::AmbiguousFile: text = "the FaceNap folder holds more than one " + error.file + " file"; break;
  }
  if (error.system) text += ": " + error.system.message();
  return text;
}

std::expected<void, FolderError> check_import_folder(const std::string& given) {
  if (!given.starts_with('/') || has_parent_component(given) || given.find('\0') != std::string::npos) {
    return std::unexpected(error_of(FolderErrorKind::InvalidFolderPath));
  }
  const std::string folder = without_trailing_steps(given);
  struct stat own {};
  // A failure of the unfollowed look-up is left to the followed one.
  if (::lstat(folder.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
    return std::unexpected(error_of(FolderErrorKind::InvalidFolderPath));
  }
  struct stat followed {};
  if (::stat(folder.c_str(), &followed) != 0) {
    if (errno == ENOENT) return std::unexpected(error_of(FolderErrorKind::FolderNotFound));
    return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
  }
  if (!S_ISDIR(followed.st_mode)) return std::unexpected(error_of(FolderErrorKind::NotAFolder));
  return {};
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/:\\\0", 4)) != std::string_view::npos) return false;
  return name.back() != ' ' && name.back() != '.';
}

std::string import_name_of(std::string_view entry_name) {
  const std::string lowered = encoding::ascii_lowercase(entry_name);
  if (is_fixed_import_name(lowered)) return lowered;
  if (lowered.size() > kChannelMotdPrefix.size() && lowered.starts_with(kChannelMotdPrefix)) {
    return std::string(kChannelMotdPrefix) + std::string(entry_name.substr(kChannelMotdPrefix.size()));
  }
  return {};
}

std::expected<ImportFolderListing, FolderError> list_import_folder(const std::string& folder) {
  auto scanned = scan_import_folder(folder);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  return std::move(scanned->listing);
}

std::expected<ImportFolderScan, FolderError> scan_import_folder(const std::string& folder) {
  if (auto checked = check_import_folder(folder); !checked) return std::unexpected(checked.error());
  os_file::UniqueFd dir_fd(::open(without_trailing_steps(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
  // fdopendir takes the descriptor over; a second one stays for the look-ups below it.
  os_file::UniqueFd lookup_fd(::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!lookup_fd) return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dir_fd.get()));
  if (!dir) return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
  dir_fd.release();
  ImportFolderScan scan;
  ImportFolderListing& listing = scan.listing;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
      std::ranges::sort(scan.left_out);
      return scan;
    }
    const std::string_view entry_name = entry->d_name;
    if (!encoding::is_valid_utf8(entry_name) || !is_plain_file_name(entry_name)) continue;
    std::string name = import_name_of(entry_name);
    if (name.empty()) continue;
    unsigned char type = entry->d_type;
    struct stat status {};
    bool have_status = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(lookup_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(FolderError{FolderErrorKind::FolderUnreadable, {}, last_os_error()});
      }
      have_status = true;
      type = S_ISREG(status.st_mode) ? DT_REG : DT_LNK;  // anything not regular is skipped alike
    }
    if (type != DT_REG) {
      scan.left_out.emplace_back(entry_name);
      continue;
    }
    if (!have_status && ::fstatat(lookup_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(FolderError{FolderErrorKind::Unreadable, std::string(entry_name), last_os_error()});
    }
    if (!S_ISREG(status.st_mode)) {  // replaced since it was listed
      scan.left_out.emplace_back(entry_name);
      continue;
    }
    if (listing.contains(name)) return std::unexpected(FolderError{FolderErrorKind::AmbiguousFile, name, {}});
    listing.emplace(std::move(name), ImportFolderEntry{std::string(entry_name), static_cast<std::uint64_t>(status.st_size)});
  }
}

std::expected<std::string, FolderError> read_import_file(const std::string& folder, std::string_view entry_name) {
  if (!is_plain_file_name(entry_name)) return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
  auto dir = open_folder(folder, entry_name);
  if (!dir) return std::unexpected(dir.error());
  const std::string name(entry_name);
  // The entry's own type first, so that a FIFO or a device is never opened at all; the open
  // below then refuses a link swapped in meanwhile, and the opened file is checked again.
  struct stat listed {};
  if (::fstatat(dir->get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(FolderError{FolderErrorKind::Unreadable, name, last_os_error()});
  }
  if (!S_ISREG(listed.st_mode)) return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
  os_file::UniqueFd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) {
    if (errno == ELOOP) return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
    return std::unexpected(FolderError{FolderErrorKind::Unreadable, name, last_os_error()});
  }
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) {
    return std::unexpected(FolderError{FolderErrorKind::Unreadable, name, last_os_error()});
  }
  if (!S_ISREG(opened.st_mode)) return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(FolderError{FolderErrorKind::Unreadable, name, last_os_error()});
  }
  return read_to_limit(file.get(), opened, name);
}

std::expected<void, FolderError> add_import_file(ImportFileMap& files, const std::string& name, std::string bytes) {
  const bool channel_message = name.size() > kChannelMotdPrefix.size() && name.starts_with(kChannelMotdPrefix);
  if (!is_fixed_import_name(name) && !channel_message) {
    return std::unexpected(error_of(FolderErrorKind::UnexpectedFile));
  }
  if (bytes.size() > kImportFileLimit) return std::unexpected(error_of(FolderErrorKind::FileTooLarge));
  files[name] = std::move(bytes);
  return {};
}

std::expected<ImportFileMap, FolderError> read_selected_import_files(const std::string& folder,
                                                                     const ImportFolderListing& listing,
                                                                     const ImportFileChoice& choice) {
  const auto chosen = [&choice](const std::string& name) {
    if (name.starts_with(kChannelMotdPrefix)) {
      return choice.channel_names.contains(name.substr(kChannelMotdPrefix.size()));
    }
    return (name == kConfigFileName && choice.config) || (name == kUsersFileName && choice.users) ||
           (name == kBansFileName && choice.bans) || (name == kChannelsFileName && choice.channels) ||
           (name == kServersFileName && choice.servers) || (name == kMotdFileName && choice.motd);
  };
  ImportFileMap files;
  std::uint64_t total = 0;
  for (const auto& [name, entry] : listing) {
    if (!chosen(name)) continue;
    auto bytes = read_import_file(folder, entry.entry_name);
    if (!bytes) return std::unexpected(bytes.error());
    total += bytes->size();
    if (total > kImportSelectionLimit) return std::unexpected(error_of(FolderErrorKind::FileTooLarge));
    if (auto added = add_import_file(files, name, std::move(*bytes)); !added) return std::unexpected(added.error());
  }
  return files;
}

}  // namespace korvane::facenap
