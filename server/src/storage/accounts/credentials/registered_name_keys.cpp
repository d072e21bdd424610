#include "storage/accounts/credentials/registered_name_keys.hpp"

#include <memory>
#include <utility>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::accounts {
namespace {

[[nodiscard]] std::expected<std::shared_ptr<const RegisteredNameKeys>, db::StoreError> read_present_name_keys(
    db::Connection& connection) {
  auto keys = db::as_store_result(db::query_rows(connection, kPresentNameKeys, {}, db::read_text_column));
  if (!keys) return std::unexpected(std::move(keys.error()));
  auto names = std::make_shared<RegisteredNameKeys>();
  names->keys.reserve(keys->size());
  for (std::string& key : *keys) names->keys.insert(std::move(key));
  return std::shared_ptr<const RegisteredNameKeys>(std::move(names));
}

}  // namespace

std::shared_ptr<const RegisteredNameKeys> registered_names_at_hand(const db::MainDatabase& database) {
  return database.registered_names().peek();
}

std::optional<bool> registered_name_known(const db::MainDatabase& database, std::string_view name_key) {
  const auto names = registered_names_at_hand(database);
  if (!names) return std::nullopt;
  return names->keys.contains(std::string(name_key));
}

std::expected<void, db::StoreError> refresh_registered_names(const db::MainDatabase& database) {
  auto names = database.registered_names().current(
      [&] { return db::run_in_transaction(database, db::Access::Read, read_present_name_keys); });
  if (!names) return std::unexpected(std::move(names.error()));
  return {};
}

}  // namespace korvane::accounts
