#include "state/session_registry/session_store.hpp"

#include "storage/accounts/session_write_back.hpp"

namespace korvane::session_registry {
namespace {

std::expected<void, std::string> as_text_result(std::expected<void, db::StoreError> written) {
  if (written) return {};
  return std::unexpected(db::describe_store_error(written.error()));
}

class MainDatabaseSessionStore final : public SessionStore {
 public:
  explicit MainDatabaseSessionStore(db::MainDatabase database) : database_(std::move(database)) {}

  std::expected<void, std::string> write_transfer_totals(const AccountId& user_id, std::uint64_t downloads,
                                                         std::uint64_t uploads) override {
    return as_text_result(accounts::update_transfer_totals(database_, user_id, downloads, uploads));
  }

  std::expected<void, std::string> write_cloak_state(const AccountId& user_id, bool cloaked) override {
    return as_text_result(accounts::update_cloak_state(database_, user_id, cloaked));
  }

  const std::filesystem::path* database_path() const override { return &database_.path(); }

 private:
  db::MainDatabase database_;
};

}  // namespace

std::shared_ptr<SessionStore> main_database_session_store(db::MainDatabase database) {
  return std::make_shared<MainDatabaseSessionStore>(std::move(database));
}

}  // namespace korvane::session_registry
