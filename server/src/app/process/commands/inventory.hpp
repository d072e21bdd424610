#pragma once
// The FaceNap inventory: a walk below a selected folder that never follows a symbolic link,
// one entry per file, directory, link or other entry with its type, size, time, the SHA-256 of
// regular files and flags for links, escapes and unreadable entries; and the report lines that
// inventory-facenap prints. Reads only; blocking.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/import/facenap/inventory_files.hpp"

namespace korvane::lib {

using facenap::InventoryEntry;

struct InventoryError {
  enum class Kind { NotDirectory, Unreadable };
  Kind kind;
  // The id printed on the error line: "selected-root-not-directory", "selected-root-unreadable".
  std::string_view id() const;
};

// The entries below the canonical root, sorted by path component by component.
[[nodiscard]] std::expected<std::vector<InventoryEntry>, InventoryError> build_legacy_inventory(
    const std::filesystem::path& root);

// Path components compared by their bytes ("a/b" before "a-b").
bool inventory_path_less(const std::filesystem::path& left, const std::filesystem::path& right);

// A path or digest in double quotes with the report's escapes, so that every line stays one line.
std::string quote_inventory_text(std::string_view bytes);

// "root=…" and one line per entry, each ended by a line feed.
std::string format_inventory_report(const std::filesystem::path& root, const std::vector<InventoryEntry>& entries);

// {"stage":"inventory-facenap","error":…}
std::string inventory_error_line(const InventoryError& error);

}  // namespace korvane::lib
