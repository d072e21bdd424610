#include "commands/operator_notices/service_frames.hpp"

#include <gtest/gtest.h>

#include "frame.hpp"

namespace korvane::operator_notices {
namespace service_frames_test {

TEST(ServiceFrames, OnlyTheFourNamesInAsciiLetterCaseAreServices) {
  struct Case {
    std::string_view name;
    std::optional<ServicePseudoUser> expected;
  };
  const Case cases[] = {
      {"OperServ", ServicePseudoUser::OperServ},
      {"OPERSERV", ServicePseudoUser::OperServ},
      {"nickserv", ServicePseudoUser::NickServ},
      {"ChanServ", ServicePseudoUser::ChanServ},
      {"MSGSERV", ServicePseudoUser::MsgServ},
      {"operserv ", std::nullopt},
      {"operser", std::nullopt},
      {"", std::nullopt},
      // Full-width "OperServ": only ASCII capitals fold.
      {"\xEF\xBC\xAF\xEF\xBD\x90\xEF\xBD\x85\xEF\xBD\x92\xEF\xBC\xB3\xEF\xBD\x85\xEF\xBD\x92\xEF\xBD\x96",
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(service_of_name(c.name), c.expected) << c.name;
}

TEST(ServiceFrames, PreparedFramesByCodeAndTheStandingNoticePerEncoding) {
  ServiceNoticeFrames frames;
  frames.notices[4] = protocol::Bytes::copy_of("four");
  // "お知らせ" in UTF-8; the prepared CP932 frame stands as it is, whatever the payload limit.
  frames.standing_text = "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B";
  frames.standing_cp932_frame = protocol::Bytes::copy_of("prepared");
  frames.max_payload = 64;
  EXPECT_EQ(prepared_notice_frame(frames, 4)->view(), "four");
  EXPECT_FALSE(prepared_notice_frame(frames, 0).has_value());
  EXPECT_FALSE(prepared_notice_frame(frames, 5).has_value());
  EXPECT_FALSE(prepared_notice_frame(frames, 255).has_value());
  EXPECT_EQ(standing_notice_frame(frames, false)->view(), "prepared");
  EXPECT_EQ(standing_notice_frame(frames, true)->view().substr(4), frames.standing_text);
  frames.max_payload = 4;
  EXPECT_EQ(standing_notice_frame(frames, false)->view(), "prepared");
  EXPECT_FALSE(standing_notice_frame(frames, true).has_value());
}

TEST(ServiceFrames, ATruncatedTextMessageCutsOnlyTheBody) {
  const TextMessageHeader header{.type = 205, .first = "bob", .second = "OperServ"};
  auto whole = build_truncated_text_message(header, "hello there", true, 100);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->type, 205);
  EXPECT_EQ(whole->payload.view(), "bob OperServ hello there");
  // "あい" cut to fit: never half a character.
  auto cut = build_truncated_text_message(header, "\xE3\x81\x82\xE3\x81\x84", true, 16);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->payload.view(), "bob OperServ \xE3\x81\x82");
  // A character CP932 has no form for: nothing for a CP932 session, the message for UTF-8.
  EXPECT_FALSE(build_truncated_text_message(header, "\xF0\x9F\x98\x80", false, 100).has_value());
  EXPECT_TRUE(build_truncated_text_message(header, "\xF0\x9F\x98\x80", true, 100).has_value());
  EXPECT_FALSE(build_truncated_text_message(header, "x", true, 5).has_value());
}

}  // namespace service_frames_test
}  // namespace korvane::operator_notices
