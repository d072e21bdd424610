#include "app/process/commands/inventory.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "utf8.hpp"

namespace korvane::lib {
namespace {

using facenap::InventoryEntryType;
using facenap::InventoryTime;

std::string_view type_name(InventoryEntryType type) {
  switch (type) {
    case InventoryEntryType::RegularFile: return "RegularFile";
    case InventoryEntryType::Directory: return "Directory";
    case InventoryEntryType::Symlink: return "Symlink";
    case InventoryEntryType::Other: return "Other";
  }
  return "Other";
}

// Shown as it is: not a control, format, private-use, unassigned or surrogate character, not a
// separator other than the blank, and not a combining mark that would join the quote before it.
bool is_shown_as_is(UChar32 cp) {
  if (cp == ' ') return true;
  if (u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

std::string optional_field(bool present, std::string_view value) {
  return present ? fmt::format("Some({})", value) : std::string("None");
}

std::string entry_line(const InventoryEntry& entry) {
  std::string type = entry.entry_type ? optional_field(true, type_name(*entry.entry_type)) : "None";
  std::string size = entry.size ? optional_field(true, std::to_string(*entry.size)) : "None";
  std::string modified = "None";
  if (entry.modified) {
    modified = fmt::format("Some(SystemTime {{ tv_sec: {}, tv_nsec: {} }})", entry.modified->seconds,
                           entry.modified->nanoseconds);
  }
  std::string digest = entry.sha256 ? optional_field(true, quote_inventory_text(*entry.sha256)) : "None";
  return fmt::format("path={}\ttype={}\tsize={}\tmodified={}\tsha256={}\tsymlink={}\tescape={}\tunreadable={}"
                     "\tsuspected_secret_by_filename={}\n",
                     quote_inventory_text(entry.path.native()), type, size, modified, digest, entry.symlink,
                     entry.escape, entry.unreadable, entry.suspected_secret_by_filename);
}

// Describes one listed path; directories go on the stack.
InventoryEntry describe_entry(const std::filesystem::path& path, std::filesystem::path relative,
                              const std::filesystem::path& root, std::vector<std::filesystem::path>& stack) {
  namespace fi = facenap;
  InventoryEntry entry;
  entry.path = std::move(relative);
  auto status = fi::read_entry_metadata(path);
  if (!status) {
    entry.unreadable = true;
    return entry;
  }
  entry.entry_type = status->type;
  entry.size = status->size;
  entry.modified = status->modified;
  switch (status->type) {
    case InventoryEntryType::RegularFile: {
      auto canonical = fi::canonicalize_path(path);
      if (!canonical) {
        entry.unreadable = true;
      } else if (!fi::is_below(*canonical, root)) {
        entry.escape = true;
        entry.unreadable = true;
      } else if (auto digest = fi::sha256_file_hex(*canonical)) {
        entry.sha256 = std::move(*digest);
      } else {
        entry.unreadable = true;
      }
      break;
    }
    case InventoryEntryType::Directory:
      stack.push_back(path);
      break;
    case InventoryEntryType::Symlink: {
      entry.symlink = true;
      if (!fi::read_symlink_target(path)) {
        entry.unreadable = true;
      } else if (auto target = fi::canonicalize_path(path); !target) {
        entry.unreadable = true;
      } else {
        entry.escape = !fi::is_below(*target, root);
      }
      break;
    }
    case InventoryEntryType::Other:
      break;
  }
  return entry;
}

}  // namespace

std::string_view InventoryError::id() const {
  return kind == Kind::NotDirectory ? "selected-root-not-directory" : "selected-root-unreadable";
}

bool inventory_path_less(const std::filesystem::path& left, const std::filesystem::path& right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                      [](const std::filesystem::path& a, const std::filesystem::path& b) {
                                        return a.native() < b.native();
                                      });
}

std::expected<std::vector<InventoryEntry>, InventoryError> build_legacy_inventory(const std::filesystem::path& root) {
  namespace fi = facenap;
  const InventoryError unreadable{InventoryError::Kind::Unreadable};
  std::vector<InventoryEntry> entries;
  std::vector<std::filesystem::path> stack{root};
  while (!stack.empty()) {
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    const auto relative_dir = fi::relative_to(dir, root);
    const bool is_root = relative_dir && relative_dir->empty();
    auto canonical = fi::canonicalize_path(dir);
    if (!canonical) {
      if (is_root) return std::unexpected(unreadable);
      fi::mark_inventory_entry(entries, dir, root, false);
      continue;
    }
    if (!fi::is_below(*canonical, root)) {
      if (is_root) return std::unexpected(unreadable);  // the root escaped its own canonical form
      fi::mark_inventory_entry(entries, dir, root, true);
      continue;
    }
    auto listed = fi::list_directory_paths(*canonical);
    if (!listed) {
      if (is_root) return std::unexpected(unreadable);
      fi::mark_inventory_entry(entries, dir, root, false);
      continue;
    }
    for (const auto& path : *listed) {
      auto relative = fi::relative_to(path, root);
      if (!relative || relative->empty()) continue;
      entries.push_back(describe_entry(path, std::move(*relative), root, stack));
    }
  }
  std::stable_sort(entries.begin(), entries.end(), [](const InventoryEntry& a, const InventoryEntry& b) {
    return inventory_path_less(a.path, b.path);
  });
  return entries;
}

std::string quote_inventory_text(std::string_view bytes) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    const std::int32_t cp = encoding::next_code_point(bytes, pos);
    if (cp == encoding::kInvalidUtf8) {
      for (std::size_t i = start; i < pos; ++i) out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[i]));
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (is_shown_as_is(cp)) {
      out.append(bytes.substr(start, pos - start));
    } else {
      out += fmt::format("\\u{{{:x}}}", cp);
    }
  }
  out += '"';
  return out;
}

std::string format_inventory_report(const std::filesystem::path& root, const std::vector<InventoryEntry>& entries) {
  std::string report = "root=" + quote_inventory_text(root.native()) + "\n";
  for (const auto& entry : entries) report += entry_line(entry);
  return report;
}

std::string inventory_error_line(const InventoryError& error) {
  return fmt::format(R"({{"stage":"inventory-facenap","error":"{}"}})", error.id());
}

}  // namespace korvane::lib
