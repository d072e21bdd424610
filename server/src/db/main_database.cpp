#include "db/main_database.hpp"

#include <limits>
#include <string>

#include "db/statement.hpp"

namespace korvane::db {
namespace {

constexpr std::string_view kEnableForeignKeys = "PRAGMA foreign_keys = ON";
constexpr std::string_view kSetJournalWal = "PRAGMA journal_mode = WAL";
constexpr std::string_view kReadJournalMode = "PRAGMA journal_mode";
constexpr std::string_view kSetSynchronousNormal = "PRAGMA synchronous = NORMAL";
constexpr std::string_view kRollback = "ROLLBACK";

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::uint64_t AuthRevisionClock::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

AuthRevisionGuard::~AuthRevisionGuard() {
  if (clock_ != nullptr && lock_.owns_lock()) clock_->value_ = revision_ + 1;
}

std::expected<Connection, StoreError> configure_connection(const MainDatabase& database) {
  auto connection = open_connection(database.path(), kOpenMainDatabase);
  if (!connection) return std::unexpected(StoreError(std::move(connection.error())));

  // The settings answer with a row (journal_mode) or none; the batch steps over either.
  if (auto set = execute_batch(*connection, kEnableForeignKeys); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  if (auto set = execute_batch(*connection, kSetJournalWal); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  auto journal = query_single_row(*connection, kReadJournalMode, {}, read_text_column);
  if (!journal) return std::unexpected(StoreError(std::move(journal.error())));
  if (!equals_ascii_case_insensitive(*journal, "wal")) {
    return std::unexpected(StoreError::pragma_mismatch("journal_mode", "wal", std::move(*journal)));
  }

  if (auto set = execute_batch(*connection, kSetSynchronousNormal); !set) {
    return std::unexpected(StoreError(std::move(set.error())));
  }
  auto synchronous = read_pragma_integer(*connection, "synchronous");
  if (!synchronous) return std::unexpected(StoreError(std::move(synchronous.error())));
  if (*synchronous != 1) {
    return std::unexpected(
        StoreError::pragma_mismatch("synchronous", "1", std::to_string(*synchronous)));
  }
  return std::move(*connection);
}

std::expected<AuthRevisionGuard, StoreError> begin_auth_revision(const MainDatabase& database) {
  AuthRevisionClock& clock = *database.clock_;
  std::unique_lock lock(clock.mutex_);
  const std::uint64_t next = clock.value_ + 1;  // wraps to 0 at the top, which is even
  if (next % 2 == 0 || next == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(StoreError(StoreErrorKind::AuthRevisionClockExhausted));
  }
  clock.value_ = next;
  return AuthRevisionGuard(clock, std::move(lock), next);
}

void rollback_if_in_transaction(Connection& connection) {
  if (connection.in_transaction()) (void)execute_batch(connection, kRollback);
}

}  // namespace korvane::db
