#include "state/channels/membership/texts/channel_window_replies.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

namespace korvane::channel_membership {
namespace {

using protocol_text::ProtocolLocale;
using testing::member;

constexpr std::size_t kWindowLimit = 2048;

std::vector<std::string> payloads(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.emplace_back(frame.view().substr(4));
  return out;
}

struct ChannelWindowTest : testing::RegistryFixture, ::testing::Test {};

TEST_F(ChannelWindowTest, SettingQueries) {
  add("#Room", [](ChannelRecord& r) {
    r.min_level = 2;
    r.member_limit = 40;
  });
  const auto level = answer_channel_setting_query(registry, ProtocolLocale::En, 823, "", "#room", false, kWindowLimit);
  ASSERT_TRUE(level);
  EXPECT_EQ(payloads(std::get<std::vector<protocol::Bytes>>(*level)),
            std::vector<std::string>{"#Room Server channel level is Moderator"});
  const auto limit = answer_channel_setting_query(registry, ProtocolLocale::En, 826, "", "#room", false, kWindowLimit);
  EXPECT_EQ(payloads(std::get<std::vector<protocol::Bytes>>(*limit)),
            std::vector<std::string>{"#Room Server channel limit is 40"});
  const auto change = answer_channel_setting_query(registry, ProtocolLocale::En, 826, "50", "#room", false, kWindowLimit);
  EXPECT_TRUE(std::holds_alternative<NotAQuery>(*change));
  const auto unknown = answer_channel_setting_query(registry, ProtocolLocale::En, 823, "", "#none", false, kWindowLimit);
  EXPECT_TRUE(std::get<std::vector<protocol::Bytes>>(*unknown).empty());
}

TEST(ChannelWindowLines, AnUnencodableLineIsSkippedWithOneLine) {
  const std::vector<std::string> lines{"first", "\xf0\x9f\x98\x80", "third"};
  ::testing::internal::CaptureStderr();
  const auto frames = channel_server_line_frames("#room", lines, false, kWindowLimit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "KORVANE_CHANNEL_TEXT_DEGRADED error_id=line-encoding\n");
  EXPECT_EQ(payloads(frames), (std::vector<std::string>{"#room Server first", "#room Server third"}));
  const std::vector<std::string> servers{"hub"};
  EXPECT_EQ(payloads(ping_sent_channel_frames(ProtocolLocale::En, "#room", servers, false, kWindowLimit)),
            std::vector<std::string>{"#room Server Sending ping to hub"});
}

TEST(ChannelWindowLines, NoticeLinesGoToTheirTargetAndUnencodableOnesAreDropped) {
  const std::vector<std::string> lines{"first", "\xf0\x9f\x98\x80", "third"};
  struct Case {
    const char* name;
    std::optional<protocol::NoticeTarget> target;
    std::uint16_t type;
    std::string prefix;
  };
  const std::vector<Case> cases{
      {"no target", std::nullopt, 404, ""},
      {"pseudo-user", protocol::NoticeTarget{protocol::NoticeSender::NickServ}, 205, "NickServ "},
      {"channel", protocol::NoticeTarget{protocol::ChannelNoticeTarget{"#room"}}, 403, "#room Server "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ::testing::internal::CaptureStderr();
    const auto frames = notice_frames_for_lines(lines, protocol::NoticeRecipient{kLimit, false}, test.target);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(payloads(frames), (std::vector<std::string>{test.prefix + "first", test.prefix + "third"}));
    for (const auto& frame : frames) {
      const auto bytes = frame.view();
      EXPECT_EQ(static_cast<std::uint8_t>(bytes[2]) | (static_cast<std::uint8_t>(bytes[3]) << 8), test.type);
    }
  }
  // A UTF-8 session is shown every line.
  EXPECT_EQ(notice_frames_for_lines(lines, protocol::NoticeRecipient{kLimit, true}, std::nullopt).size(), 3u);
}

TEST_F(ChannelWindowTest, SpeakRights) {
  add("#mod", [](ChannelRecord& r) {
    r.mode = kModeModerated;
    r.operators = {"Op"};
    r.voices = {"VOICED"};
  });
  add("#open", [](ChannelRecord& r) {
    r.operators = {"op"};
    r.voices = {"voiced"};
  });
  join("#mod", member("op", 1));
  join("#mod", member("voiced", 2));
  join("#open", member("voiced", 3));
  struct Case {
    std::string_view channel;
    std::string_view user;
    std::uint64_t level;
    SpeakRights expected;
  };
  const Case cases[] = {
      {"#mod", "op", 1, {true, false}},
      {"#mod", "voiced", 1, {false, true}},
      {"#mod", "op", 2, {false, false}},      // not looked up above User
      {"#mod", "voiced", 0, {false, false}},  // nor below
      {"#open", "voiced", 1, {false, false}}, // voices count only where moderated
      {"#open", "op", 1, {false, false}},     // an operator who is not a member
      {"#none", "op", 1, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_speak_rights(registry, c.user, c.level, c.channel), c.expected) << c.channel << " " << c.user;
  }
}

// The status linked servers are given: the operator list and the voices of a moderated channel,
// whether the user is a member or not.
TEST_F(ChannelWindowTest, SpeakStatusOfMembersAndOthers) {
  add("#mod", [](ChannelRecord& r) {
    r.mode = kModeModerated;
    r.operators = {"Op"};
    r.voices = {"VOICED", "both"};
  });
  add("#open", [](ChannelRecord& r) {
    r.operators = {"op", "Both"};
    r.voices = {"voiced"};
  });
  join("#mod", member("voiced", 2));
  struct Case {
    std::string_view channel;
    std::string_view user;
    ChannelSpeakStatus expected;
  };
  const Case cases[] = {
      {"#mod", "OP", {true, false}},       // an operator who is not a member
      {"#mod", "voiced", {false, true}},   // a member among the voices, spelt otherwise
      {"#MOD", "both", {false, true}},
      {"#open", "both", {true, false}},
      {"#open", "voiced", {false, false}}, // voices count only where moderated
      {"#mod", "nobody", {false, false}},
      {"#none", "op", {false, false}},
      {"bad name", "op", {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_speak_status(registry, c.channel, c.user), c.expected) << c.channel << " " << c.user;
  }
}

}  // namespace
}  // namespace korvane::channel_membership
