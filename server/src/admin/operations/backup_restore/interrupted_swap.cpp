#include "admin/operations/backup_restore/interrupted_swap.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include "admin/operations/backup_restore/backup_files.hpp"
#include "admin/operations/backup_restore/generation.hpp"
#include "admin/operations/backup_restore/staged_restore.hpp"

namespace korvane::backup_restore {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkPrefix = "backup_file=";
constexpr std::string_view kUnknownBackup = "unknown";
// A mark is one short line; anything longer is not one of ours.
constexpr std::size_t kMarkLimit = 512;

fs::path mark_path(const fs::path& data_root) { return data_root / kStateDirName / kImportSwapMarkName; }

// A generation's file name: the only text the mark carries into a line and an event.
bool is_backup_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

std::string state_name(std::string_view name) { return std::string(kStateDirName) + "/" + std::string(name); }

// "the staged one is whole at state/pending-restore.sqlite", or why it does not read as whole.
std::string staged_words(const fs::path& pending, bool verified) {
  const std::string name = state_name(kPendingRestoreName);
  if (!verified) {
    if (auto checked = verify_database_file(pending, kPendingRestoreName); !checked) {
      return "the staged one is at " + name + " but does not read as whole (" + std::string(checked.error().message()) +
             ")";
    }
  }
  return "the staged one is whole at " + name;
}

}  // namespace

std::expected<void, std::error_code> write_import_swap_mark(const fs::path& data_root, std::string_view backup_file) {
  const fs::path mark = mark_path(data_root);
  return write_owner_only_file_atomically(mark, with_suffix(mark, kTmpSuffix),
                                          std::string(kMarkPrefix) + std::string(backup_file) + "\n");
}

void remove_import_swap_mark(const fs::path& data_root) {
  std::error_code ignored;
  fs::remove(mark_path(data_root), ignored);
  fs::remove(with_suffix(mark_path(data_root), kTmpSuffix), ignored);
}

std::optional<std::string> read_import_swap_mark(const fs::path& data_root) {
  const fs::path mark = mark_path(data_root);
  if (!is_plain_file(mark)) return std::nullopt;
  std::ifstream in(mark, std::ios::binary);
  std::string text(kMarkLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMarkLimit || !text.starts_with(kMarkPrefix) || !text.ends_with('\n')) {
    return std::string(kUnknownBackup);
  }
  const std::string_view name = std::string_view(text).substr(kMarkPrefix.size(), text.size() - kMarkPrefix.size() - 1);
  return is_backup_file_name(name) ? std::string(name) : std::string(kUnknownBackup);
}

std::string describe_missing_main(const fs::path& data_root, bool staged_verified) {
  const fs::path rollback = data_root / kStateDirName / kRollbackName;
  const fs::path pending = pending_restore_path(data_root);
  const std::array<fs::path, 3> moved_family = database_family(rollback);
  const std::array<fs::path, 3> main_family = database_family(data_root / kMainDatabaseName);
  std::vector<std::size_t> moved;
  for (std::size_t k = 0; k < moved_family.size(); ++k) {
    if (path_exists(moved_family[k])) moved.push_back(k);
  }
  const bool staged = is_plain_file(pending);
  if (moved.empty()) {
    if (!staged) return {};
    const std::string words = staged_words(pending, staged_verified);
    std::string text = "; no earlier database is kept in state/, and " + words;
    if (words.starts_with("the staged one is whole")) text += ": move it to main.sqlite to start with it";
    return text;
  }

  const std::string earlier = state_name(kRollbackName);
  std::string text = "; a swap stopped after it moved main.sqlite aside: the earlier database is ";
  if (moved.front() != 0) {
    text += "only partly there";
  } else if (moved.size() == 1) {
    auto checked = verify_database_file(rollback, kRollbackName);
    text += checked ? "whole at " + earlier
                    : "at " + earlier + " but does not read as whole (" + std::string(checked.error().message()) + ")";
  } else {
    text += "at " + earlier;
  }
  std::string_view with = " with ";
  for (const std::size_t k : moved) {
    if (k == 0) continue;
    text += with;
    text += state_name(moved_family[k].filename().native());
    with = " and ";
  }
  if (staged) text += ", and " + staged_words(pending, staged_verified);
  text += "; to undo the swap move ";
  std::string_view separator;
  for (const std::size_t k : moved) {
    text += separator;
    text += state_name(moved_family[k].filename().native()) + " back to " + main_family[k].filename().native();
    separator = ", ";
  }
  if (staged) {
    text += ": the next start then swaps the staged database in again, unless " + state_name(kPendingRestoreName) +
            " is first moved out of the data root to keep the earlier data";
  }
  return text;
}

std::expected<std::vector<std::string>, std::error_code> swap_files_present(const fs::path& data_root) {
  auto moved = list_database_files(data_root / kStateDirName / kRollbackName);
  if (!moved) return std::unexpected(moved.error());
  std::vector<std::string> names;
  for (const fs::path& file : *moved) names.push_back(state_name(file.filename().native()));
  if (path_exists(pending_restore_path(data_root))) names.push_back(state_name(kPendingRestoreName));
  return names;
}

PendingRestoreStart start_pending_restore(const fs::path& data_root) {
  const std::optional<std::string> mark = read_import_swap_mark(data_root);
  const auto applied = apply_pending_restore(data_root);
  const RestoreStartupOutcome outcome = describe_restore_outcome(applied);
  PendingRestoreStart start;
  if (!outcome.line.empty()) start.lines.push_back(outcome.line);
  start.exit_with_failure = outcome.exit_with_failure;
  // A staged database the swap left in place keeps its mark for the next attempt; once it is
  // applied, or when nothing was staged any more, the mark has done its work.
  if (!mark || !applied) return start;
  if (*applied) {
    start.lines.push_back(std::string(kUnreportedImportLine) + " backup_file=" + *mark +
                          " an import whose command stopped before it reported its end had staged "
                          "state/pending-restore.sqlite; it is now main.sqlite, and the earlier database is kept as "
                          "backups/" +
                          *mark);
    start.event = operation_log::UnreportedImportApplied{*mark};
  }
  remove_import_swap_mark(data_root);
  return start;
}

}  // namespace korvane::backup_restore
