#include "app/import/facenap/inventory_files.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/import/facenap/directory_stream.hpp"
#include "hex_text.hpp"
#include "unique_fd.hpp"

namespace korvane::facenap {
namespace {

constexpr std::size_t kHashChunkBytes = 65536;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

InventoryEntryType type_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return InventoryEntryType::RegularFile;
    case S_IFDIR: return InventoryEntryType::Directory;
    case S_IFLNK: return InventoryEntryType::Symlink;
    default: return InventoryEntryType::Other;
  }
}

// Components without empty ones, so "a//b/" and "a/b" compare equal.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == "/") continue;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(last_os_error());
  return std::filesystem::path(resolved.get());
}

std::expected<std::vector<std::filesystem::path>, std::error_code> list_directory_paths(
    const std::filesystem::path& directory) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
  if (!dir) return std::unexpected(last_os_error());
  std::vector<std::filesystem::path> paths;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_os_error());
      return paths;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    paths.push_back(directory / name);
  }
}

std::expected<InventoryEntryStatus, std::error_code> read_entry_metadata(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(last_os_error());
  return InventoryEntryStatus{
      type_of(status.st_mode), static_cast<std::uint64_t>(status.st_size),
      InventoryTime{static_cast<std::int64_t>(status.st_mtim.tv_sec), static_cast<std::uint32_t>(status.st_mtim.tv_nsec)}};
}

std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path) {
  // Never opened through a final link and never waiting on a FIFO: the entry may have been
  // swapped since its status was read. Anything but a regular file is refused once opened.
  const os_file::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return std::unexpected(last_os_error());
  const int fd = file.get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_os_error());
  const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  const auto buffer = std::make_unique<unsigned char[]>(kHashChunkBytes);
  while (true) {
    // A read interrupted by a signal ends the hash with its error, as every other failure does.
    const ssize_t n = ::read(fd, buffer.get(), kHashChunkBytes);
    if (n < 0) return std::unexpected(last_os_error());
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return encoding::encode_hex_lower(std::span<const std::uint8_t>(digest, length));
}

std::expected<std::filesystem::path, std::error_code> read_symlink_target(const std::filesystem::path& path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  if (error) return std::unexpected(error);
  return target;
}

bool is_below(const std::filesystem::path& path, const std::filesystem::path& root) {
  return relative_to(path, root).has_value();
}

std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto path_parts = components(path);
  const auto root_parts = components(root);
  if (path_parts.size() < root_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (path_parts[i] != root_parts[i]) return std::nullopt;
  }
  std::filesystem::path relative;
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i) relative /= path_parts[i];
  return relative;
}

void mark_inventory_entry(std::vector<InventoryEntry>& entries, const std::filesystem::path& path,
                          const std::filesystem::path& root, bool escape) {
  const auto relative = relative_to(path, root);
  if (!relative) return;
  const auto wanted = components(*relative);
  for (auto& entry : entries) {
    if (components(entry.path) != wanted) continue;
    entry.unreadable = true;
    if (escape) entry.escape = true;
    return;
  }
}

}  // namespace korvane::facenap
