#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

protocol::WireMessage message(std::uint16_t type, std::string_view payload) {
  return {type, protocol::Bytes::copy_of(payload)};
}

TEST(TransferState, MessagesAndCounts) {
  using enum TransferStateKind;
  struct Case {
    std::uint16_t type;
    std::string_view payload;
    std::optional<TransferState> expected;
  };
  const Case cases[] = {
      {218, "", TransferState{.kind = DownloadStarted}},
      {221, "junk", TransferState{.kind = UploadFinished}},
      {8112, "1 2 3", std::nullopt},
      {8112, "5 7 x -1", TransferState{Counts, 5, 7, std::nullopt, std::nullopt}},
      {8112, "-3 0x10 2 9", TransferState{Counts, 0, 16, 2, 9}},
      {8112, "a b 0 $7FFF", TransferState{Counts, 0, 0, 0, 32767}},
      {8112, "65537 0 -0 70000", TransferState{Counts, 1, 0, 0, 4464}},
      {8112, "32768 1 32768 1", TransferState{Counts, 0, 1, std::nullopt, 1}},
      {222, "1 2 3 4", std::nullopt},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(parse_transfer_state_message(message(test.type, test.payload)), test.expected)
        << test.type << " " << test.payload;
  }
}

class PasswordPermitted : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp_.path());
    ASSERT_TRUE(opened.has_value());
    list_.emplace(policy_lists::empty_password_denylist(*opened));
    ASSERT_TRUE(policy_lists::replace_password_denylist(*list_, {"Secret1"}).has_value());
  }
  db::testing::TempDatabase temp_;
  std::optional<policy_lists::PasswordDenyList> list_;
};

TEST_F(PasswordPermitted, NameDenyListAndEncoding) {
  struct Case {
    std::string_view password;
    bool utf8;
    bool permitted;
  };
  const Case cases[] = {
      {"ALICE", true, false},     {"alicf", true, true},  {"Secret1", true, false}, {"secret1", true, true},
      {"\x82\xA0\x82", false, false}, {"\xFF", true, false}, {"\x82\xA0", false, true},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(is_password_permitted(&*list_, test.password, "alice", test.utf8), test.permitted)
        << ::testing::PrintToString(test.password);
  }
  EXPECT_TRUE(is_password_permitted(nullptr, "Secret1", "alice", true));
}

class ErrorReplies : public testing::OnlineSessions {};

TEST_F(ErrorReplies, HiddenErrorModeDropsThePlainReplyButNotARoutedOne) {
  const auto quiet = online("quiet", 1, {.level = 2, .hidden = notice_category::kError});
  const auto loud = online("loud", 2, {.level = 2});
  const protocol::NoticeTarget route = protocol::ChannelNoticeTarget{"#room"};
  EXPECT_TRUE(error_reply_frames(*registry, &quiet, "no such user", std::nullopt, true, 512).empty());
  EXPECT_EQ(error_reply_frames(*registry, &quiet, "no such user", route, true, 512).size(), 1u);
  const auto plain = error_reply_frames(*registry, &loud, "no such user", std::nullopt, true, 512);
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].view().substr(4), "no such user");
  EXPECT_TRUE(error_reply_frames(*registry, &loud, std::nullopt, std::nullopt, true, 512).empty());
  EXPECT_EQ(error_reply_frames(*registry, nullptr, "x", std::nullopt, true, 512).size(), 1u);
}

TEST(UndecodableArgument, OfflineNoticeCutAtACharacterBoundary) {
  const auto en = protocol_text::ProtocolLocale::En;
  const auto full = undecodable_argument_reply(en, "\x82\xA0\xFF", false, false, 512);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].view().substr(4), "user \x82\xA0\xFF is not online");
  // "user " + " is not online" take 19 bytes; 20 leave room for one byte: the pair is dropped.
  const auto cut = undecodable_argument_reply(en, "\x82\xA0\x82\xA0", false, false, 20);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].view().substr(4), "user  is not online");
  EXPECT_TRUE(undecodable_argument_reply(en, "x", false, true, 512).empty());
  EXPECT_TRUE(undecodable_argument_reply(en, "x", false, false, 10).empty());
}

}  // namespace
}  // namespace korvane::operator_notices
