#include "state/client_stats/client_stats.hpp"

#include <unicode/uchar.h>

#include <unordered_map>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "name_key.hpp"
#include "utf8.hpp"

namespace korvane::client_stats {
namespace {

constexpr std::string_view kCountLogins =
    "INSERT INTO client_software_stats (normalized_key, display_name, login_count) VALUES (?1, "
    "?2, ?3) ON CONFLICT(normalized_key) DO UPDATE SET login_count = login_count + ?3";
constexpr std::string_view kListStats =
    "SELECT display_name, login_count FROM client_software_stats ORDER BY login_count ASC, rowid "
    "ASC";

}  // namespace

std::string client_software_display_name(std::string_view reported) {
  // Character boundaries and whether each character is white space; an ill-formed byte counts
  // as one character that is not white space.
  std::size_t start = reported.size();
  std::size_t end = 0;
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < reported.size()) {
    const std::size_t at = pos;
    const std::int32_t cp = encoding::next_code_point(reported, pos);
    starts.push_back(at);
    if (cp == encoding::kInvalidUtf8 || !u_isUWhiteSpace(cp)) {
      if (start == reported.size()) start = at;
      end = pos;
    }
  }
  if (start >= end) return std::string();
  std::size_t count = 0;
  std::size_t cut = end;
  for (const std::size_t at : starts) {
    if (at < start) continue;
    if (at >= end) break;
    if (count == kClientNameChars) {
      cut = at;
      break;
    }
    ++count;
  }
  return std::string(reported.substr(start, cut - start));
}

std::expected<void, db::StoreError> count_client_software_login(const db::MainDatabase& database,
                                                                std::string_view reported) {
  return count_client_software_logins(database, {std::string(reported)});
}

std::expected<void, db::StoreError> count_client_software_logins(const db::MainDatabase& database,
                                                                 const std::vector<std::string>& reported) {
  // One row per key, in the order the keys were first seen (which the listing's ties keep), with
  // the first display form of each.
  struct KeyCount {
    std::string key;
    std::string display;
    std::int64_t logins = 0;
  };
  std::vector<KeyCount> counts;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& name : reported) {
    std::string display = client_software_display_name(name);
    std::string key = encoding::lowercase_chars(display);
    auto [found, added] = at.try_emplace(key, counts.size());
    if (added) counts.push_back(KeyCount{std::move(key), std::move(display), 0});
    counts[found->second].logins += 1;
  }
  if (counts.empty()) return {};
  return db::run_in_transaction(database, db::Access::Write,
                                [&](db::Connection& connection) -> std::expected<void, db::StoreError> {
                                  for (const auto& count : counts) {
                                    auto counted = db::execute_statement(connection, kCountLogins,
                                                                         {count.key, count.display, count.logins});
                                    if (!counted) return std::unexpected(db::StoreError(std::move(counted.error())));
                                  }
                                  return {};
                                });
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
