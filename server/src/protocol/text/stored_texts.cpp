// The operator's stored-text table: installing, swapping and the lookup that prefers it.
//
// The current table is one atomic pointer: a lookup reads it once, an install replaces it
// once, and readers see the old or the new table, never a mixture. Tables are never freed
// (they are kept in `retired_tables`), because a lookup hands out views into them with no lock
// held while the caller uses the text.

#include <atomic>
#include <mutex>

#include "protocol/text/catalog.hpp"
#include "protocol/text/text_table_stamp.hpp"

namespace korvane::protocol_text {
namespace {

std::atomic<const StoredTextTable*> current_table{nullptr};

// Owns every table ever installed. Guarded by its mutex; taken only by installs.
struct TableRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<const StoredTextTable>> tables;
};

TableRegistry& table_registry() {
  static TableRegistry registry;
  return registry;
}

}  // namespace

std::string_view lookup_protocol_text(Key key, ProtocolLocale locale) {
  const StoredTextTable* table = current_table.load(std::memory_order_acquire);
  const std::size_t slot = key_slot(key);
  if (table != nullptr && slot < table->slots.size() && table->slots[slot].has_value()) {
    return *table->slots[slot];
  }
  return protocol_text_catalog(key, locale);
}

const void* protocol_text_table_stamp() { return current_table.load(std::memory_order_acquire); }

void swap_protocol_text_table(std::unique_ptr<StoredTextTable> table) {
  const StoredTextTable* next = table.get();
  if (table != nullptr) {
    TableRegistry& registry = table_registry();
    const std::lock_guard lock(registry.mutex);
    registry.tables.push_back(std::move(table));
  }
  current_table.store(next, std::memory_order_release);
}

std::size_t install_protocol_texts(const ProtocolTextMap& replacements) {
  auto table = std::make_unique<StoredTextTable>();
  table->slots.resize(KEY_COUNT);
  std::size_t installed = 0;
  for (const Key key : ALL_KEYS) {
    const auto found = replacements.find(
        EntryName{std::string(protocol_text_group(key)), std::string(protocol_text_key_name(key))});
    if (found == replacements.end()) continue;
    table->slots[key_slot(key)].emplace(found->second);
    ++installed;
  }
  swap_protocol_text_table(std::move(table));
  return installed;
}

}  // namespace korvane::protocol_text
