#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/operator_notices/reply_helpers.hpp"
#include "operator_notices_test_support.hpp"

namespace korvane::operator_notices {
namespace {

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
