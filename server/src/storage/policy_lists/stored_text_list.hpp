#pragma once
// A list of texts kept in one table (sort_order, text) and in memory: loaded once at start-up,
// replaced as a whole (one transaction deletes every row and inserts the new entries at their
// zero-based positions; only after the commit is the in-memory list swapped). Copies share the
// list. The password deny list and the user-id blacklist are two of them; the shape is here once.
//
// A replacement runs under the list's change lock from before its transaction until the new
// entries are in memory, so replacements take effect in the order they committed. A reader that
// pairs the entries with something committed in the same transaction (the settings record and
// its revision) reads both under the same lock, and so never sees the record of one replacement
// beside the entries of the one before.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "storage/db/main_database.hpp"
#include "storage/db/store_error.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::policy_lists {

// The list without repeated texts (same bytes), first occurrences kept in order.
std::vector<std::string> dedup_strings_keep_first(std::vector<std::string> texts);

enum class TextListFailure : std::uint8_t { Unavailable, Storage, LockUnavailable, InvalidEntry };

// The statements of one list's table.
struct TextListTable {
  std::string_view select;  // "SELECT <text> FROM <table> ORDER BY sort_order"
  std::string_view remove;  // "DELETE FROM <table>"
  std::string_view insert;  // "INSERT INTO <table> (sort_order, <text>) VALUES (?1, ?2)"
};

class StoredTextList {
 public:
  StoredTextList(db::MainDatabase database, std::vector<std::string> entries)
      : database_(std::move(database)),
        entries_(std::make_shared<rt::Mutex<std::vector<std::string>>>(std::move(entries))),
        changes_(std::make_shared<rt::Mutex<std::monostate>>()) {}

  const db::MainDatabase& database() const { return database_; }
  // A copy of the entries; LockUnavailable while the lock is poisoned.
  [[nodiscard]] std::expected<std::vector<std::string>, TextListFailure> entries() const;
  // f(entries) under the lock; none while the lock is poisoned.
  template <class F>
  auto with_entries(F&& f) const {
    return entries_->with([&](std::vector<std::string>& entries) { return f(std::as_const(entries)); });
  }
  // change() under the change lock; none while it is poisoned. Blocking work may run inside
  // (callers are on the blocking pool); the entries' own lock is taken inside, never around it.
  template <class F>
  auto with_change_lock(F&& change) const {
    return changes_->with([&](std::monostate&) { return change(); });
  }
  void poison_for_test();

 private:
  friend std::expected<void, TextListFailure> install_text_list_entries(const StoredTextList& list,
                                                                        std::vector<std::string> entries);
  db::MainDatabase database_;
  std::shared_ptr<rt::Mutex<std::vector<std::string>>> entries_;
  std::shared_ptr<rt::Mutex<std::monostate>> changes_;
};

// The entries a replacement stores: an empty entry refuses the whole list (InvalidEntry);
// repeats dropped, first occurrences kept in order.
[[nodiscard]] std::expected<std::vector<std::string>, TextListFailure> checked_text_list_entries(
    std::vector<std::string> entries);
// Inside the caller's transaction: every row deleted, then the entries inserted at their
// zero-based positions. Storage on a failed statement.
[[nodiscard]] std::expected<void, TextListFailure> write_text_list_rows(db::Connection& connection,
                                                                        const TextListTable& table,
                                                                        const std::vector<std::string>& entries);
// After the caller's commit: the in-memory entries replaced; LockUnavailable while poisoned.
[[nodiscard]] std::expected<void, TextListFailure> install_text_list_entries(const StoredTextList& list,
                                                                             std::vector<std::string> entries);

[[nodiscard]] std::expected<StoredTextList, TextListFailure> load_text_list(db::MainDatabase database,
                                                                            const TextListTable& table);
// The three steps in one, under the change lock: checked entries, their rows in a transaction of
// its own, installed after its commit. An empty entry refuses the whole list before anything is
// written; a poisoned change lock is LockUnavailable.
[[nodiscard]] std::expected<void, TextListFailure> replace_text_list(StoredTextList& list, const TextListTable& table,
                                                                     std::vector<std::string> entries);

}  // namespace korvane::policy_lists
