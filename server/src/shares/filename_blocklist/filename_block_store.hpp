#pragma once
// The filename block list's rules in the main database (table filename_block_rules) and the
// changes made through the live list: each change is serialised on the list's change lock, runs
// its database transaction on the caller's (blocking) thread, and only after COMMIT swaps the
// live rule set, so a share command that filters never waits on SQLite.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/sqlite_error.hpp"
#include "storage/db/store_error.hpp"
#include "shares/filename_blocklist/filename_blocklist.hpp"

namespace korvane::filename_blocklist {

struct FilenameBlockListError {
  enum class Kind : std::uint8_t { InvalidRule, RuleTooShort, RevisionConflict, Storage, Sqlite, Lock };
  Kind kind = Kind::InvalidRule;
  std::string detail;  // Storage and Sqlite: the inner error's text

  static FilenameBlockListError of(Kind kind) { return FilenameBlockListError{kind, {}}; }
  static FilenameBlockListError storage(const db::StoreError& error);
  static FilenameBlockListError sqlite(const db::SqliteError& error);

  std::string display() const;
  // "InvalidRule", "Storage(..)", ...
  std::string debug() const;
  friend bool operator==(const FilenameBlockListError&, const FilenameBlockListError&) = default;
};

template <class T>
using BlockListResult = std::expected<T, FilenameBlockListError>;

// The rule of a text trimmed of Unicode white space; none when it is empty or has a character
// without a CP932 form.
std::optional<FilenameBlockRule> normalize_filename_block_rule(std::string_view text);
// The number of CP932 characters of the bytes.
std::size_t filename_rule_character_count(std::string_view bytes);

// Every stored rule in order; an unusable one is skipped with
// "KORVANE_FILENAME_BLOCKLIST_DEGRADED invalid-stored-rule sort_order=<n>", a repeated one
// silently. Blocking.
[[nodiscard]] BlockListResult<FilenameBlockList> load_filename_block_rules(const db::MainDatabase& database);
// An empty list over the database, without reading it.
FilenameBlockList new_filename_block_list(const db::MainDatabase& database);

// The changes; each blocks on the database. False: nothing changed.
[[nodiscard]] BlockListResult<bool> add_filename_block_rule(const FilenameBlockList& list, std::string_view text);
[[nodiscard]] BlockListResult<bool> remove_filename_block_rule(const FilenameBlockList& list, std::string_view text);
[[nodiscard]] BlockListResult<void> clear_filename_block_rules(const FilenameBlockList& list);
struct ReplacedFilenameBlockRules {
  std::vector<std::string> texts;
  std::uint64_t revision = 0;
};
[[nodiscard]] BlockListResult<ReplacedFilenameBlockRules> replace_filename_block_rules(
    const FilenameBlockList& list, std::uint64_t read_revision, const std::vector<std::string>& texts);
// The same for a caller that stores the rules inside a transaction of its own: the texts are
// checked first (the first failing text decides), then under the change lock the live revision
// must equal `read_revision`; `store` then writes the rules (write_filename_block_rows inside
// its transaction) and, once it answers that it committed, they become the live set with the
// next revision. A failing `store` leaves the live set as it was and its error is answered.
using FilenameRulesStore = std::function<BlockListResult<void>(const std::vector<FilenameBlockRule>&)>;
[[nodiscard]] BlockListResult<ReplacedFilenameBlockRules> replace_filename_block_rules_with(
    const FilenameBlockList& list, std::uint64_t read_revision, const std::vector<std::string>& texts,
    const FilenameRulesStore& store);
// Inside the caller's transaction: every stored rule deleted, then the rules inserted in order.
[[nodiscard]] std::expected<void, db::SqliteError> write_filename_block_rows(db::Connection& connection,
                                                                             const std::vector<FilenameBlockRule>& rules);
struct FilenameBlockSnapshot {
  std::vector<std::string> texts;
  std::uint64_t revision = 0;
};
[[nodiscard]] BlockListResult<FilenameBlockSnapshot> snapshot_filename_block_rules(const FilenameBlockList& list);

// The entries whose names no rule blocks, and the others; both keep the input order. Everything
// is allowed while the list is switched off or its rules cannot be read.
template <class Entry>
struct PartitionedShares {
  std::vector<Entry> allowed;
  std::vector<Entry> blocked;
};
template <class Entry, class NameOf>
PartitionedShares<Entry> partition_blocked_shares(const FilenameBlockList& list, std::vector<Entry> entries,
                                                  NameOf name_of) {
  PartitionedShares<Entry> out;
  std::shared_ptr<const FilenameBlockRules> rules = list.enabled() ? list.snapshot() : nullptr;
  for (auto& entry : entries) {
    const std::string_view name = name_of(entry);
    if (rules && !name.empty() && first_blocking_rule(*rules, name) != nullptr) {
      out.blocked.push_back(std::move(entry));
    } else {
      out.allowed.push_back(std::move(entry));
    }
  }
  return out;
}

// Replaces the table's rows with the rules, in one transaction. Blocking.
[[nodiscard]] BlockListResult<void> persist_filename_block_rules(const db::MainDatabase& database,
                                                                 const std::vector<FilenameBlockRule>& rules);

}  // namespace korvane::filename_blocklist
