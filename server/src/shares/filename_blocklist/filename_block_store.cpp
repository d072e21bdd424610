#include "shares/filename_blocklist/filename_block_store.hpp"

#include <fmt/format.h>

#include <iostream>
#include <limits>

#include "storage/db/statement.hpp"
#include "unicode_fold.hpp"

namespace korvane::filename_blocklist {

namespace {

using Kind = FilenameBlockListError::Kind;

constexpr std::string_view kSelectBlockRules = "SELECT sort_order, rule_text FROM filename_block_rules ORDER BY sort_order";
constexpr std::string_view kInsertBlockRule =
    "INSERT INTO filename_block_rules (sort_order, rule_text) VALUES (?1, ?2)";

std::unexpected<FilenameBlockListError> block_list_failure(Kind kind) {
  return std::unexpected(FilenameBlockListError::of(kind));
}

// A rule a user or the admin API enters: valid, and at least two characters long.
BlockListResult<FilenameBlockRule> entered_block_rule(std::string_view text) {
  auto rule = normalize_filename_block_rule(text);
  if (!rule) return block_list_failure(Kind::InvalidRule);
  if (filename_rule_character_count(rule->bytes) < 2) return block_list_failure(Kind::RuleTooShort);
  return std::move(*rule);
}

bool has_rule_bytes(const std::vector<FilenameBlockRule>& rules, std::string_view bytes) {
  for (const auto& rule : rules) {
    if (rule.bytes == bytes) return true;
  }
  return false;
}

std::uint64_t next_block_revision(std::uint64_t revision) {
  return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

// The live set under the change lock; Lock when the rules lock is poisoned.
BlockListResult<std::shared_ptr<const FilenameBlockRules>> live_block_rules(const FilenameBlockList& list) {
  auto rules = list.snapshot();
  if (!rules) return block_list_failure(Kind::Lock);
  return rules;
}

// The rules made the live set with the next revision, once they are stored.
BlockListResult<std::uint64_t> install_block_rules(const FilenameBlockList& list, const FilenameBlockRules& current,
                                                   std::vector<FilenameBlockRule> rules) {
  const std::uint64_t revision = next_block_revision(current.revision);
  if (!list.install(std::make_shared<const FilenameBlockRules>(FilenameBlockRules{std::move(rules), revision}))) {
    return block_list_failure(Kind::Lock);
  }
  return revision;
}

// Stores the new rules and, after the commit, makes them the live set with the next revision.
BlockListResult<std::uint64_t> store_block_rules(const FilenameBlockList& list, const FilenameBlockRules& current,
                                                 std::vector<FilenameBlockRule> rules) {
  if (!list.database()) return std::unexpected(FilenameBlockListError::storage(db::StoreError(db::StoreErrorKind::Storage)));
  if (auto stored = persist_filename_block_rules(*list.database(), rules); !stored) {
    return std::unexpected(stored.error());
  }
  return install_block_rules(list, current, std::move(rules));
}

// Runs a change under the change lock; a poisoned change lock is Lock.
template <class T, class Change>
BlockListResult<T> run_block_change(const FilenameBlockList& list, Change change) {
  auto ran = list.with_change_lock([&]() -> BlockListResult<T> { return change(); });
  if (!ran) return block_list_failure(Kind::Lock);
  return std::move(*ran);
}

}  // namespace

FilenameBlockListError FilenameBlockListError::storage(const db::StoreError& error) {
  return FilenameBlockListError{Kind::Storage, error.message()};
}

FilenameBlockListError FilenameBlockListError::sqlite(const db::SqliteError& error) {
  return FilenameBlockListError{Kind::Sqlite, error.to_string()};
}

std::string FilenameBlockListError::display() const {
  switch (kind) {
    case Kind::InvalidRule: return "filename block rule is invalid";
    case Kind::RuleTooShort: return "filename block rule is a single character";
    case Kind::RevisionConflict: return "filename block list revision changed";
    case Kind::Storage:
    case Kind::Sqlite: return "filename block list storage failed: " + detail;
    case Kind::Lock: return "filename block list lock is unavailable";
  }
  return {};
}

std::string FilenameBlockListError::debug() const {
  switch (kind) {
    case Kind::InvalidRule: return "InvalidRule";
    case Kind::RuleTooShort: return "RuleTooShort";
    case Kind::RevisionConflict: return "RevisionConflict";
    case Kind::Storage: return "Storage(..)";
    case Kind::Sqlite: return "Sqlite(..)";
    case Kind::Lock: return "Lock";
  }
  return {};
}

std::optional<FilenameBlockRule> normalize_filename_block_rule(std::string_view text) {
  const auto trimmed = encoding::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return encode_filename_rule_text(trimmed);
}

std::size_t filename_rule_character_count(std::string_view bytes) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < bytes.size(); ++count) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    const bool lead = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    at += lead && bytes.size() - at >= 2 ? 2 : 1;
  }
  return count;
}

BlockListResult<FilenameBlockList> load_filename_block_rules(const db::MainDatabase& database) {
  auto lease = database.reader();
  if (!lease) return std::unexpected(FilenameBlockListError::storage(lease.error()));
  struct StoredRule {
    std::int64_t sort_order = 0;
    std::string text;
  };
  auto rows = db::query_rows(lease->connection(), kSelectBlockRules, {},
                             [](const db::Row& row) -> std::expected<StoredRule, db::SqliteError> {
                               auto order = row.integer(0);
                               if (!order) return std::unexpected(order.error());
                               auto text = row.text(1);
                               if (!text) return std::unexpected(text.error());
                               return StoredRule{*order, std::move(*text)};
                             });
  if (!rows) return std::unexpected(FilenameBlockListError::sqlite(rows.error()));
  std::vector<FilenameBlockRule> rules;
  for (const auto& row : *rows) {
    auto rule = normalize_filename_block_rule(row.text);
    if (!rule) {
      std::cerr << "KORVANE_FILENAME_BLOCKLIST_DEGRADED invalid-stored-rule sort_order=" << row.sort_order << '\n';
      continue;
    }
    if (!has_rule_bytes(rules, rule->bytes)) rules.push_back(std::move(*rule));
  }
  return FilenameBlockList(database, std::move(rules));
}

FilenameBlockList new_filename_block_list(const db::MainDatabase& database) { return FilenameBlockList(database, {}); }

BlockListResult<bool> add_filename_block_rule(const FilenameBlockList& list, std::string_view text) {
  auto rule = entered_block_rule(text);
  if (!rule) return std::unexpected(rule.error());
  return run_block_change<bool>(list, [&]() -> BlockListResult<bool> {
    auto current = live_block_rules(list);
    if (!current) return std::unexpected(current.error());
    if (has_rule_bytes((*current)->rules, rule->bytes)) return false;
    auto rules = (*current)->rules;
    rules.push_back(std::move(*rule));
    auto stored = store_block_rules(list, **current, std::move(rules));
    if (!stored) return std::unexpected(stored.error());
    return true;
  });
}

BlockListResult<bool> remove_filename_block_rule(const FilenameBlockList& list, std::string_view text) {
  auto rule = normalize_filename_block_rule(text);
  if (!rule) return block_list_failure(Kind::InvalidRule);
  return run_block_change<bool>(list, [&]() -> BlockListResult<bool> {
    auto current = live_block_rules(list);
    if (!current) return std::unexpected(current.error());
    std::vector<FilenameBlockRule> kept;
    for (const auto& existing : (*current)->rules) {
      if (existing.bytes != rule->bytes) kept.push_back(existing);
    }
    if (kept.size() == (*current)->rules.size()) return false;
    auto stored = store_block_rules(list, **current, std::move(kept));
    if (!stored) return std::unexpected(stored.error());
    return true;
  });
}

BlockListResult<void> clear_filename_block_rules(const FilenameBlockList& list) {
  return run_block_change<void>(list, [&]() -> BlockListResult<void> {
    auto current = live_block_rules(list);
    if (!current) return std::unexpected(current.error());
    if ((*current)->rules.empty()) return {};
    auto stored = store_block_rules(list, **current, {});
    if (!stored) return std::unexpected(stored.error());
    return {};
  });
}

BlockListResult<ReplacedFilenameBlockRules> replace_filename_block_rules(const FilenameBlockList& list,
                                                                         std::uint64_t read_revision,
                                                                         const std::vector<std::string>& texts) {
  const FilenameRulesStore persist = [&list](const std::vector<FilenameBlockRule>& rules) -> BlockListResult<void> {
    if (!list.database()) {
      return std::unexpected(FilenameBlockListError::storage(db::StoreError(db::StoreErrorKind::Storage)));
    }
    return persist_filename_block_rules(*list.database(), rules);
  };
  return replace_filename_block_rules_with(list, read_revision, texts, persist);
}

BlockListResult<ReplacedFilenameBlockRules> replace_filename_block_rules_with(const FilenameBlockList& list,
                                                                              std::uint64_t read_revision,
                                                                              const std::vector<std::string>& texts,
                                                                              const FilenameRulesStore& store) {
  std::vector<FilenameBlockRule> rules;
  for (const auto& text : texts) {
    auto rule = entered_block_rule(text);
    if (!rule) return std::unexpected(rule.error());
    if (!has_rule_bytes(rules, rule->bytes)) rules.push_back(std::move(*rule));
  }
  return run_block_change<ReplacedFilenameBlockRules>(list, [&]() -> BlockListResult<ReplacedFilenameBlockRules> {
    auto current = live_block_rules(list);
    if (!current) return std::unexpected(current.error());
    if ((*current)->revision != read_revision) return block_list_failure(Kind::RevisionConflict);
    ReplacedFilenameBlockRules replaced;
    for (const auto& rule : rules) replaced.texts.push_back(rule.text);
    if (auto stored = store(rules); !stored) return std::unexpected(stored.error());
    auto installed = install_block_rules(list, **current, std::move(rules));
    if (!installed) return std::unexpected(installed.error());
    replaced.revision = *installed;
    return replaced;
  });
}

BlockListResult<FilenameBlockSnapshot> snapshot_filename_block_rules(const FilenameBlockList& list) {
  auto current = live_block_rules(list);
  if (!current) return std::unexpected(current.error());
  FilenameBlockSnapshot snapshot{{}, (*current)->revision};
  for (const auto& rule : (*current)->rules) snapshot.texts.push_back(rule.text);
  return snapshot;
}

BlockListResult<void> persist_filename_block_rules(const db::MainDatabase& database,
                                                   const std::vector<FilenameBlockRule>& rules) {
  auto lease = database.writer();
  if (!lease) return std::unexpected(FilenameBlockListError::storage(lease.error()));
  auto& connection = lease->connection();
  if (auto begun = db::execute_batch(connection, "BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(FilenameBlockListError::sqlite(begun.error()));
  }
  auto written = [&]() -> std::expected<void, db::SqliteError> {
    if (auto rows = write_filename_block_rows(connection, rules); !rows) return rows;
    return db::execute_batch(connection, "COMMIT");
  }();
  if (!written) {
    db::rollback_if_in_transaction(connection);
    return std::unexpected(FilenameBlockListError::sqlite(written.error()));
  }
  return {};
}

std::expected<void, db::SqliteError> write_filename_block_rows(db::Connection& connection,
                                                               const std::vector<FilenameBlockRule>& rules) {
  if (auto cleared = db::execute_batch(connection, "DELETE FROM filename_block_rules"); !cleared) return cleared;
  for (std::size_t index = 0; index < rules.size(); ++index) {
    auto inserted = db::execute_statement(connection, kInsertBlockRule,
                                          {static_cast<std::int64_t>(index), std::string_view(rules[index].text)});
    if (!inserted) return std::unexpected(inserted.error());
  }
  return {};
}

}  // namespace korvane::filename_blocklist
