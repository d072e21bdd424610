#include "storage/policy_lists/stored_text_list.hpp"

#include <algorithm>
#include <stdexcept>

#include "storage/db/statement.hpp"
#include "storage/db/store_transaction.hpp"

namespace korvane::policy_lists {

std::vector<std::string> dedup_strings_keep_first(std::vector<std::string> texts) {
  std::vector<std::string> kept;
  kept.reserve(texts.size());
  for (std::string& text : texts) {
    if (std::find(kept.begin(), kept.end(), text) == kept.end()) kept.push_back(std::move(text));
  }
  return kept;
}

std::expected<std::vector<std::string>, TextListFailure> StoredTextList::entries() const {
  auto copy = entries_->with([](std::vector<std::string>& entries) { return entries; });
  if (!copy) return std::unexpected(TextListFailure::LockUnavailable);
  return std::move(*copy);
}

void StoredTextList::poison_for_test() {
  try {
    (void)entries_->with([](std::vector<std::string>&) { throw std::runtime_error("poisoned"); });
  } catch (const std::runtime_error&) {
  }
}

std::expected<StoredTextList, TextListFailure> load_text_list(db::MainDatabase database, const TextListTable& table) {
  auto connection = database.reader();
  if (!connection) return std::unexpected(TextListFailure::Unavailable);
  auto rows = db::query_rows(*connection, table.select, {}, db::read_text_column);
  if (!rows) return std::unexpected(TextListFailure::Storage);
  connection->give_back();
  return StoredTextList(std::move(database), dedup_strings_keep_first(std::move(*rows)));
}

std::expected<std::vector<std::string>, TextListFailure> checked_text_list_entries(std::vector<std::string> entries) {
  if (std::any_of(entries.begin(), entries.end(), [](const std::string& e) { return e.empty(); })) {
    return std::unexpected(TextListFailure::InvalidEntry);
  }
  return dedup_strings_keep_first(std::move(entries));
}

std::expected<void, TextListFailure> write_text_list_rows(db::Connection& connection, const TextListTable& table,
                                                          const std::vector<std::string>& entries) {
  if (!db::execute_statement(connection, table.remove)) return std::unexpected(TextListFailure::Storage);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!db::execute_statement(connection, table.insert, {static_cast<std::int64_t>(i), entries[i]})) {
      return std::unexpected(TextListFailure::Storage);
    }
  }
  return {};
}

std::expected<void, TextListFailure> install_text_list_entries(const StoredTextList& list,
                                                               std::vector<std::string> entries) {
  auto swapped = list.entries_->with([&](std::vector<std::string>& held) { held = std::move(entries); });
  if (!swapped) return std::unexpected(TextListFailure::LockUnavailable);
  return {};
}

std::expected<void, TextListFailure> replace_text_list(StoredTextList& list, const TextListTable& table,
                                                       std::vector<std::string> entries) {
  auto checked = checked_text_list_entries(std::move(entries));
  if (!checked) return std::unexpected(checked.error());
  auto replaced = list.with_change_lock([&]() -> std::expected<void, TextListFailure> {
    {
      auto connection = list.database().writer();
      if (!connection) return std::unexpected(TextListFailure::Unavailable);
      auto transaction = db::StoreTransaction::begin(*connection, db::kBeginImmediate);
      if (!transaction) return std::unexpected(TextListFailure::Storage);
      if (auto written = write_text_list_rows(*connection, table, *checked); !written) return written;
      if (!transaction->commit()) return std::unexpected(TextListFailure::Storage);
    }
    return install_text_list_entries(list, std::move(*checked));
  });
  if (!replaced) return std::unexpected(TextListFailure::LockUnavailable);
  return *replaced;
}

}  // namespace korvane::policy_lists
