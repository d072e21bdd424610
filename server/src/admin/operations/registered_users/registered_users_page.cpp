#include "admin/operations/registered_users/registered_users_page.hpp"

#include <sqlite3.h>

#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <span>
#include <vector>

#include "storage/accounts/account_records.hpp"
#include "storage/audit/audit_events.hpp"
#include "storage/bans/ban_target.hpp"
#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"
#include "storage/online_rates/online_rate_function.hpp"
#include "storage/online_rates/online_rate_time_constant.hpp"
#include "admin/operations/registered_users/stored_page_row.hpp"
#include "base/security/credential_form.hpp"

namespace korvane::registered_users {

namespace {

constexpr std::string_view kRateExpression =
    "korvane_online_rate(user_online_rates.online_rate, user_online_rates.rate_online, "
    "user_online_rates.rate_updated_at)";
constexpr std::string_view kAddressExpression =
    "CASE WHEN user_link_sync.last_ipv4 != 0 THEN printf('%d.%d.%d.%d', user_link_sync.last_ipv4 "
    "& 255, (user_link_sync.last_ipv4 >> 8) & 255, (user_link_sync.last_ipv4 >> 16) & 255, "
    "(user_link_sync.last_ipv4 >> 24) & 255) || CASE WHEN trim(COALESCE(user_link_sync.last_ipv6, "
    "'')) != '' THEN ' / ' || user_link_sync.last_ipv6 ELSE '' END ELSE CASE WHEN "
    "trim(COALESCE(user_link_sync.last_ipv6, '')) != '' THEN user_link_sync.last_ipv6 END END";

constexpr std::string_view kRateSortKey = "rate";

struct SortKey {
  std::string_view name;
  std::string_view expression;
};

// The only texts that ever reach ORDER BY.
constexpr std::array<SortKey, 8> kSortKeys = {{
    {"username", "username_key"},
    {"level", "level"},
    {"points", "point_accounts.balance"},
    {"uploads", "user_link_sync.uploads"},
    {"downloads", "user_link_sync.downloads"},
    {"visit", "NULLIF(user_link_sync.last_seen, 0)"},
    {kRateSortKey, kRateExpression},
    {"ip", kAddressExpression},
}};

constexpr std::string_view kKeysetOrder = "username_key, hex(users.id)";

// The id's hex text (for the cursor) and the online rate are worked out per row in C++ from the
// raw columns: hex() and the rate function cost more per row inside the query, and registering
// the rate function expires every statement the connection keeps, so it is registered only for
// the rate order, which needs it in ORDER BY.
constexpr std::string_view kPageSelect =
    "SELECT username_key, users.id, username, level, point_accounts.balance, "
    "EXISTS(SELECT 1 FROM friend_accounts WHERE friend_accounts.account_id = users.id), "
    "user_link_sync.last_ipv6, user_link_sync.last_seen, user_link_sync.last_ipv4, "
    "user_link_sync.state_bits, user_link_sync.downloads, user_link_sync.uploads, "
    "user_link_sync.credential_encoding, user_link_sync.password_ciphertext, "
    "user_online_rates.online_rate, user_online_rates.rate_online, user_online_rates.rate_updated_at";
constexpr std::string_view kPageSelectFrom =
    " FROM users JOIN registration_presence ON registration_presence.user_id = users.id LEFT JOIN "
    "point_accounts ON point_accounts.user_id = users.id LEFT JOIN user_link_sync ON "
    "user_link_sync.user_id = users.id LEFT JOIN user_online_rates ON user_online_rates.user_id = "
    "users.id\n"
    "WHERE registration_presence.present = 1\n";
// A bound GLOB pattern expires the statement at every bind (SQLite plans it per pattern), so the
// page without a filter, whose pattern matches every name, leaves the term out and stays prepared.
constexpr std::string_view kPageSelectGlob = "AND username_key GLOB ?1\n";
constexpr std::string_view kPageSelectKeys =
    "AND username_key >= ?2\n"
    "AND (?5 OR username_key > ?2 OR (username_key = ?2 AND hex(users.id) > ?3))\n"
    "ORDER BY ";
constexpr std::string_view kPageSelectTail = " LIMIT ?4 OFFSET ?6";

// The keyset pages read the rows the storage triggers keep, one range read of one table whose key
// is the name key (unique, so it alone fixes the order). Its row reads as the join's row.
constexpr std::string_view kStoredSelect =
    "SELECT username_key, packed FROM registered_user_packed\n"
    "WHERE ";
constexpr std::string_view kStoredSelectGlob = "username_key GLOB ?1 AND ";
constexpr std::string_view kStoredSelectKeys =
    "username_key >= ?2\n"
    "AND (?5 OR username_key > ?2 OR (username_key = ?2 AND hex(user_id) > ?3))\n"
    "ORDER BY username_key LIMIT ?4 OFFSET ?6";

// A stored row not of the plain form is read again through the join, by its name key.
constexpr std::string_view kJoinedRowByKey = "AND username_key = ?1";

constexpr std::string_view kCountMatching =
    "SELECT COUNT(*) FROM users JOIN registration_presence ON registration_presence.user_id = "
    "users.id WHERE registration_presence.present = 1 AND username_key GLOB ?1";

constexpr std::string_view kUsersScope = "users";
constexpr int kRateColumn = 14;
constexpr int kRateOnlineColumn = 15;
constexpr int kRateUpdatedColumn = 16;

std::string page_query(std::string_view order, bool filtered, bool keyset) {
  if (keyset) {
    std::string sql(kStoredSelect);
    if (filtered) sql.append(kStoredSelectGlob);
    sql.append(kStoredSelectKeys);
    return sql;
  }
  std::string sql(kPageSelect);
  sql.append(kPageSelectFrom);
  if (filtered) sql.append(kPageSelectGlob);
  sql.append(kPageSelectKeys).append(order).append(kPageSelectTail);
  return sql;
}

const std::string& joined_row_by_key() {
  static const std::string sql = std::string(kPageSelect).append(kPageSelectFrom).append(kJoinedRowByKey);
  return sql;
}

std::int64_t current_unix_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The rate as of the page's time: NULL when any of the three columns is NULL; the stored rate is
// REAL or INTEGER, the other two INTEGER, anything else is a type error.
struct RateClock {
  std::int64_t now = 0;
  std::uint32_t time_constant_days = 0;
};

// The joined query's row, read in place.
class JoinedPageRow : public db::Row {
 public:
  explicit JoinedPageRow(sqlite3_stmt* stmt) : db::Row(stmt), stmt_(stmt) {}
  double real(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string_view column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
  }

 private:
  sqlite3_stmt* stmt_;
};

template <class PageRow>
[[nodiscard]] std::expected<std::optional<double>, db::SqliteError> read_rate(const PageRow& row,
                                                                              const RateClock& clock) {
  constexpr int kColumns[] = {kRateColumn, kRateOnlineColumn, kRateUpdatedColumn};
  bool any_null = false;
  for (const int column : kColumns) {
    auto storage = row.storage_class(column);
    if (!storage) return std::unexpected(std::move(storage.error()));
    const bool numeric = *storage == SQLITE_INTEGER || (column == kRateColumn && *storage == SQLITE_FLOAT);
    if (*storage != SQLITE_NULL && !numeric) {
      return std::unexpected(db::SqliteError::column_type(column, std::string(row.column_name(column)), *storage));
    }
    any_null = any_null || *storage == SQLITE_NULL;
  }
  if (any_null) return std::optional<double>();
  return std::optional<double>(online_rates::decayed_online_rate(
      row.real(kRateColumn), *row.integer(kRateOnlineColumn), *row.integer(kRateUpdatedColumn), clock.now,
      clock.time_constant_days));
}

template <class T>
bool take(std::expected<T, db::SqliteError>&& value, T& out,
          std::optional<db::SqliteError>& failure) {
  if (!value) {
    failure = std::move(value.error());
    return false;
  }
  out = std::move(*value);
  return true;
}

template <class PageRow>
[[nodiscard]] std::expected<UserListQueryRow, db::SqliteError> read_query_row(const PageRow& row,
                                                                            const RateClock& clock) {
  UserListQueryRow out;
  std::optional<db::SqliteError> failure;
  const bool ok = take(row.text_view(0), out.name_key, failure) &&
                  take(row.blob_view(1), out.id, failure) &&
                  take(row.text_view(2), out.username, failure) &&
                  take(row.integer(3), out.level, failure) &&
                  take(row.optional_integer(4), out.balance, failure) &&
                  take(row.boolean(5), out.friend_account, failure) &&
                  take(row.optional_text_view(6), out.last_ipv6, failure) &&
                  take(row.optional_integer(7), out.last_seen, failure) &&
                  take(row.optional_integer(8), out.last_ipv4, failure) &&
                  take(row.optional_integer(9), out.state_bits, failure) &&
                  take(row.optional_integer(10), out.downloads, failure) &&
                  take(row.optional_integer(11), out.uploads, failure) &&
                  take(row.optional_text_view(12), out.credential_encoding, failure) &&
                  take(row.optional_blob_view(13), out.password_ciphertext, failure) &&
                  take(read_rate(row, clock), out.online_rate, failure);
  if (!ok) return std::unexpected(std::move(*failure));
  return out;
}

// A row whose empty-credential flag waits for the application key, which is loaded only after
// the read transaction and only when some row needs it.
struct SealedCredential {
  std::size_t row = 0;
  db::Blob sealed;
};

// The rows as mapped while the statement steps, each row mapped before the next is read. What
// fails first in the order of the rows wins, as if all were read and then mapped: a column that
// cannot be read at once; the key load; then the first damaged row, whose credential is checked
// before its other columns.
struct FetchedPage {
  std::vector<UserListRow> rows;
  std::vector<SealedCredential> sealed;
  std::optional<std::pair<std::size_t, db::StoreError>> damaged;  // the first row that failed to map
  std::optional<std::string> next_cursor;
};

// Where a page of `limit` rows read in this mode, from `offset`, goes on.
struct PageShape {
  bool keyset = false;  // keyset cursors, else offset cursors
  std::int64_t offset = 0;
  std::uint16_t limit = 0;
};

// The join's row of the stored row the statement stands on, stepped onto that row: the same
// account by its name key, bound as the stored key is.
[[nodiscard]] std::expected<db::StatementUse, db::SqliteError> read_joined_row(db::Connection& connection,
                                                                              sqlite3_stmt* stored) {
  auto stmt = connection.statement(joined_row_by_key());
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (const int bound = sqlite3_bind_value(stmt->get(), 1, sqlite3_column_value(stored, 0)); bound != SQLITE_OK) {
    return std::unexpected(connection.last_error(bound));
  }
  auto has_row = db::detail::step(connection, stmt->get());
  if (!has_row) return std::unexpected(std::move(has_row.error()));
  // A stored row of an account the join does not list: the stored rows are damaged.
  if (!*has_row) return std::unexpected(db::SqliteError::of_kind(db::SqliteErrorKind::QueryReturnedNoRows));
  return std::move(*stmt);
}

[[nodiscard]] std::expected<FetchedPage, db::SqliteError> run_page_query(db::Connection& connection,
                                                                         std::string_view sql,
                                                                         std::span<const db::SqlValue> values,
                                                                         const RateClock& clock,
                                                                         const PageShape& shape) {
  auto stmt = connection.statement(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = db::detail::bind_values(connection, stmt->get(), values); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  FetchedPage page;
  page.rows.reserve(static_cast<std::size_t>(shape.limit) + 1);
  std::optional<StoredRate> rate;
  // The join's row of a stored row read again, whose views the row holds until it is mapped.
  std::optional<db::StatementUse> joined;
  // The cursor of the row that ends the page, made when that row is read and kept when another
  // row follows it.
  std::string page_end_cursor;
  UserListQueryRow row;
  for (std::size_t index = 0;; ++index) {
    joined.reset();
    auto has_row = db::detail::step(connection, stmt->get());
    if (!has_row) return std::unexpected(std::move(has_row.error()));
    if (!*has_row) return page;
    if (shape.keyset && read_packed(stmt->get(), row, rate)) {
      row.online_rate.reset();
      if (rate) {
        row.online_rate = online_rates::decayed_online_rate(rate->online_rate, rate->rate_online, rate->rate_updated_at, clock.now,
                                              clock.time_constant_days);
      }
    } else {
      std::expected<UserListQueryRow, db::SqliteError> strict;
      if (!shape.keyset) {
        strict = read_query_row(JoinedPageRow(stmt->get()), clock);
      } else {
        // Some value not of the plain form: the join's row gives the exact value or error.
        auto reread = read_joined_row(connection, stmt->get());
        if (!reread) return std::unexpected(std::move(reread.error()));
        joined.emplace(std::move(*reread));
        strict = read_query_row(JoinedPageRow(joined->get()), clock);
      }
      if (!strict) return std::unexpected(std::move(strict.error()));
      row = *strict;
    }
    if (const auto sealed = sealed_slavanap_credential(row)) {
      page.sealed.push_back(SealedCredential{index, db::Blob(sealed->begin(), sealed->end())});
    }
    if (page.damaged) continue;
    if (index == shape.limit && shape.limit != 0) page.next_cursor = std::move(page_end_cursor);
    UserListRow& mapped = page.rows.emplace_back();
    if (auto done = map_user_list_row(row, mapped); !done) {
      page.rows.pop_back();
      page.damaged.emplace(index, std::move(done.error()));
      continue;
    }
    if (index + 1 == shape.limit) {
      page_end_cursor = shape.keyset ? user_list_keyset_cursor(row)
                                     : std::to_string(shape.offset + static_cast<std::int64_t>(shape.limit));
    }
  }
}

// The empty-credential flags of the rows with a sealed SlavaNap credential, then the first
// damaged row's failure, if any.
[[nodiscard]] std::expected<FetchedPage, db::StoreError> finish_rows(const db::MainDatabase& database,
                                                                    FetchedPage page) {
  if (!page.sealed.empty()) {
    auto key = load_list_application_key(database);
    if (!key) return std::unexpected(std::move(key.error()));
    for (const SealedCredential& credential : page.sealed) {
      if (page.damaged && credential.row > page.damaged->first) break;
      auto empty = holds_empty_credential(credential.sealed, *key);
      if (!empty) return std::unexpected(std::move(empty.error()));
      if (credential.row < page.rows.size()) page.rows[credential.row].empty_credential = *empty;
    }
  }
  if (page.damaged) return std::unexpected(std::move(page.damaged->second));
  return page;
}

}  // namespace

std::optional<std::string> registered_users_order(const RegisteredUsersSort& sort) {
  if (sort.direction == RegisteredUsersDirection::Keyset) return std::string(kKeysetOrder);
  for (const SortKey& key : kSortKeys) {
    if (key.name != sort.key) continue;
    std::string order(key.expression);
    order.append(sort.direction == RegisteredUsersDirection::Ascending ? " ASC" : " DESC");
    order.append(", ").append(kKeysetOrder);
    return order;
  }
  return std::nullopt;
}

std::expected<std::pair<std::string, std::string>, db::StoreError> split_keyset_cursor(
    std::optional<std::string_view> cursor) {
  if (!cursor) return std::pair<std::string, std::string>();
  const std::size_t nul = cursor->find('\0');
  if (nul == std::string_view::npos) return std::unexpected(db::invalid_schema());
  return std::pair(std::string(cursor->substr(0, nul)), std::string(cursor->substr(nul + 1)));
}

std::expected<std::int64_t, db::StoreError> parse_offset_cursor(std::string_view cursor) {
  std::string_view digits = cursor;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
    return std::unexpected(db::invalid_schema());
  }
  // Read the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(db::invalid_schema());
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::unexpected(db::invalid_schema());
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::unexpected(db::invalid_schema());
  return static_cast<std::int64_t>(magnitude);
}

std::expected<UserListPage, db::StoreError> read_registered_users_page(
    const db::MainDatabase& database, std::optional<std::string_view> cursor, std::uint16_t limit,
    std::optional<std::string_view> filter, const RegisteredUsersSort& sort,
    std::ostream& diagnostics, const KnownUsersTotal* known_total) {
  return read_registered_users_page_at(database, cursor, limit, filter, sort,
                                       current_unix_seconds(), diagnostics, known_total);
}

std::expected<UserListPage, db::StoreError> read_registered_users_page_at(
    const db::MainDatabase& database, std::optional<std::string_view> cursor, std::uint16_t limit,
    std::optional<std::string_view> filter, const RegisteredUsersSort& sort, std::int64_t now,
    std::ostream& diagnostics, const KnownUsersTotal* known_total) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(std::move(connection.error()));
  auto days = online_rates::load_online_rate_time_constant(*connection, diagnostics);
  if (!days) return std::unexpected(std::move(days.error()));
  const RateClock clock{now, *days};
  // Only the rate order runs the SQL function; it is registered anew for such a page, as it
  // carries this request's time.
  if (sort.direction != RegisteredUsersDirection::Keyset && sort.key == kRateSortKey) {
    if (auto registered = online_rates::register_online_rate_function(*connection, now, *days); !registered) {
      return std::unexpected(db::StoreError(std::move(registered.error())));
    }
  }

  FetchedPage fetched;
  std::uint64_t total = 0;
  std::int64_t revision = 0;
  std::int64_t offset = 0;
  {
    auto transaction = db::StoreTransaction::begin(*connection, db::kBeginDeferred);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const std::string pattern = bans::escape_glob_filter(filter);
    auto read_revision = audit::read_admin_read_revision(*connection, kUsersScope);
    if (!read_revision) return std::unexpected(std::move(read_revision.error()));
    revision = *read_revision;
    // Counting every account is the dearest step of a page: a total counted at this revision
    // for this filter still holds.
    if (known_total && known_total->revision == build_user_list_page({}, 0, revision).revision) {
      total = known_total->total;
    } else {
      auto count = db::query_single_row(*connection, kCountMatching, {pattern}, db::read_integer_column);
      if (!count) return std::unexpected(db::StoreError(std::move(count.error())));
      if (*count < 0) return std::unexpected(db::invalid_schema());
      total = static_cast<std::uint64_t>(*count);
    }

    const bool keyset = sort.direction == RegisteredUsersDirection::Keyset;
    std::pair<std::string, std::string> after;
    if (keyset) {
      auto split = split_keyset_cursor(cursor);
      if (!split) return std::unexpected(std::move(split.error()));
      after = std::move(*split);
    } else if (cursor) {
      auto parsed = parse_offset_cursor(*cursor);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      offset = *parsed;
    }
    const auto order = registered_users_order(sort);
    if (!order) return std::unexpected(db::invalid_schema());

    const db::SqlValue values[] = {
        db::SqlValue(pattern),        db::SqlValue(after.first),
        db::SqlValue(after.second),   db::SqlValue(static_cast<std::int64_t>(limit) + 1),
        db::SqlValue(keyset ? 0 : 1), db::SqlValue(offset),
    };
    auto rows = run_page_query(*connection, page_query(*order, pattern != bans::kAnyPattern, keyset), values, clock,
                               PageShape{keyset, offset, limit});
    if (!rows) return std::unexpected(db::StoreError(std::move(rows.error())));
    fetched = std::move(*rows);
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(std::move(committed.error()));
    }
  }
  connection->give_back();

  auto finished = finish_rows(database, std::move(fetched));
  if (!finished) return std::unexpected(std::move(finished.error()));
  return build_user_list_page(std::move(finished->rows), total, revision, std::move(finished->next_cursor));
}

}  // namespace korvane::registered_users
