// The import-facenap sub-command. Its argument grammar is checked in full; the import itself
// (scan, previews, staging) is not built yet, and the command says so.

#include <optional>
#include <string>

#include "app/process/command_line.hpp"
#include "app/process/os_text.hpp"
#include "utf8.hpp"

namespace korvane::lib {
namespace {

constexpr std::string_view kUsage =
    "unsupported arguments: use import-facenap --source <absolute-path> [--data-root <absolute-path> "
    "[--apply]] (the data root must be initialized by init and not yet served)";

struct ImportRequest {
  std::string source;
  std::optional<std::string> data_root;
  bool apply = false;
};

std::optional<ImportRequest> parse_import_arguments(std::span<const std::string> args) {
  std::optional<std::string> source;
  std::optional<std::string> data_root;
  bool apply = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!encoding::is_valid_utf8(word)) return std::nullopt;
    if (word == "--apply") {
      if (apply) return std::nullopt;
      apply = true;
      continue;
    }
    std::optional<std::string>* slot = word == "--source" ? &source : word == "--data-root" ? &data_root : nullptr;
    if (slot == nullptr || slot->has_value() || i + 1 == args.size()) return std::nullopt;
    *slot = args[++i];
  }
  if (!source || !source->starts_with('/')) return std::nullopt;
  if (data_root && !data_root->starts_with('/')) return std::nullopt;
  if (apply && !data_root) return std::nullopt;
  return ImportRequest{std::move(*source), std::move(data_root), apply};
}

}  // namespace

int import_legacy_command(std::span<const std::string> args) {
  if (!parse_import_arguments(args)) {
    write_stderr_line(kUsage);
    return kExitUsage;
  }
  write_stderr_line("import-facenap: importing a FaceNap installation is not built yet; nothing was read or changed");
  return kExitFailure;
}

}  // namespace korvane::lib
