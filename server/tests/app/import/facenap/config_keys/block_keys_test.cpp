#include "app/import/facenap/config_keys/block_keys.hpp"

#include <gtest/gtest.h>

#include "config_fixture.hpp"

namespace korvane::facenap {
namespace {

using testing::config_of;
using Kind = ConfigValueProblemKind;
using open_nap_settings::OpenNapSettings;

const std::vector<std::string> kBaseFragments = {"admin"};
const std::vector<std::string> kBaseDenyList = {"password"};

ConfigValueResult<BlockKeys> read_blocks(std::initializer_list<std::string> lines) {
  return read_block_keys(config_of(lines), OpenNapSettings{}, kBaseFragments, kBaseDenyList);
}

TEST(BlockKeys, ReadsFragmentsDenyListAndLengthRule) {
  const auto absent = read_blocks({"[Other2]", "BlockIdNameEnabled=0"});  // alone: the base switch stays
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(*absent, (BlockKeys{std::nullopt, kBaseFragments, kBaseDenyList, true, true, 5}));

  const auto keys = read_blocks({
      "[Other2]",                      // line 1
      "BlockIdNameEnabled=0",          // line 2
      "[Other5]",                      // line 3
      "BlockIdNameEnabled=0",          // line 4
      "BlockIdName=\x83\x4c\x83\x4c",  // line 5: one fragment (katakana KI twice, CP932 83 4C)
      "[Other6]",                      // line 6
      "BlockPassword=a b a  c",        // line 7: a repeated word and a doubled space
      "BlockPasswordLengthEnable=0",   // line 8
      "BlockPasswordLength=8",         // line 9
  });
  ASSERT_TRUE(keys.has_value()) << config_value_error_text(keys.error());
  EXPECT_EQ(*keys, (BlockKeys{9, {"\xe3\x82\xad\xe3\x82\xad"}, {"a", "b", "c"}, false, false, 8}));

  // An empty BlockIdName leaves no fragment.
  EXPECT_TRUE(read_blocks({"[Other5]", "BlockIdName="})->user_id_blacklist_fragments.empty());

  const struct {
    const char* name;
    std::initializer_list<std::string> lines;
    FaceNapConfigValueError error;
  } refusals[] = {
      {"the switches differ", {"[Other2]", "BlockIdNameEnabled=1", "[Other5]", "BlockIdNameEnabled=0"},
       {4, ConfigValueProblem::naming(Kind::DiffersFrom, {"Other2", "BlockIdNameEnabled"}), {"Other5", "BlockIdNameEnabled"}}},
      {"a comma", {"[Other5]", "BlockIdName=a,b"}, {2, ConfigValueProblem::of(Kind::SeparatorCharacter), {"Other5", "BlockIdName"}}},
      // CP932 81 40: the ideographic space
      {"an ideographic space", {"[Other5]", "BlockIdName=a\x81\x40" "b"},
       {2, ConfigValueProblem::of(Kind::SeparatorCharacter), {"Other5", "BlockIdName"}}},
      {"length 0", {"[Other6]", "BlockPasswordLength=0"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Other6", "BlockPasswordLength"}}},
      {"length 256", {"[Other6]", "BlockPasswordLength=256"},
       {2, ConfigValueProblem::of(Kind::OutOfRange), {"Other6", "BlockPasswordLength"}}},
      {"length enable yes", {"[Other6]", "BlockPasswordLengthEnable=yes"},
       {2, ConfigValueProblem::of(Kind::NotZeroOrOne), {"Other6", "BlockPasswordLengthEnable"}}},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_blocks(c.lines).error(), c.error);
  }
}

TEST(BlockKeys, AppliesTheSwitchesAndRefusesLengthZero) {
  const BlockKeys keys{3, {}, {}, false, true, 12};
  const auto applied = apply_block_keys(keys, OpenNapSettings{});
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(applied->user_id_blacklist_enabled);
  EXPECT_EQ(applied->password_minimum_length, 12);

  const BlockKeys zero{3, {}, {}, true, true, 0};
  EXPECT_EQ(apply_block_keys(zero, OpenNapSettings{}).error(),
            (FaceNapConfigValueError{3, ConfigValueProblem::of(Kind::Rejected), {"Other6", "BlockPasswordLength"}}));
}

}  // namespace
}  // namespace korvane::facenap
