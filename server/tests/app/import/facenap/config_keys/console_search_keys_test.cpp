#include "app/import/facenap/config_keys/console_search_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

TEST(ConsoleKeys, ReadsConsoleLevelsAndNotices) {
  const auto keys = read_console_keys(config_of({
                                          "[Console]",              // line 1
                                          "User=Operator",          // line 2
                                          "Speed=10",               // line 3
                                          "[Levels]",               // line 4
                                          "Leech=Guest",            // line 5
                                          "User=Member",            // line 6
                                          "Moderator=Mod",          // line 7
                                          "Admin=Admin",            // line 8
                                          "Elite=Admins",           // line 9: not a repeat of Admin
                                          "Console=Server Console", // line 10: words with a space
                                          "[Announcements]",        // line 11
                                          "Enabled=0",              // line 12
                                          "User=Herald",            // line 13
                                          "[Other]",                // line 14
                                          "LoginIMEnabled=0",       // line 15
                                          "LoginIMUser=Greeter",    // line 16
                                      }),
                                      OpenNapSettings{});
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(keys->console_username, "Operator");
  EXPECT_EQ(keys->console_user_line, 2u);
  EXPECT_EQ(keys->console_speed, 10);
  EXPECT_TRUE(keys->level_names_imported);
  EXPECT_EQ(keys->level_names,
            (open_nap_settings::RoleDisplayNames{"Guest", "Member", "Mod", "Admin", "Admins", "Server Console"}));
  EXPECT_EQ(keys->first_level_line, 5u);
  EXPECT_FALSE(keys->announcement_enabled);
  EXPECT_EQ(keys->announcement_sender, "Herald");
  EXPECT_EQ(keys->login_notice_key, false);
  EXPECT_EQ(keys->login_message_sender, "Greeter");
  EXPECT_EQ(keys->login_im_user_line, 16u);

  // Five of six level names keep the built-in six, though the five are checked.
  const auto five = read_console_keys(config_of({"[Levels]", "Leech=a", "User=b", "Moderator=c", "Admin=d", "Elite=e"}),
                                      OpenNapSettings{});
  ASSERT_TRUE(five.has_value());
  EXPECT_FALSE(five->level_names_imported);
  EXPECT_EQ(five->level_names, open_nap_settings::kBuiltInLevelNames);
  EXPECT_EQ(five->first_level_line, 2u);
  EXPECT_FALSE(five->login_notice_key.has_value());
}

TEST(ConsoleKeys, RefusesBadValues) {
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } cases[] = {
      {"a repeat among five names", {"[Levels]", "Leech=a", "User=b", "Admin=ADMIN", "Elite=admin"},
       {5, ConfigValueProblem::of(Kind::RepeatedName), {"Levels", "Elite"}}},
      {"an empty name", {"[Levels]", "Moderator="}, {2, ConfigValueProblem::of(Kind::Empty), {"Levels", "Moderator"}}},
      {"a tab in a name", {"[Levels]", "Admin=Chief\tAdmin"}, {2, ConfigValueProblem::of(Kind::ControlCharacter), {"Levels", "Admin"}}},
      {"a console name with a space", {"[Console]", "User=Big Boss"},
       {2, ConfigValueProblem::of(Kind::UnacceptableUserName), {"Console", "User"}}},
      {"a console name with a quote", {"[Console]", "User=Big\"Boss"},
       {2, ConfigValueProblem::of(Kind::DoubleQuote), {"Console", "User"}}},
      {"speed 256", {"[Console]", "Speed=256"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"Console", "Speed"}}},
      {"announcements on", {"[Announcements]", "Enabled=1"},
       {2, ConfigValueProblem::of(Kind::OnlyZeroAccepted), {"Announcements", "Enabled"}}},
      {"announcements yes", {"[Announcements]", "Enabled=yes"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Announcements", "Enabled"}}},
      {"an address as sender", {"[Announcements]", "User=10.0.0.1"},
       {2, ConfigValueProblem::of(Kind::UnacceptableUserName), {"Announcements", "User"}}},
      {"login notice on", {"[Other]", "LoginIMEnabled=1"},
       {2, ConfigValueProblem::of(Kind::OnlyZeroAccepted), {"Other", "LoginIMEnabled"}}},
      {"an empty notice sender", {"[Other]", "LoginIMUser="},
       {2, ConfigValueProblem::of(Kind::UnacceptableUserName), {"Other", "LoginIMUser"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_console_keys(config_of(c.lines), OpenNapSettings{}).error(), c.error);
  }
}

TEST(SearchKeys, ReadsLimitsAndTheirCombinations) {
  const OpenNapSettings base;
  const auto absent = read_search_keys(config_of({"[Server]", "MaxSearchResults=200"}), base);
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->search_default_results, 10000u);  // MaxSearchResults alone changes nothing
  EXPECT_EQ(absent->combined_query_rate_limit, 6u);
  EXPECT_EQ(absent->search_owner_result_cap, (SwitchedValue{true, 1000}));

  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    SwitchedValue browse;
    SwitchedValue remote_browse;
  } browse_cases[] = {
      {"remote below local", {"[Server]", "MaxBrowseResults=100", "MaxRemoteBrowseResults=50"}, {true, 100}, {true, 50}},
      {"remote above local", {"[Server]", "MaxBrowseResults=100", "MaxRemoteBrowseResults=150"}, {true, 100}, {false, 150}},
      {"local off", {"[Server]", "MaxBrowseResults=0", "MaxRemoteBrowseResults=50"}, {false, 0}, {false, 50}},
      {"local absent", {"[Server]", "MaxRemoteBrowseResults=50"}, {false, 0}, {false, 0}},
  };
  for (const auto& c : browse_cases) {
    SCOPED_TRACE(c.name);
    const auto keys = read_search_keys(config_of(c.lines), base);
    ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
    EXPECT_EQ(keys->browse_max_results, c.browse);
    EXPECT_EQ(keys->remote_browse_max_results, c.remote_browse);
  }

  const auto keys = read_search_keys(config_of({
                                         "[Server]",                     // line 1
                                         "DefSearchResults=100",         // line 2
                                         "MaxSearchResults=100",         // line 3
                                         "MaxSearchesPM=20",             // line 4
                                         "MaxRemoteSearchResults=50",    // line 5
                                         "DisableRemoteSearch=1",        // line 6
                                         "[Other]",                      // line 7
                                         "RestrictSearchResultPerUser=1",  // line 8
                                         "MaxSearchResultPerUser=25",    // line 9
                                     }),
                                     base);
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(keys->search_default_results, 100u);
  EXPECT_EQ(keys->def_search_line, 2u);
  EXPECT_EQ(keys->combined_query_rate_limit, 20u);
  EXPECT_EQ(keys->remote_search_max_results, 50u);
  EXPECT_FALSE(keys->remote_search_enabled);
  EXPECT_EQ(keys->search_owner_result_cap, (SwitchedValue{true, 25}));

  EXPECT_EQ(read_search_keys(config_of({"[Other]", "RestrictSearchResultPerUser=0", "MaxSearchResultPerUser=25"}), base)
                ->search_owner_result_cap,
            (SwitchedValue{false, 0}));
  EXPECT_EQ(read_search_keys(config_of({"[Other]", "RestrictSearchResultPerUser=1"}), base)->search_owner_result_cap,
            (SwitchedValue{true, 1000}));
}

TEST(SearchKeys, RefusesBadValues) {
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } cases[] = {
      {"max differs from default", {"[Server]", "DefSearchResults=100", "MaxSearchResults=200"},
       {3, ConfigValueProblem::naming(Kind::DiffersFrom, {"Server", "DefSearchResults"}), {"Server", "MaxSearchResults"}}},
      {"default 0", {"[Server]", "DefSearchResults=0"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"Server", "DefSearchResults"}}},
      {"21 a minute", {"[Server]", "MaxSearchesPM=21"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"Server", "MaxSearchesPM"}}},
      {"remote search 0", {"[Server]", "MaxRemoteSearchResults=0"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Server", "MaxRemoteSearchResults"}}},
      {"disable yes", {"[Server]", "DisableRemoteSearch=yes"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Server", "DisableRemoteSearch"}}},
      {"browse negative", {"[Server]", "MaxBrowseResults=-1"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Server", "MaxBrowseResults"}}},
      {"remote browse 0 under a local limit", {"[Server]", "MaxBrowseResults=100", "MaxRemoteBrowseResults=0"},
       {3, ConfigValueProblem::naming(Kind::ConflictsWith, {"Server", "MaxBrowseResults"}),
        {"Server", "MaxRemoteBrowseResults"}}},
      {"a cap of 0 while restricted", {"[Other]", "RestrictSearchResultPerUser=1", "MaxSearchResultPerUser=0"},
       {3, ConfigValueProblem::of(Kind::OutOfRange), {"Other", "MaxSearchResultPerUser"}}},
      {"a cap that is no number", {"[Other]", "MaxSearchResultPerUser=many"},
       {2, ConfigValueProblem::of(Kind::NotDecimalInteger), {"Other", "MaxSearchResultPerUser"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_search_keys(config_of(c.lines), OpenNapSettings{}).error(), c.error);
  }
}

}  // namespace
}  // namespace korvane::facenap
