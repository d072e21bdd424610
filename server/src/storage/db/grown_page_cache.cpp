#include "storage/db/grown_page_cache.hpp"

#include <string>

#include "storage/db/statement.hpp"

namespace korvane::db {

GrownPageCache::GrownPageCache(Connection& connection) : connection_(&connection) {
  auto current = read_pragma_integer(connection, "cache_size");
  if (!current || !execute_batch(connection, kGrown)) return;
  restore_ = *current;
}

GrownPageCache::~GrownPageCache() {
  if (restore_) (void)execute_batch(*connection_, "PRAGMA cache_size = " + std::to_string(*restore_));
}

}  // namespace korvane::db
