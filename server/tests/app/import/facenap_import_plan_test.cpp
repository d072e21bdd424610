#include "app/import/facenap_import_plan.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "settings/record/settings_construction.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

using db::testing::TempDatabase;

// A source of users read from a users file the test writes, named and levelled as given.
FaceNapSource source_with_users(const std::vector<std::pair<std::string, int>>& users) {
  std::string bytes = "# version 3\r\n";
  for (const auto& [name, level] : users) {
    // name, password form, level, downloads, uploads, last IP, last seen, state bits, 3 unread
    bytes += name + " abcdefghijklmnop " + std::to_string(level) + " 0 0 10.0.0.1 1700000000 0 0 0 0\r\n";
  }
  FaceNapSource source;
  source.users_file = facenap::parse_facenap_users(bytes).value();
  source.users = source.users_file.users;
  return source;
}

open_nap_settings::OpenNapSettings planned_settings() {
  auto settings = open_nap_settings::default_open_nap_settings("korvane.example").value();
  settings.console_username = "Operator1";
  settings.login_message_sender = "Greeter";
  return settings;
}

TEST(ReservedImportUsers, ReservedNamesAndLeechActivityAreListedInFileOrder) {
  const FaceNapSource source = source_with_users({
      {"alice", 1},      // line 2
      {"OPERATOR1", 1},  // line 3: the console user in another letter case
      {"greeter", 0},    // line 4: the login message sender
      {"chanserv", 2},   // line 5: a reserved word
      {"leecher", 0},    // line 6
      {"botnet9", 0},    // line 7: on the blacklist while it is switched on
  });
  struct Case {
    const char* name;
    bool keep_leech_history;
    bool blacklist_on;
    std::vector<std::uint64_t> reserved;
    std::vector<std::uint64_t> cleared;
  };
  const std::vector<Case> cases = {
      {"leech history kept, blacklist off", true, false, {3, 4, 5}, {}},
      {"leech history dropped", false, false, {3, 4, 5}, {6, 7}},
      {"blacklist on", false, true, {3, 4, 5, 7}, {6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = planned_settings();
    settings.leech_history_persistence = c.keep_leech_history;
    settings.user_id_blacklist_enabled = c.blacklist_on;
    const auto partitioned = partition_reserved_import_users(source, settings, {"bot"});
    ASSERT_TRUE(partitioned.has_value());
    EXPECT_EQ(partitioned->reserved_name_lines, c.reserved);
    EXPECT_EQ(partitioned->cleared_leech_activity_lines, c.cleared);
  }
}

TEST(ImportPlan, AgainstAFreshTargetPlansWhatTheDefaultsPlan) {
  const TempDatabase temp;
  const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  FaceNapSource source = source_with_users({{"alice", 1}});
  std::ostringstream diagnostics;
  source.settings = facenap::map_facenap_config(facenap::FaceNapConfig{}, std::nullopt, std::string("korvane.example"),
                                               diagnostics)
                        .value();
  const auto on_target = plan_facenap_import(source, database);
  ASSERT_TRUE(on_target.has_value()) << facenap::display_import_error(on_target.error());
  const auto on_defaults = plan_facenap_import_on_defaults(source);
  ASSERT_TRUE(on_defaults.has_value());
  EXPECT_EQ(on_target->summary, on_defaults->summary);
  EXPECT_EQ(on_target->target, on_defaults->target);
  EXPECT_TRUE(on_target->reserved_name_lines.empty());
}

// A user taken whose name needs two-byte names could not log in without them: the plan lists
// the line and allows them; ASCII names leave the target's rule as it is.
TEST(ImportPlan, TwoByteNamesOfTakenUsersAllowTwoByteNames) {
  const std::string kanji = "\x90\xb4\x90\x85\x91\xbe\x98\x59" "00000";  // SHIMIZU TAROU 00000
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> users;
    std::vector<std::uint64_t> lines;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"ASCII names", {{"alice", 1}, {"bob", 2}}, {}, false},
      {"a kanji name among them", {{"alice", 1}, {kanji, 1}, {"bob", 2}}, {3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDatabase temp;
    const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
    FaceNapSource source = source_with_users(c.users);
    std::ostringstream diagnostics;
    source.settings = facenap::map_facenap_config(facenap::FaceNapConfig{}, std::nullopt,
                                                 std::string("korvane.example"), diagnostics)
                          .value();
    const auto plan = plan_facenap_import(source, database);
    ASSERT_TRUE(plan.has_value()) << facenap::display_import_error(plan.error());
    EXPECT_EQ(plan->two_byte_name_lines, c.lines);
    EXPECT_EQ(plan->assembly.settings.allow_two_byte_username, c.allowed);
  }
}

}  // namespace
}  // namespace korvane::facenap_import
