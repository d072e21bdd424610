#include "storage/db/schema/reserved_name_keys.hpp"

#include <gtest/gtest.h>

#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/settings_sections.hpp"
#include "migration_fixture.hpp"

namespace korvane::db::schema {
namespace {

using db::testing::exec;
using db::testing::TempDatabase;
using testing::migrate_to;

constexpr std::string_view kInsertRuntime =
    "INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
    "('open_nap_runtime', 3, ?1, 'then', 'someone')";

class ReservedNameKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    migrate_to(db, 33);
    c = db.connect();
  }
  void store(std::string_view document) {
    ASSERT_TRUE(execute_statement(c, kInsertRuntime, {document}).has_value());
  }
  std::string stored() {
    auto text = read_runtime_settings_json(c);
    return text && *text ? **text : std::string("<none>");
  }
  TempDatabase db;
  Connection c;
};

TEST_F(ReservedNameKeysTest, AnnouncementSenderKey) {
  const struct {
    std::string_view document;
    std::string_view after;
  } cases[] = {
      {R"({"zeta":1,"announcementSender":"Announcement"})",
       R"({"announcementSender":"Announcement","announcementSenderKey":"announcement","zeta":1})"},
      {R"({"announcementSender":"İSTANBUL"})",
       "{\"announcementSender\":\"İSTANBUL\",\"announcementSenderKey\":\"i\xcc\x87stanbul\"}"},
      {R"({"announcementSender":7,"b":[1.5,{"y":2,"x":1}]})",
       R"({"announcementSender":7,"b":[1.5,{"y":2,"x":1}]})"},  // unchanged, not rewritten
      {R"({"other":true})", R"({"other":true})"},
  };
  for (const auto& tc : cases) {
    exec(c, "DELETE FROM app_settings WHERE section = 'open_nap_runtime'");
    store(tc.document);
    ASSERT_TRUE(record_announcement_sender_key(c).has_value()) << tc.document;
    EXPECT_EQ(stored(), tc.after) << tc.document;
  }
  EXPECT_EQ(
      db::testing::count(c, "SELECT revision FROM app_settings WHERE section = 'open_nap_runtime'"),
      3);
}

TEST_F(ReservedNameKeysTest, RoleReservedKeys) {
  const struct {
    std::string_view document;
    std::string_view after;
  } cases[] = {
      {R"({})",
       R"({"roleReservedKeys":["leech","user","moderator","admin","elite","console"]})"},
      {R"({"roleDisplayNames":["LEECH","user","Mod",3,"Admin","Elite","Boss"]})",
       R"({"roleDisplayNames":["LEECH","user","Mod",3,"Admin","Elite","Boss"],"roleReservedKeys":["leech","user","moderator","admin","elite","console","mod","boss"]})"},
  };
  for (const auto& tc : cases) {
    exec(c, "DELETE FROM app_settings WHERE section = 'open_nap_runtime'");
    store(tc.document);
    ASSERT_TRUE(record_role_reserved_keys(c).has_value()) << tc.document;
    EXPECT_EQ(stored(), tc.after) << tc.document;
  }
}

TEST_F(ReservedNameKeysTest, UnreadableDocumentsAreInvalidSchema) {
  const struct {
    std::string_view document;
    bool sender_fails;
    bool roles_fail;
  } cases[] = {
      {"not json", true, true},
      {"[]", false, true},  // nothing to add for the sender, but roles always set a member
  };
  for (const auto& tc : cases) {
    exec(c, "DELETE FROM app_settings WHERE section = 'open_nap_runtime'");
    store(tc.document);
    auto sender = record_announcement_sender_key(c);
    EXPECT_EQ(!sender.has_value(), tc.sender_fails) << tc.document;
    auto roles = record_role_reserved_keys(c);
    ASSERT_EQ(!roles.has_value(), tc.roles_fail) << tc.document;
    if (!roles) {
      EXPECT_EQ(roles.error().kind(), StoreErrorKind::InvalidSchema);
    }
  }
}

TEST_F(ReservedNameKeysTest, WithoutARuntimeSectionNothingIsWritten) {
  EXPECT_TRUE(record_announcement_sender_key(c).has_value());
  EXPECT_TRUE(record_role_reserved_keys(c).has_value());
  EXPECT_EQ(stored(), "<none>");
}

TEST(ReservedNameTriggers, RefuseReservedKeysOnInsertAndRename) {
  TempDatabase db;
  ASSERT_TRUE(open_main_database(db.path()).has_value());
  Connection c = db.connect();
  ASSERT_TRUE(execute_statement(c, kInsertRuntime,
                                {R"({"announcementSenderKey":"herald","roleReservedKeys":["admin"]})"})
                  .has_value());
  constexpr std::string_view kInsert =
      "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
      "password_kind, level, enabled, created_at, updated_at, created_by) VALUES (?1, ?2, ?3, 1, "
      "'h', 'normal', 1, 1, 0, 0, 'test')";
  const std::uint8_t id1[] = {1};
  const std::uint8_t id2[] = {2};
  const std::uint8_t id3[] = {3};
  auto reserved_role = execute_statement(c, kInsert, {BlobView{id1}, "ADMIN", "admin"});
  ASSERT_FALSE(reserved_role.has_value());
  EXPECT_EQ(reserved_role.error().message, "reserved username");
  auto reserved_sender = execute_statement(c, kInsert, {BlobView{id1}, "Herald", "herald"});
  ASSERT_FALSE(reserved_sender.has_value());
  ASSERT_TRUE(execute_statement(c, kInsert, {BlobView{id2}, "Alice", "alice"}).has_value());
  ASSERT_TRUE(execute_statement(c, kInsert, {BlobView{id3}, "", ""}).has_value());
  auto rename = execute_statement(c, "UPDATE users SET username = 'Herald', username_key = 'herald'");
  ASSERT_FALSE(rename.has_value());
  EXPECT_EQ(rename.error().message, "reserved username");
  // Only a change of the name columns fires the update trigger.
  EXPECT_TRUE(execute_statement(c, "UPDATE users SET level = 2").has_value());
}

}  // namespace
}  // namespace korvane::db::schema
