#include "storage/accounts/session_write_back.hpp"

#include <limits>

#include "storage/accounts/link_sync/link_sync_state.hpp"
#include "storage/db/statement.hpp"

namespace korvane::accounts {
namespace {

constexpr std::string_view kUpdateTotals =
    "UPDATE user_link_sync SET downloads = ?1, uploads = ?2 WHERE user_id = ?3";
// The state-bit update of the account stores with the cloak bit (8) as the only bit changed.
constexpr std::string_view kUpdateCloakBit =
    "UPDATE user_link_sync SET state_bits = (state_bits & ?1) | ?2 WHERE user_id = ?3 AND EXISTS "
    "(SELECT 1 FROM registration_presence WHERE registration_presence.user_id = "
    "user_link_sync.user_id AND registration_presence.present = 1)";
constexpr auto kCloakStateBit = static_cast<std::int64_t>(kCloakBit);

std::expected<void, db::StoreError> exactly_one_row(std::expected<std::int64_t, db::SqliteError> changed) {
  if (!changed) return std::unexpected(db::StoreError(std::move(changed.error())));
  if (*changed != 1) return std::unexpected(db::StoreError(db::StoreErrorKind::AccountNotFound));
  return {};
}

// One statement on the database's writer, borrowed for its length.
template <class Write>
std::expected<void, db::StoreError> on_writer(const db::MainDatabase& database, Write write) {
  auto writer = database.writer();
  if (!writer) return std::unexpected(std::move(writer.error()));
  return write(writer->connection());
}

}  // namespace

std::expected<void, db::StoreError> update_transfer_totals(db::Connection& connection,
                                                           const AccountId& user_id,
                                                           std::uint64_t downloads,
                                                           std::uint64_t uploads) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (downloads > kMax || uploads > kMax) {
    return std::unexpected(db::StoreError(db::StoreErrorKind::InvalidAccountInput));
  }
  return exactly_one_row(db::execute_statement(
      connection, kUpdateTotals,
      {static_cast<std::int64_t>(downloads), static_cast<std::int64_t>(uploads), account_id_blob(user_id)}));
}

std::expected<void, db::StoreError> update_transfer_totals(const db::MainDatabase& database,
                                                           const AccountId& user_id,
                                                           std::uint64_t downloads,
                                                           std::uint64_t uploads) {
  return on_writer(database, [&](db::Connection& connection) {
    return update_transfer_totals(connection, user_id, downloads, uploads);
  });
}

std::expected<void, db::StoreError> update_cloak_state(db::Connection& connection, const AccountId& user_id,
                                                       bool cloaked) {
  return exactly_one_row(db::execute_statement(
      connection, kUpdateCloakBit, {~kCloakStateBit, cloaked ? kCloakStateBit : std::int64_t{0}, account_id_blob(user_id)}));
}

std::expected<void, db::StoreError> update_cloak_state(const db::MainDatabase& database, const AccountId& user_id,
                                                       bool cloaked) {
  return on_writer(database, [&](db::Connection& connection) {
    return update_cloak_state(connection, user_id, cloaked);
  });
}

}  // namespace korvane::accounts
