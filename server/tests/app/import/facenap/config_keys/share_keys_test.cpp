#include "app/import/facenap/config_keys/share_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

// The base record the readers start from: the defaults, with caps that show whether a key
// replaced them.
OpenNapSettings share_base() {
  OpenNapSettings base;
  base.share_per_user_cap = 7000;
  base.min_share_ban_bytes = 5 * 1048576;
  return base;
}

std::optional<FaceNapConfigValueError> share_error(std::initializer_list<std::string> lines) {
  const auto keys = read_share_keys(config_of(lines), share_base(), {});
  if (keys) return std::nullopt;
  return keys.error();
}

TEST(ShareKeys, ReadsEachKeyAndKeepsTheBaseForAbsentOnes) {
  const auto absent = read_share_keys(config_of({"[Share]"}), share_base(), {});
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->share_per_user_cap, (SwitchedValue{true, 7000}));
  EXPECT_EQ(absent->min_share_ban_bytes, (SwitchedValue{true, 5 * 1048576}));
  EXPECT_EQ(absent->min_share_grace_secs, 180u);
  EXPECT_FALSE(absent->allow_line.has_value());

  const auto keys = read_share_keys(config_of({
                                        "[share]",                 // line 1: any letter case
                                        "ALLOW=0",                 // line 2: pauses share searches
                                        "MaxShare=-3",             // line 3: off
                                        "ServerFilesLimit=500",    // line 4
                                        "MinShare=0",              // line 5: off
                                        "MinShareSize=2",          // line 6: 2 MiB
                                        "MinShareDelay=60000",     // line 7: one minute
                                        "Local2GlobalLevel=1",     // line 8
                                        "AutoBanByFilename=0",     // line 9
                                        "[Channels]",              // line 10
                                        "PreventShouting=0",       // line 11
                                    }),
                                    share_base(), {});
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_TRUE(keys->share_search_paused);
  EXPECT_EQ(keys->allow_line, 2u);
  EXPECT_EQ(keys->share_per_user_cap, (SwitchedValue{false, 0}));
  EXPECT_EQ(keys->share_server_total_cap, (SwitchedValue{true, 500}));
  EXPECT_EQ(keys->min_share_ban_files, (SwitchedValue{false, 0}));
  EXPECT_EQ(keys->min_share_ban_bytes, (SwitchedValue{true, 2097152}));
  EXPECT_EQ(keys->min_share_grace_secs, 60u);
  EXPECT_TRUE(keys->local2global_moderator_only);
  EXPECT_EQ(keys->local2global_line, 8u);
  EXPECT_FALSE(keys->filename_blocklist_enabled);
  EXPECT_FALSE(keys->prevent_shouting);

  // A size of 0 switches the limit off and keeps the base byte count.
  const auto zero = read_share_keys(config_of({"[Share]", "MinShareSize=0", "Allow=1"}), share_base(), {});
  EXPECT_EQ(zero->min_share_ban_bytes, (SwitchedValue{false, 5 * 1048576}));
  EXPECT_FALSE(zero->share_search_paused);
}

TEST(ShareKeys, RefusesBadValues) {
  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } cases[] = {
      {"Allow yes", {"[Share]", "Allow=yes"}, {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Share", "Allow"}}},
      {"MaxShare 1k", {"[Share]", "MaxShare=1k"}, {2, ConfigValueProblem::of(Kind::NotDecimalInteger), {"Share", "MaxShare"}}},
      {"MinShareSize too large", {"[Share]", "MinShareSize=17592186044416"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Share", "MinShareSize"}}},
      {"MinShareDelay 0", {"[Share]", "MinShareDelay=0"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"Share", "MinShareDelay"}}},
      {"MinShareDelay 1500", {"[Share]", "MinShareDelay=1500"},
       {2, ConfigValueProblem::of(Kind::NotWholeSeconds), {"Share", "MinShareDelay"}}},
      {"MinShareDelay 90000", {"[Share]", "MinShareDelay=90000"},
       {2, ConfigValueProblem::of(Kind::NotWholeMinutes), {"Share", "MinShareDelay"}}},
      {"PreventShouting 2", {"[Channels]", "PreventShouting=2"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Channels", "PreventShouting"}}},
      // pieces: ab, a blank one, cd, x (a single character)
      {"a one-character piece", {"[Share]", "AutoBanByFilenameText=ab| |cd|x"},
       {2, ConfigValueProblem::numbered(Kind::BadFilenamePiece, 4), {"Share", "AutoBanByFilenameText"}}},
      // a piece of one double-byte character (CP932 82 A0, hiragana A) is one character too
      {"one double-byte character", {"[Share]", "AutoBanByFilenameText=ok||\x82\xa0"},
       {2, ConfigValueProblem::numbered(Kind::BadFilenamePiece, 3), {"Share", "AutoBanByFilenameText"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(share_error(c.lines), c.error);
  }
}

TEST(ShareKeys, FilenamePiecesKeepRepeatsAndCountDistinctRules) {
  // ab, ab again, a piece of two ideographic spaces (CP932 81 40: blank), and two kanji (CP932
  // 8A BF 8E 9A) between spaces
  const auto keys = read_share_keys(
      config_of({"[Share]", "AutoBanByFilenameText=ab|ab|\x81\x40\x81\x40| \x8a\xbf\x8e\x9a "}),
      share_base(), {});
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(keys->filename_block_pieces, (std::vector<std::string>{"ab", "ab", "\xe6\xbc\xa2\xe5\xad\x97"}));
  EXPECT_EQ(keys->filename_block_rules, 2u);
  EXPECT_EQ(keys->filename_block_repeats, 1u);

  // Absent: the base rules are checked and kept; an unusable one is refused without a line.
  const std::vector<std::string> good = {"mp3x", "wmv"};
  const auto base_rules = read_share_keys(config_of({"[Share]"}), share_base(), good);
  EXPECT_EQ(base_rules->filename_block_pieces, good);
  EXPECT_EQ(base_rules->filename_block_rules, 2u);
  const std::vector<std::string> bad = {"mp3x", "x"};
  EXPECT_EQ(read_share_keys(config_of({"[Share]"}), share_base(), bad).error(),
            (FaceNapConfigValueError{std::nullopt, ConfigValueProblem::of(Kind::Rejected),
                                     {"Share", "AutoBanByFilenameText"}}));
}

TEST(RatingKeys, ReadsPairedFlagsPointsAndThresholds) {
  open_nap_settings::PointSettings base;
  base.enabled = true;
  base.initial_grant = 10;
  base.browse_queue_block.share_count.value = 1000;
  base.search_block.share_count.value = 900;

  // [Share] EnableRating alone leaves the base; absent thresholds are on with the base counts.
  const auto alone = read_rating_keys(config_of({"[Share]", "EnableRating=0"}), base);
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->enabled);
  EXPECT_EQ(alone->initial_grant, 10);
  EXPECT_EQ(alone->browse_queue_share_count, (ShareThreshold{true, 1000}));
  EXPECT_EQ(alone->search_share_count, (ShareThreshold{true, 900}));

  const auto keys = read_rating_keys(config_of({
                                         "[Share]",                    // line 1
                                         "EnableRating=0",             // line 2
                                         "RatingMod=1",                // line 3
                                         "SearchDomShare=0",           // line 4: threshold off
                                         "SearchSearchBlockShare=50",  // line 5
                                         "[Other5]",                   // line 6
                                         "EnableRating=0",             // line 7
                                         "RatingMod=1",                // line 8
                                         "RatingThreshold=3",          // line 9
                                         "RatingDefault=0",            // line 10
                                         "RatingSearch=1",             // line 11
                                         "RatingDown=4",               // line 12
                                         "RatingUp=5",                 // line 13
                                     }),
                                     base);
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(*keys, (RatingKeys{{false, 0, true}, {true, 50, true}, 3, 0, 1, 4, 5, false, true}));

  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } refusals[] = {
      {"EnableRating differs", {"[Share]", "EnableRating=1", "[Other5]", "EnableRating=0"},
       {4, ConfigValueProblem::naming(Kind::DiffersFrom, {"Share", "EnableRating"}), {"Other5", "EnableRating"}}},
      {"negative points", {"[Other5]", "RatingUp=-1"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"Other5", "RatingUp"}}},
      {"RatingMod differs", {"[Share]", "RatingMod=0", "[Other5]", "RatingMod=1"},
       {4, ConfigValueProblem::naming(Kind::DiffersFrom, {"Share", "RatingMod"}), {"Other5", "RatingMod"}}},
      {"negative threshold", {"[Share]", "SearchDomShare=-1"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Share", "SearchDomShare"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_rating_keys(config_of(c.lines), base).error(), c.error);
  }
}

TEST(AttestKeys, ReadsTheMistypeBanRetentionAndBlocks) {
  const open_nap_settings::ConsentSettings base{.enabled = true, .body = "body", .accept_phrase = "yes"};
  const auto keys = read_attest_keys(config_of({
                                         "[NewReport]",       // line 1
                                         "Attest_Enable=1",   // line 2: checked only
                                         "Attest_Cnt=3",      // line 3
                                         "Attest_Day=30",     // line 4
                                         "Attest_Upload=1",   // line 5
                                         "Attest_Write=0",    // line 6
                                     }),
                                     base, std::nullopt);
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(keys->attest_count_line, 3u);
  EXPECT_TRUE(keys->consent.enabled);  // LoginIMEnabled absent: the base switch
  EXPECT_TRUE(keys->consent.mistype_ban_enabled);
  EXPECT_EQ(keys->consent.mistype_ban_attempts, 3);
  EXPECT_EQ(keys->consent.mistype_ban_hours, 24);
  EXPECT_EQ(keys->consent.retention_days, 30);
  EXPECT_TRUE(keys->consent.transfer_block);
  EXPECT_FALSE(keys->consent.chat_block);
  EXPECT_EQ(keys->consent.body, "body");  // the texts never come from the file

  // LoginIMEnabled "0" switches consent off; Attest_Cnt 0 switches the ban off, keeping the rest.
  const auto off = read_attest_keys(config_of({"[NewReport]", "Attest_Cnt=0"}), base, false);
  EXPECT_FALSE(off->consent.enabled);
  EXPECT_FALSE(off->consent.mistype_ban_enabled);
  EXPECT_EQ(off->consent.mistype_ban_attempts, 9);

  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } refusals[] = {
      {"Attest_Enable yes", {"[NewReport]", "Attest_Enable=yes"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"NewReport", "Attest_Enable"}}},
      {"Attest_Cnt 65536", {"[NewReport]", "Attest_Cnt=65536"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"NewReport", "Attest_Cnt"}}},
      {"Attest_Day 0", {"[NewReport]", "Attest_Day=0"}, {2, ConfigValueProblem::of(Kind::OutOfRange), {"NewReport", "Attest_Day"}}},
      {"Attest_Write 2", {"[NewReport]", "Attest_Write=2"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"NewReport", "Attest_Write"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_attest_keys(config_of(c.lines), base, std::nullopt).error(), c.error);
  }
}

}  // namespace
}  // namespace korvane::facenap
