#pragma once
// The linked command bench with a migrated main database under the server's context, for the
// branches that store what links send: the link settings row, the account service, the
// offline messages and the filename block list all live in it.

#include <memory>
#include <optional>

#include "../../../storage/db/temp_database.hpp"
#include "../linked_fixture.hpp"
#include "links/persistence/server_link_settings.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::linked_commands::testing {

class StoredLinkedCommandsTest : public LinkedCommandsTest {
 protected:
  StoredLinkedCommandsTest() {
    database = db::schema::open_main_database(temp.path()).value();
    context.server.database = database;
  }

  // Stores the link settings with one change made to them.
  template <class Change>
  void change_link_settings(Change change) {
    auto settings = server_link_persistence::load_server_link_settings(*database).value();
    change(settings);
    ASSERT_TRUE(server_link_persistence::store_server_link_settings(*database, settings, nullptr).has_value());
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
};

}  // namespace korvane::linked_commands::testing
