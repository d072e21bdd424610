#pragma once
// A connection's page cache grown for one large write: with SQLite's default cache a write of
// tens of thousands of rows spills its dirty pages into the write-ahead log again and again
// (about a dozen page writes per row instead of one or two) and reads its pages back. Taken
// before the transaction begins and given up after it ended: the cache is set back, and what it
// grew to released.

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/db/sqlite_connection.hpp"

namespace korvane::db {

class GrownPageCache {
 public:
  static constexpr std::string_view kGrown = "PRAGMA cache_size = -262144";  // KiB: 256 MiB at most

  // A connection whose cache cannot be read or set is left as it is; the write only goes slower.
  explicit GrownPageCache(Connection& connection);
  ~GrownPageCache();
  GrownPageCache(const GrownPageCache&) = delete;
  GrownPageCache& operator=(const GrownPageCache&) = delete;

 private:
  Connection* connection_;
  std::optional<std::int64_t> restore_;
};

}  // namespace korvane::db
