#include "app/import/review/imported_users.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "review_files.hpp"
#include "settings/record/settings_construction.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_review {
namespace {

using namespace testing;
using db::testing::TempDatabase;
using facenap_import::PresentAccountRow;

open_nap_settings::OpenNapSettings settings_in_force(bool two_byte_names, bool keep_leech_history) {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example").value();
  settings.allow_two_byte_username = two_byte_names;
  settings.leech_history_persistence = keep_leech_history;
  settings.user_id_blacklist_enabled = true;
  return settings;
}

FaceNapSelection users_selection(const std::string& users) {
  const FileSelection files{{"users", users}};
  return load_selected_facenap_source(files, {ImportTarget::Users}, std::nullopt, 0).value();
}

class ImportedUsersTest : public ::testing::Test {
 protected:
  std::expected<UserScreening, facenap::FaceNapImportError> screen(
      const FaceNapSelection& selection, const open_nap_settings::OpenNapSettings& settings,
      const std::optional<std::vector<std::string>>& blacklist = std::nullopt,
      std::span<const PresentAccountRow> registered = {}) {
    return screen_imported_users(selection, settings, blacklist, database, registered);
  }

  TempDatabase temp;
  db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
};

TEST_F(ImportedUsersTest, RefusedLinesOfTheReaderAndOfTheChecksComeOutByLine) {
  const FaceNapSelection selection = users_selection(users_file({
      users_line("alice"),                                   // line 2
      users_line("\xff\xfe"),                                // line 3: not CP932
      users_line(kTaroCp932),                                // line 4: two-byte name
      users_line("chanserv"),                                // line 5: a reserved word
      users_line("ALICE"),                                   // line 6: repeats line 2's name
      users_line("root", 5),                                 // line 7: the console's level
      users_line("bob", 1, "abcdefghijklmn"),                // line 8: a 14-letter password is unusable
      users_line("Carol", 0),                                // line 9: a Leech
      users_line("bad\x01name"),                             // line 10: a control character
  }));
  const std::vector<PresentAccountRow> registered = {{"bob", "Bob", 3}, {"dave", "dave", 1}};
  const auto screening = screen(selection, settings_in_force(false, false), std::nullopt, registered);
  ASSERT_TRUE(screening.has_value()) << facenap::display_import_error(screening.error());
  const std::vector<NotImportedUser> expected = {
      {3, std::nullopt, "undecodable"},
      {4, std::string(kTaro), "two-byte-name-not-allowed"},
      {5, "chanserv", "reserved-name"},
      {6, "ALICE", "duplicate-name"},
      {7, "root", "console-level"},
      {10, "bad\x01name", "invalid-name"},
  };
  EXPECT_EQ(screening->not_imported, expected);
  EXPECT_EQ(screening->leech_lines, (std::set<std::uint64_t>{9}));
  EXPECT_EQ(screening->met_accounts, (std::map<std::string, MetAccount>{{"bob", {3, "Bob", 3}}}));

  const UsersPreview preview = build_users_preview(*selection.users, *screening);
  EXPECT_EQ(preview.layout, "slavanap");
  EXPECT_EQ(preview.imported, 3u);  // alice, bob, Carol
  EXPECT_EQ(preview.added, 2u);
  EXPECT_EQ(preview.overwritten, (std::vector<UserOverwrite>{{"Bob", "bob", 3, 1}}));
  EXPECT_EQ(preview.password_reissue, (std::vector<std::string>{"bob"}));
  EXPECT_EQ(preview.cleared_leech_activity, 1u);
  EXPECT_EQ(preview.not_imported, expected);

  const auto kept = screen(selection, settings_in_force(false, true), std::nullopt, registered);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->leech_lines.empty());
  EXPECT_EQ(build_users_preview(*selection.users, *kept).cleared_leech_activity, 0u);
}

TEST_F(ImportedUsersTest, TwoByteNamesFollowTheSettingsInForce) {
  const FaceNapSelection selection = users_selection(users_file({
      users_line(kTaroCp932),      // line 2
      users_line("tab\tname"),     // line 3: a control character
  }));
  struct Case {
    bool two_byte_names;
    std::vector<NotImportedUser> refused;
    std::uint64_t imported;
  };
  const std::vector<Case> cases = {
      {false, {{2, std::string(kTaro), "two-byte-name-not-allowed"}, {3, "tab\tname", "invalid-name"}}, 0},
      {true, {{3, "tab\tname", "invalid-name"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.two_byte_names);
    const auto screening = screen(selection, settings_in_force(c.two_byte_names, true));
    ASSERT_TRUE(screening.has_value());
    EXPECT_EQ(screening->not_imported, c.refused);
    EXPECT_EQ(screening->accepted.size(), c.imported);
  }
}

// The reader's refusals, the name rules' and the reserved names' come from three checks; the
// rows of each must land among the others by line wherever they fall.
TEST_F(ImportedUsersTest, RowsOfEachCheckFallAmongTheOthersByLine) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // from line 2
    std::vector<std::pair<std::uint64_t, std::string>> refused;
  };
  const std::vector<Case> cases = {
      {"the name rules' rows after the reader's",
       {users_line("\xff\xfe"), users_line("root", 5), users_line(kTaroCp932), users_line("bad\x01name")},
       {{2, "undecodable"}, {3, "console-level"}, {4, "two-byte-name-not-allowed"}, {5, "invalid-name"}}},
      {"the name rules' rows before the reader's",
       {users_line(kTaroCp932), users_line("alice"), users_line("root", 5), users_line("ALICE")},
       {{2, "two-byte-name-not-allowed"}, {4, "console-level"}, {5, "duplicate-name"}}},
      {"a reserved name first, the others after it",
       {users_line("chanserv"), users_line(kTaroCp932), users_line("\xff\xfe")},
       {{2, "reserved-name"}, {3, "two-byte-name-not-allowed"}, {4, "undecodable"}}},
      {"each check in turn",
       {users_line(kTaroCp932), users_line("\xff\xfe"), users_line("chanserv"), users_line("bad\x01name"),
        users_line("CHANSERV"), users_line("alice"), users_line("root", 5)},
       {{2, "two-byte-name-not-allowed"},
        {3, "undecodable"},
        {4, "reserved-name"},
        {5, "invalid-name"},
        {6, "duplicate-name"},
        {8, "console-level"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = users_file({});
    for (const std::string& line : c.lines) bytes += line;
    const auto screening = screen(users_selection(bytes), settings_in_force(false, true));
    ASSERT_TRUE(screening.has_value()) << facenap::display_import_error(screening.error());
    std::vector<std::pair<std::uint64_t, std::string>> refused;
    for (const NotImportedUser& row : screening->not_imported) refused.emplace_back(row.line, row.reason);
    EXPECT_EQ(refused, c.refused);
  }
}

TEST_F(ImportedUsersTest, TheImportedBlacklistReplacesTheStoredOne) {
  const FaceNapSelection selection = users_selection(users_file({
      users_line("botnet9"),  // line 2
      users_line("alice"),    // line 3
  }));
  const auto settings = settings_in_force(false, true);
  const auto listed = screen(selection, settings, std::vector<std::string>{"bot", "bot"});
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->not_imported, (std::vector<NotImportedUser>{{2, "botnet9", "reserved-name"}}));
  const auto stored = screen(selection, settings);  // nothing stored
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(stored->not_imported.empty());
  const auto empty_fragment = screen(selection, settings, std::vector<std::string>{"bot", ""});
  ASSERT_FALSE(empty_fragment.has_value());
  EXPECT_EQ(empty_fragment.error().kind, facenap::FaceNapImportErrorKind::UserIdBlacklist);
}

TEST(UsersLineName, ReadsTheFirstFieldOfAnyLine) {
  const std::string bytes = "# version 3\r\n"                  // line 1
                            "alice x 1\r\n"                     // line 2
                            "\xff\xfe x 1\r\n"                  // line 3: not CP932
                            "\r\n"                              // line 4: empty
                            "\"\" x\r\n"                        // line 5: an empty quoted name
                            + std::string(kTaroCp932) + " x\n"  // line 6: a lone LF
                            + "last y";                         // line 7: no final line feed
  const UsersFileLines lines(bytes);
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> cases = {
      {0, std::nullopt}, {1, "#"},          {2, "alice"},        {3, std::nullopt}, {4, std::nullopt},
      {5, std::nullopt}, {6, std::string(kTaro)}, {7, "last"}, {8, std::nullopt},
  };
  for (const auto& [line, name] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(users_line_name(lines, line), name);
  }
  EXPECT_EQ(users_line_name(UsersFileLines("solo"), 1), "solo");
  EXPECT_EQ(users_line_name(UsersFileLines::of(FaceNapSelection{}), 1), std::nullopt);
}

}  // namespace
}  // namespace korvane::facenap_review
