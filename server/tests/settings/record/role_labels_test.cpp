#include "settings/record/role_labels.hpp"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "settings/record/settings_construction.hpp"
#include "storage/db/main_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::open_nap_settings {
namespace {

using db::Connection;

TEST(RoleReservedKeys, BuiltInNamesFirstThenNewLabels) {
  EXPECT_EQ(role_reserved_keys(kBuiltInLevelNames),
            (std::vector<std::string>{"leech", "user", "moderator", "admin", "elite", "console"}));
  RoleDisplayNames labels = kBuiltInLevelNames;
  labels[3] = "Operator";
  labels[5] = "\xe2\x84\xaa" "ING";  // the Kelvin sign folds to "k"
  EXPECT_EQ(role_reserved_keys(labels),
            (std::vector<std::string>{"leech", "user", "moderator", "admin", "elite", "console",
                                      "operator", "king"}));
}

TEST(ValidateDisplayLabel, FirstFailingCheckDecides) {
  using F = DisplayLabelFault;
  const struct {
    std::string text;
    std::size_t limit;
    std::optional<F> fault;
  } cases[] = {
      {"nap.example", 65535, std::nullopt},
      {"\xe3\x81\x82", 65535, std::nullopt},
      {"", 65535, F::Empty},
      {" ", 65535, std::nullopt},  // not trimmed here
      {"a\"b\x01", 65535, F::ControlCharacter},
      {"a\xc2\x9f", 65535, F::ControlCharacter},
      {"a\"b", 65535, F::DoubleQuote},
      {"a\xc4\x80\"", 65535, F::DoubleQuote},
      {"a\xc4\x80", 65535, F::NotCp932},
      {"n", 42, F::MotdFrames},
      {std::string(36, 'n'), 43, F::MotdFrames},
      {std::string(35, 'n'), 43, std::nullopt},
  };
  for (const auto& tc : cases) {
    const auto result = validate_display_label(tc.text, tc.limit);
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error()), tc.fault) << tc.text;
  }
}

// A migrated main database in a scratch directory, with the runtime section stored.
class RoleLabelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-labels-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto database = db::schema::open_main_database(dir_ / "main.sqlite");
    ASSERT_TRUE(database.has_value()) << database.error().debug_string();
    auto connection = db::configure_connection(*database);
    ASSERT_TRUE(connection.has_value());
    c = std::move(*connection);
    run("INSERT INTO app_settings (section, revision, json_value, updated_at, updated_by) VALUES "
        "('open_nap_runtime', 4, '{\"motd\":\"hi\",\"announcementSenderKey\":\"announcement\"}', "
        "'then', 'someone')");
  }
  void TearDown() override {
    c = Connection();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void run(std::string_view sql, std::initializer_list<db::SqlValue> values = {}) {
    auto done = db::execute_statement(c, sql, values);
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().to_string();
  }
  // Registers a user with the given name key; `present` is its presence flag.
  std::expected<std::int64_t, db::SqliteError> add_user(std::string_view key, int present) {
    const std::string id = std::to_string(++users_);
    auto inserted = db::execute_statement(
        c,
        "INSERT INTO users (id, username, username_key, username_key_version, password_hash, "
        "password_kind, level, enabled, created_at, updated_at, created_by) VALUES "
        "(CAST(?1 AS BLOB), ?2, ?2, 1, 'h', 'normal', 1, 1, 0, 0, 'test')",
        {id, key});
    if (!inserted) return inserted;
    return db::execute_statement(
        c, "INSERT INTO registration_presence (user_id, present) VALUES (CAST(?1 AS BLOB), ?2)",
        {id, present});
  }
  std::string stored_row() {
    auto row = db::query_single_row(
        c,
        "SELECT json_value || ' ' || revision || ' ' || updated_by FROM app_settings "
        "WHERE section = 'open_nap_runtime'",
        {}, db::read_text_column);
    return row.value_or("<none>");
  }

  std::filesystem::path dir_;
  Connection c;
  int users_ = 0;
};

TEST_F(RoleLabelStoreTest, CollisionsCountOnlyPresentUsers) {
  RoleDisplayNames labels = kBuiltInLevelNames;
  labels[3] = "Operator";
  ASSERT_TRUE(add_user("operator", 0).has_value());
  EXPECT_TRUE(find_reserved_name_collision(c, labels).has_value());

  ASSERT_TRUE(add_user("admin", 1).has_value());
  const auto found = find_reserved_name_collision(c, labels);
  ASSERT_FALSE(found.has_value());
  // "admin" stays reserved while level 3 is labelled otherwise: the built-in names always are.
  EXPECT_EQ(found.error().kind(), OpenNapSettingsErrorKind::InvalidSettings);

  run("DROP TABLE registration_presence");
  const auto broken = find_reserved_name_collision(c, labels);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind(), OpenNapSettingsErrorKind::Persistence);
}

TEST_F(RoleLabelStoreTest, ResetReplacesCollidingLabelsWithOneLine) {
  LoadedOpenNapSettings loaded;
  loaded.settings.role_display_names[3] = "Operator";
  std::ostringstream quiet;
  ASSERT_TRUE(reset_colliding_role_labels(c, loaded, quiet).has_value());
  EXPECT_EQ(loaded.settings.role_display_names[3], "Operator");
  EXPECT_EQ(quiet.str(), "");

  ASSERT_TRUE(add_user("operator", 1).has_value());
  std::ostringstream diagnostics;
  ASSERT_TRUE(reset_colliding_role_labels(c, loaded, diagnostics).has_value());
  EXPECT_EQ(loaded.settings.role_display_names, kBuiltInLevelNames);
  EXPECT_EQ(diagnostics.str(), "OPENNAP_ROLE_LABELS_DEGRADED error_id=reserved-name-collision\n");
}

TEST_F(RoleLabelStoreTest, StoredLabelsReserveNamesInTheDatabase) {
  OpenNapSettings settings;
  settings.role_display_names[3] = "Operator";
  ASSERT_TRUE(store_role_labels(c, settings).has_value());
  ASSERT_TRUE(remove_announcement_sender_key(c).has_value());
  EXPECT_EQ(stored_row(),
            R"({"motd":"hi","roleDisplayNames":["Leech","User","Moderator","Operator","Elite","Console"],)"
            R"("roleReservedKeys":["leech","user","moderator","admin","elite","console","operator"]} 4 someone)");

  const auto registered = add_user("operator", 1);
  ASSERT_FALSE(registered.has_value());
  EXPECT_NE(registered.error().to_string().find("reserved username"), std::string::npos)
      << registered.error().to_string();
  ASSERT_TRUE(add_user("someone", 1).has_value());
  const auto renamed = db::execute_statement(
      c, "UPDATE users SET username_key = 'operator' WHERE username_key = 'someone'", {});
  ASSERT_FALSE(renamed.has_value());
  EXPECT_NE(renamed.error().to_string().find("reserved username"), std::string::npos);

  // A second removal finds nothing to remove and changes nothing.
  ASSERT_TRUE(remove_announcement_sender_key(c).has_value());
  EXPECT_TRUE(stored_row().ends_with(" 4 someone"));
}

// The upkeep of every load stores the labels: when the document already holds them the row is
// left alone (no journal page), and a changed label is still written.
TEST_F(RoleLabelStoreTest, StoringTheStoredLabelsAgainWritesNothing) {
  const auto changed_rows = [&] {
    return db::query_single_row(c, "SELECT changes()", {}, db::read_integer_column);
  };
  OpenNapSettings settings;
  settings.role_display_names[3] = "Operator";
  ASSERT_TRUE(store_role_labels(c, settings).has_value());
  EXPECT_EQ(changed_rows(), 1);
  const std::string first = stored_row();

  ASSERT_TRUE(store_role_labels(c, settings).has_value());
  EXPECT_EQ(changed_rows(), 0);
  EXPECT_EQ(stored_row(), first);

  settings.role_display_names[3] = "Chief";
  ASSERT_TRUE(store_role_labels(c, settings).has_value());
  EXPECT_EQ(changed_rows(), 1);
  EXPECT_NE(stored_row().find(R"("Chief")"), std::string::npos) << stored_row();
  EXPECT_NE(stored_row().find(R"("chief")"), std::string::npos) << stored_row();
}

TEST_F(RoleLabelStoreTest, LabelsThatAreNoJsonAreInvalidStoredSettings) {
  OpenNapSettings settings;
  settings.role_display_names[0] = "\xff";
  const auto stored = store_role_labels(c, settings);
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().kind(), OpenNapSettingsErrorKind::InvalidStoredSettings);
}

}  // namespace
}  // namespace korvane::open_nap_settings
