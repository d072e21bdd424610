#include "messages/ncp/ncp_texts.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

const RootHash kTextsRoot = [] {
  RootHash root{};
  for (std::size_t i = 0; i < root.size(); ++i) root[i] = static_cast<std::uint8_t>(0xa0 + i);
  return root;
}();
const std::string kTextsRootHex = hex_digest(kTextsRoot);

std::string with_upper_digit(std::string hex) {
  hex[hex.find_first_of("abcdef")] -= 32;
  return hex;
}

TEST(NumberList, ParsesAndFormats) {
  EXPECT_EQ(parse_number_list("1 9201 9204"), (NumberList{1, {9201, 9204}}));
  EXPECT_EQ(parse_number_list("1"), (NumberList{1, {}}));
  EXPECT_EQ(parse_number_list("0 00080"), (NumberList{0, {80}}));
  for (const std::string_view bad : {"1 ", "1  9204", "1 x", "1 70000", "", " 1", "70000"}) {
    EXPECT_FALSE(parse_number_list(bad)) << bad;
  }
  EXPECT_EQ(format_number_list({1, {9204, 9205}}), "1 9204 9205");
  EXPECT_EQ(format_number_list({1, {}}), "1");
  const std::vector<std::uint16_t> types = {9274, 9275};
  EXPECT_EQ(format_name_and_types("srv", types), "srv 9274 9275");
  EXPECT_EQ(format_name_and_types("srv", {}), "srv");
}

TEST(RootDeclaration, DeclareOrWithdrawExactly) {
  EXPECT_TRUE(std::holds_alternative<WithdrawRoot>(*parse_root_declaration("withdraw")));
  EXPECT_EQ(std::get<DeclareRoot>(*parse_root_declaration("declare " + kTextsRootHex)).root, kTextsRoot);
  for (const std::string& bad : {std::string("Withdraw"), std::string("withdraw "),
                                std::string("declare"), "declare " + with_upper_digit(kTextsRootHex),
                                "declare " + kTextsRootHex.substr(1), "declare  " + kTextsRootHex.substr(1),
                                "declare " + kTextsRootHex + " ", "DECLARE " + kTextsRootHex}) {
    EXPECT_FALSE(parse_root_declaration(bad)) << bad;
  }
  EXPECT_EQ(format_name_and_root("srv", kTextsRoot), "srv " + kTextsRootHex);
}

TEST(HashCommand, FindTakesExactlyOneRoot) {
  const auto find = parse_hash_command(Bytes::copy_of("find " + kTextsRootHex));
  ASSERT_TRUE(find.has_value());
  EXPECT_EQ(std::get<FindRoot>(*find).root, kTextsRoot);
  for (const std::string& bad : {"find " + kTextsRootHex + " ", "FIND " + kTextsRootHex, "find " + with_upper_digit(kTextsRootHex),
                                std::string("find"), std::string("")}) {
    EXPECT_FALSE(parse_hash_command(Bytes::copy_of(bad))) << bad;
  }
}

TEST(HashCommand, AttachReadsGroupsOfThree) {
  const auto one = parse_hash_command(Bytes::copy_of("attach song.mp3 1024 " + kTextsRootHex));
  ASSERT_TRUE(one.has_value());
  const auto& entries = std::get<AttachFiles>(*one).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].file_name, "song.mp3");
  EXPECT_EQ(entries[0].size, 1024u);
  EXPECT_EQ(entries[0].root, kTextsRoot);

  const auto two = parse_hash_command(
      Bytes::copy_of("attach \"a b.mp3\" 1 " + kTextsRootHex + "  c.mp3 9223372036854775807 " + kTextsRootHex));
  ASSERT_TRUE(two.has_value());
  const auto& pair = std::get<AttachFiles>(*two).entries;
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].file_name, "a b.mp3");
  EXPECT_EQ(pair[1].size, 9223372036854775807u);

  for (const std::string& bad : {
           std::string("attach song.mp3 1024"),
           "attach song.mp3 0 " + kTextsRootHex,
           "attach song.mp3 9223372036854775808 " + kTextsRootHex,
           "attach song.mp3 +5 " + kTextsRootHex,
           "attach song.mp3 5 " + with_upper_digit(kTextsRootHex),
           std::string("attach "),
           "attach song\tx.mp3 5 " + kTextsRootHex,
           "attach \x87\x90.mp3 5 " + kTextsRootHex,  // a non-canonical CP932 code
           "attach a 1 " + kTextsRootHex + " b 2",
       }) {
    EXPECT_FALSE(parse_hash_command(Bytes::copy_of(bad))) << bad;
  }
}

}  // namespace
}  // namespace korvane::protocol
