#include "messages/notice.hpp"

#include <gtest/gtest.h>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::frame_of;
using testing::parts;

constexpr NoticeRecipient kCp932{1024, false};
constexpr NoticeRecipient kUtf8{1024, true};

TEST(NoticeFrame, PseudoSenderSendsAPrivateMessage) {
  EXPECT_EQ(parts(*build_notice_frame(kCp932, NoticeSender::MsgServ, "hello")),
            frame_of(205, "MsgServ hello"));
  EXPECT_EQ(parts(*build_notice_frame(kCp932, NoticeSender::OperServ, "x")),
            frame_of(205, "OperServ x"));
}

TEST(NoticeFrame, ChannelTargetIsEncodedForTheRecipient) {
  EXPECT_EQ(parts(*build_notice_frame(kCp932, ChannelNoticeTarget{"lobby"}, "hi")),
            frame_of(403, "lobby Server hi"));
  // あ is 0x82 0xA0 in CP932 and stays UTF-8 for a UTF-8 session.
  EXPECT_EQ(parts(*build_notice_frame(kCp932, ChannelNoticeTarget{"\u3042"}, "hi")).payload,
            "\x82\xa0 Server hi");
  EXPECT_EQ(parts(*build_notice_frame(kUtf8, ChannelNoticeTarget{"\u3042"}, "hi")).payload,
            "\u3042 Server hi");
  // An emoji has no CP932 code: nothing is sent.
  EXPECT_FALSE(build_notice_frame(kCp932, ChannelNoticeTarget{"\U0001F600"}, "hi"));
}

TEST(NoticeFrame, DropsWhatDoesNotFit) {
  EXPECT_FALSE(build_notice_frame({8, false}, NoticeSender::MsgServ, "hello"));
  EXPECT_FALSE(build_notice_frame({65536, false}, NoticeSender::MsgServ, "hello"));
}

TEST(NoticeMessage, WithoutTargetFallsBackToA404UnlessOneIsRequired) {
  EXPECT_FALSE(build_notice_message(kCp932, true, std::nullopt, "text"));
  EXPECT_EQ(parts(*build_notice_message(kCp932, false, std::nullopt, "text")),
            frame_of(404, "text"));
  EXPECT_EQ(parts(*build_notice_message(kCp932, true, NoticeTarget{NoticeSender::ChanServ}, "t")),
            frame_of(205, "ChanServ t"));
}

}  // namespace
}  // namespace korvane::protocol
