#pragma once
// The registry's only door to storage: the two account writes of a removal and of the shutdown
// (transfer totals, cloak state). The registry calls it with none of its locks held, on the
// thread that runs the removal (a blocking-pool thread or the retry worker).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "storage/db/main_database.hpp"
#include "state/session_registry/session_entry.hpp"

namespace korvane::session_registry {

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // Failures answer the store error's text as diagnostic lines print it after "error=".
  [[nodiscard]] virtual std::expected<void, std::string> write_transfer_totals(const AccountId& user_id,
                                                                               std::uint64_t downloads,
                                                                               std::uint64_t uploads) = 0;
  [[nodiscard]] virtual std::expected<void, std::string> write_cloak_state(const AccountId& user_id,
                                                                           bool cloaked) = 0;
  // The database file the store writes to; none for a store that is not on one.
  virtual const std::filesystem::path* database_path() const { return nullptr; }
};

// The store on main.sqlite.
std::shared_ptr<SessionStore> main_database_session_store(db::MainDatabase database);

}  // namespace korvane::session_registry
