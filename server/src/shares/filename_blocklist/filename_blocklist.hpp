#pragma once
// The filename block list: literal rules in CP932. A file is blocked when the part of its name
// after the last slash or backslash contains a rule's bytes exactly, starting at a character
// boundary; letter case and full-width/half-width forms are distinct. The live list is shared
// by every clone of the handle: the rules sit behind one lock as an immutable set that a change
// replaces whole, so a check copies the set's pointer and matches without holding the lock. The
// enabled switch mirrors the runtime setting and is read without the lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/db/main_database.hpp"
#include "rt/sync/sync.hpp"

namespace korvane::filename_blocklist {

struct FilenameBlockRule {
  std::string text;   // as stored
  std::string bytes;  // `text` in strict CP932; matching uses these only
  friend bool operator==(const FilenameBlockRule&, const FilenameBlockRule&) = default;
};

// The rule for a text: the text and its CP932 bytes; none when a character has no CP932 form.
std::optional<FilenameBlockRule> encode_filename_rule_text(std::string_view text);

// The part of a CP932 file name after its last separator: a one-byte "/", or a one-byte "\"
// that does not follow a two-byte character. The second byte of a two-byte character is never
// a separator.
std::string_view filename_base_name(std::string_view name);

// Whether the rule's bytes occur in the name's base name at a character boundary. An empty rule
// matches nothing.
bool filename_matches_rule(std::string_view rule_bytes, std::string_view name);

// The rules in force, in list order, with the revision of the list they belong to.
struct FilenameBlockRules {
  std::vector<FilenameBlockRule> rules;
  std::uint64_t revision = 1;
};

class FilenameBlockList {
 public:
  // An empty list at revision 1, switched on.
  FilenameBlockList();
  // The given rules at revision 1, switched on (what a load from the table builds).
  explicit FilenameBlockList(std::vector<FilenameBlockRule> rules);
  // The same over the main database, where its changes are stored.
  FilenameBlockList(db::MainDatabase database, std::vector<FilenameBlockRule> rules);

  // The database its changes are stored in; none for a list that only lives in memory.
  const std::optional<db::MainDatabase>& database() const { return state_->database; }

  bool enabled() const { return state_->enabled.load(std::memory_order_acquire); }
  void set_enabled(bool enabled) { state_->enabled.store(enabled, std::memory_order_release); }

  // The rules as they are now; none when the lock is poisoned. The set never changes once
  // taken, so the caller may match against it for as long as it likes.
  std::shared_ptr<const FilenameBlockRules> snapshot() const;

  // Runs one change under the change lock, which serialises changes (and is held across their
  // database transaction, but never by a check); Lock when it is poisoned.
  template <class F>
  auto with_change_lock(F&& change) const {
    return state_->changes.with([&](std::monostate&) { return change(); });
  }
  // Makes the set the live one; false when the rules lock is poisoned.
  bool install(std::shared_ptr<const FilenameBlockRules> rules) const;

  // For tests of the poisoned path.
  void poison_for_test();

 private:
  struct State {
    explicit State(std::shared_ptr<const FilenameBlockRules> initial) : rules(std::move(initial)) {}
    std::atomic<bool> enabled{true};
    rt::Mutex<std::shared_ptr<const FilenameBlockRules>> rules;
    rt::Mutex<std::monostate> changes;
    std::optional<db::MainDatabase> database;
  };
  std::shared_ptr<State> state_;
};

// The first rule of the set that blocks the name, in list order; none when no rule does.
const FilenameBlockRule* first_blocking_rule(const FilenameBlockRules& rules, std::string_view name);

}  // namespace korvane::filename_blocklist
