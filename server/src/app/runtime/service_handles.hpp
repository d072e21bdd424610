#pragma once
// The service-level handles that start-up assembles last and moves into the service record: what
// the admin console's routes and the late tasks reach the running service through.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/db/main_database.hpp"
#include "settings/record/open_nap_settings.hpp"
#include "rt/sync/sync.hpp"
#include "state/context/fwd.hpp"
#include "app/runtime/operator_notices/operator_notice_settings_load.hpp"

namespace korvane::runtime_bootstrap {

// The store member: a database handle with the operation store beside it (when it runs).
struct ServiceStore {
  db::MainDatabase database;
  std::shared_ptr<operation_log::OperationStoreHandle> operation_store;
};

struct ServiceHandles {
  ServiceHandles(db::MainDatabase main_database, db::MainDatabase second_database,
                 std::shared_ptr<std::atomic<std::uint64_t>> shared_counter)
      : database(std::move(main_database)), admin_database(std::move(second_database)), counter(std::move(shared_counter)) {}

  db::MainDatabase database;
  db::MainDatabase admin_database;
  std::shared_ptr<std::atomic<std::uint64_t>> counter;
  // A cell of its own with the built-in level names.
  std::shared_ptr<rt::Mutex<open_nap_settings::RoleDisplayNames>> level_names =
      std::make_shared<rt::Mutex<open_nap_settings::RoleDisplayNames>>(open_nap_settings::kBuiltInLevelNames);
  std::optional<ServiceStore> store;
  // Only with a server-link runtime.
  std::shared_ptr<server_link::SyncLinkQuery> link_query;
  std::optional<operator_notices::OperatorNoticeSettings> operator_notices;
};

}  // namespace korvane::runtime_bootstrap
