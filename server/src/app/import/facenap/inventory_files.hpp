#pragma once
// How the FaceNap inventory reaches the file system: canonical paths, directory listings, the
// status of an entry itself (links not followed), streamed SHA-256 of files and link targets,
// and the flagging of an already listed entry. Every failure is the platform's error, unchanged
// and unlogged. Blocking; the inventory command runs them one at a time on its own thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace korvane::facenap {

enum class InventoryEntryType : std::uint8_t { RegularFile, Directory, Symlink, Other };

struct InventoryTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  friend bool operator==(const InventoryTime&, const InventoryTime&) = default;
};

struct InventoryEntryStatus {
  InventoryEntryType type = InventoryEntryType::Other;
  std::uint64_t size = 0;  // for a link, the length of the link itself
  std::optional<InventoryTime> modified;
};

// One entry below the inventoried root (the root itself has none).
struct InventoryEntry {
  std::filesystem::path path;  // relative to the canonical root, no leading slash
  std::optional<InventoryEntryType> entry_type;
  std::optional<std::uint64_t> size;
  std::optional<InventoryTime> modified;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
  bool symlink = false;
  bool escape = false;      // its canonical location is not below the root
  bool unreadable = false;  // a step needed to classify or read it failed
  bool suspected_secret_by_filename = false;
};

[[nodiscard]] std::expected<std::filesystem::path, std::error_code> canonicalize_path(const std::filesystem::path& path);

// The directory path joined with each entry name, in the platform's order; the first error of
// opening or reading the directory ends it.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code> list_directory_paths(
    const std::filesystem::path& directory);

[[nodiscard]] std::expected<InventoryEntryStatus, std::error_code> read_entry_metadata(const std::filesystem::path& path);

// Reads the file to its end in 64 KiB chunks. A final symbolic link, a FIFO or a device is
// refused (ELOOP, EINVAL) without waiting on it.
[[nodiscard]] std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path);

[[nodiscard]] std::expected<std::filesystem::path, std::error_code> read_symlink_target(const std::filesystem::path& path);

// Whether `path` lies below `root`, whole components compared (the root counts as below itself).
bool is_below(const std::filesystem::path& path, const std::filesystem::path& root);

// `path` relative to `root` when it lies below it.
std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path, const std::filesystem::path& root);

// Flags the first entry whose path equals `path` relative to `root` (component by component) as
// unreadable, and as escaping when `escape`; an escape flag once set stays. Nothing happens for
// a path outside the root or without a matching entry.
void mark_inventory_entry(std::vector<InventoryEntry>& entries, const std::filesystem::path& path,
                          const std::filesystem::path& root, bool escape);

}  // namespace korvane::facenap
