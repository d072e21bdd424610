// The stored console language: the document's reading, the default row, the checks of a stored
// row, and the revision-checked replacement.

#include "settings/sections/ui_locale_section.hpp"

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "base/json/record_reader.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::app_settings_sections {
namespace {

using db::testing::TempDatabase;

class UiLocaleSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened);
    database.emplace(*opened);
  }
  void store_text(std::string_view text, std::int64_t revision = 1) {
    auto writer = database->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(db::execute_statement(writer->connection(),
                                      "INSERT OR REPLACE INTO app_settings (section, revision, json_value, updated_at, "
                                      "updated_by) VALUES ('management_ui', ?1, ?2, 'now', 'test')",
                                      {revision, text}));
  }
  std::string column(std::string_view name) {
    auto reader = database->reader();
    return db::query_single_row(reader->connection(),
                                "SELECT " + std::string(name) + " FROM app_settings WHERE section = 'management_ui'",
                                {}, db::read_text_column)
        .value_or("<none>");
  }

  TempDatabase temp;
  std::optional<db::MainDatabase> database;
};

TEST(UiLocaleDocumentTest, ReadsOneStringAndRefusesOtherKeys) {
  struct Case {
    std::string_view text;
    std::optional<std::string> locale;  // none: refused
  };
  const Case cases[] = {
      {R"({"locale":"en"})", "en"},
      {R"({"locale":"EN"})", "EN"},  // the reader takes any string
      {R"(["ja"])", "ja"},
      {R"({"lang":"en"})", std::nullopt},
      {R"({"locale":"en","extra":1})", std::nullopt},
      {R"({"locale":"en","locale":"ja"})", std::nullopt},
      {R"({"locale":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = json::read_stored<UiLocaleDocument>(c.text);
    ASSERT_EQ(read.has_value(), c.locale.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(read->locale, *c.locale) << c.text;
    }
  }
  EXPECT_EQ(json::read_stored<UiLocaleDocument>(R"({"lang":"en"})").error().message,
            "unknown field `lang`, expected `locale`");
  EXPECT_EQ(write_ui_locale_document("ja"), R"({"locale":"ja"})");
}

TEST(UiLocaleDocumentTest, TagRule) {
  EXPECT_TRUE(is_ui_locale_tag("fr"));
  EXPECT_TRUE(is_ui_locale_tag("pt-BR_x9"));
  EXPECT_TRUE(is_ui_locale_tag(std::string(64, 'a')));
  EXPECT_FALSE(is_ui_locale_tag(std::string(65, 'a')));
  EXPECT_FALSE(is_ui_locale_tag(""));
  EXPECT_FALSE(is_ui_locale_tag("fr x"));
  EXPECT_FALSE(is_ui_locale_tag("fr.lng"));
  EXPECT_FALSE(is_ui_locale_tag("../fr"));
}

TEST_F(UiLocaleSectionTest, AFreshDatabaseGetsTheDefaultRowOnce) {
  EXPECT_EQ(read_ui_locale_section(*database).error(), UiLocaleStoreError::NotFound);
  ASSERT_TRUE(create_default_ui_locale_section(*database));
  EXPECT_EQ(read_ui_locale_section(*database), (StoredUiLocale{1, "ja"}));
  EXPECT_EQ(column("updated_by"), "management-ui-default");
  EXPECT_EQ(column("json_value"), R"({"locale":"ja"})");
  // A second creator changes nothing.
  ASSERT_TRUE(write_ui_locale_section(*database, 1, "en", "root"));
  ASSERT_TRUE(create_default_ui_locale_section(*database));
  EXPECT_EQ(read_ui_locale_section(*database), (StoredUiLocale{2, "en"}));
}

TEST_F(UiLocaleSectionTest, StoredRowsThatDoNotRead) {
  struct Case {
    std::string_view text;
    std::int64_t revision;
    UiLocaleStoreError error;
  };
  const Case cases[] = {
      {R"({"locale":"ja")", 1, UiLocaleStoreError::InvalidJson},
      {R"({"locale":"ja","x":1})", 1, UiLocaleStoreError::InvalidJson},
      {R"({"locale":"fr x"})", 1, UiLocaleStoreError::InvalidTag},
      {R"({"locale":""})", 1, UiLocaleStoreError::InvalidTag},
  };
  for (const auto& c : cases) {
    store_text(c.text, c.revision);
    EXPECT_EQ(read_ui_locale_section(*database).error(), c.error) << c.text;
  }
  // A valid tag of no installed language is the caller's to replace.
  store_text(R"({"locale":"fr"})", 7);
  EXPECT_EQ(read_ui_locale_section(*database), (StoredUiLocale{7, "fr"}));
}

TEST_F(UiLocaleSectionTest, ReplacesOnlyUnderTheStoredRevision) {
  // No row yet: nothing to update.
  EXPECT_EQ(write_ui_locale_section(*database, 1, "en", "root").error(), UiLocaleStoreError::RevisionConflict);
  ASSERT_TRUE(create_default_ui_locale_section(*database));
  EXPECT_EQ(write_ui_locale_section(*database, 1, "en", "root"), (StoredUiLocale{2, "en"}));
  EXPECT_EQ(column("updated_by"), "root");
  EXPECT_EQ(write_ui_locale_section(*database, 1, "ja", "other").error(), UiLocaleStoreError::RevisionConflict);
  EXPECT_EQ(read_ui_locale_section(*database), (StoredUiLocale{2, "en"}));
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(write_ui_locale_section(*database, largest, "ja", "root").error(), UiLocaleStoreError::Storage);
  EXPECT_EQ(write_ui_locale_section(*database, largest - 1, "ja", "root").error(),
            UiLocaleStoreError::RevisionConflict);
  // The writer is free again after each refusal.
  EXPECT_EQ(write_ui_locale_section(*database, 2, "ja", "root"), (StoredUiLocale{3, "ja"}));
}

}  // namespace
}  // namespace korvane::app_settings_sections
