#include "state/client_stats/client_stats.hpp"

#include <unicode/uchar.h>

#include <optional>
#include <unordered_map>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "name_key.hpp"
#include "utf8.hpp"

namespace korvane::client_stats {
namespace {

constexpr std::string_view kCountLogin =
    "INSERT INTO client_software_stats (normalized_key, display_name, login_count) VALUES (?1, "
    "?2, ?3) ON CONFLICT(normalized_key) DO UPDATE SET login_count = login_count + ?3";
constexpr std::string_view kListStats =
    "SELECT display_name, login_count FROM client_software_stats ORDER BY login_count ASC, rowid "
    "ASC";

}  // namespace

std::string client_software_display_name(std::string_view reported) {
  // The first and last character that is not white space; an ill-formed byte counts as one
  // character that is not white space.
  std::size_t start = reported.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < reported.size()) {
    const std::size_t at = pos;
    const std::int32_t cp = encoding::next_code_point(reported, pos);
    if (cp == encoding::kInvalidUtf8 || !u_isUWhiteSpace(cp)) {
      if (start == reported.size()) start = at;
      end = pos;
    }
  }
  if (start >= end) return std::string();
  // At most kClientNameChars characters from the first one kept.
  std::size_t cut = start;
  for (std::size_t count = 0; cut < end && count < kClientNameChars; ++count) {
    (void)encoding::next_code_point(reported, cut);
  }
  return std::string(reported.substr(start, cut - start));
}

std::expected<void, db::StoreError> count_client_software_login(const db::MainDatabase& database,
                                                                std::string_view reported) {
  return count_client_software_logins(database, {std::string(reported)});
}

std::expected<void, db::StoreError> count_client_software_logins(const db::MainDatabase& database,
                                                                 const std::vector<std::string>& reported) {
  if (reported.empty()) return {};
  auto connection = database.writer();
  if (!connection) return std::unexpected(std::move(connection.error()));
  // One upsert per key, in the order the keys first came, so the first display form of a key is
  // the one kept, and each key's count stands alone: SQLite undoes a failed statement, not the
  // transaction around it, so a failed one loses that key's logins only. Several logins share
  // one transaction: a burst of logins pays one commit, not one each.
  std::optional<db::StoreTransaction> batch;
  if (reported.size() > 1) {
    auto begun = db::StoreTransaction::begin(connection->connection(), db::kBeginImmediate);
    if (!begun) return std::unexpected(std::move(begun.error()));
    batch.emplace(std::move(*begun));
  }
  // The logins of one key are counted by one statement: a burst of logins from the same
  // client software makes one write, not one each. Keys go in the order first seen.
  struct KeyCount {
    std::string key;
    std::string display;
    std::int64_t logins = 0;
  };
  std::vector<KeyCount> counts;
  counts.reserve(reported.size());  // never moved: the key index views the keys in place
  std::unordered_map<std::string_view, std::size_t> of_reported;
  std::unordered_map<std::string_view, std::size_t> of_key;
  for (const auto& name : reported) {
    if (auto seen = of_reported.find(name); seen != of_reported.end()) {
      ++counts[seen->second].logins;
      continue;
    }
    std::string display = client_software_display_name(name);
    std::string key = encoding::lowercase_chars(display);
    std::size_t at = counts.size();
    if (auto known = of_key.find(key); known != of_key.end()) {
      at = known->second;
    } else {
      counts.push_back(KeyCount{std::move(key), std::move(display), 0});
      of_key.emplace(counts.back().key, at);
    }
    ++counts[at].logins;
    of_reported.emplace(name, at);
  }
  std::optional<db::StoreError> failed;
  for (const auto& count : counts) {
    auto counted = db::execute_statement(*connection, kCountLogin, {count.key, count.display, count.logins});
    if (!counted && !failed) failed.emplace(std::move(counted.error()));
  }
  if (batch) {
    if (auto committed = batch->commit(); !committed && !failed) failed.emplace(std::move(committed.error()));
  }
  if (failed) return std::unexpected(std::move(*failed));
  return {};
}

bool PendingClientSoftwareLogins::add(std::string reported) {
  std::lock_guard lock(mutex_);
  reported_.push_back(std::move(reported));
  return !std::exchange(writing_, true);
}

std::vector<std::string> PendingClientSoftwareLogins::take() {
  std::lock_guard lock(mutex_);
  if (reported_.empty()) writing_ = false;
  return std::exchange(reported_, {});
}

std::expected<std::vector<std::pair<std::string, std::uint64_t>>, db::StoreError>
list_client_software_stats(const db::MainDatabase& database) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return db::as_store_result(db::query_rows(
      *connection, kListStats, {},
      [](const db::Row& row)
          -> std::expected<std::pair<std::string, std::uint64_t>, db::SqliteError> {
        auto name = row.text(0);
        if (!name) return std::unexpected(std::move(name.error()));
        auto count = row.integer(1);
        if (!count) return std::unexpected(std::move(count.error()));
        if (*count < 0)
          return std::unexpected(db::SqliteError::of_kind(db::SqliteErrorKind::InvalidColumnType));
        return std::pair(std::move(*name), static_cast<std::uint64_t>(*count));
      }));
}

}  // namespace korvane::client_stats
