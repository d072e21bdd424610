#include "commands/replies/service_replies.hpp"

#include <gtest/gtest.h>

namespace korvane::command_replies {
namespace {

const ReplyContext kContext{2048, protocol_text::ProtocolLocale::En};

// "<type> <payload>" of a frame; "-" for none.
std::string shown(const OptionalFrame& frame) {
  if (!frame) return "-";
  const auto view = frame->view();
  const unsigned type = static_cast<unsigned char>(view[2]) | (static_cast<unsigned char>(view[3]) << 8);
  return std::to_string(type) + " " + std::string(view.substr(4));
}

TEST(ServiceReplies, NickServAnswersHelpOrInvalidCommand) {
  struct Case {
    std::string_view payload;
    std::size_t frames;
    std::string first;
  };
  const Case cases[] = {
      {"NickServ HELP", 8, ""},
      {"NickServ", 8, ""},
      {"", 8, ""},
      {"NickServ help me", 1, "205 NickServ Invalid command [help me]"},
      {"NickServ \x81", 8, ""},  // not CP932: read as help
  };
  for (const auto& c : cases) {
    const auto frames = reply_nickserv_help_or_invalid(kContext, c.payload, false);
    EXPECT_EQ(frames.size(), c.frames) << c.payload;
    if (!c.first.empty() && !frames.empty()) {
      EXPECT_EQ(shown(frames[0]), c.first);
    }
  }
}

TEST(ServiceReplies, NoticesToTargetsThatHideErrors) {
  session_registry::CommittedIdentity hides;
  hides.set_hidden_categories(0x2);
  session_registry::CommittedIdentity shows;
  const std::optional<NoticeTarget> chanserv = NoticeTarget(protocol::NoticeSender::ChanServ);
  struct Case {
    const session_registry::CommittedIdentity* target;
    std::optional<NoticeTarget> sender;
    std::string plain;
    std::string live;
  };
  const Case cases[] = {
      {&hides, std::nullopt, "-", "-"},
      {&hides, chanserv, "205 ChanServ no", "-"},
      {&shows, std::nullopt, "404 no", "404 no"},
      {nullptr, std::nullopt, "404 no", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(target_notice(kContext, c.target, "no", c.sender, true)), c.plain);
    EXPECT_EQ(shown(live_target_notice(kContext, c.target, "no", c.sender, true)), c.live);
  }
  EXPECT_EQ(shown(target_notice(kContext, &shows, std::nullopt, std::nullopt, true)), "-");
}

TEST(ServiceReplies, SmallBuilders) {
  EXPECT_EQ(shown(server_channel_line_or_error(kContext, "#a", "hi there", true, true)), "403 #a Server hi there");
  EXPECT_EQ(shown(server_channel_line_or_error(kContext, "#a", "hi there", false, true)), "404 hi there");
  EXPECT_EQ(shown(ghost_list_row(kContext, "bob", "hub", std::nullopt, true)), "404 bob hub");
  EXPECT_EQ(shown(ghost_list_row(kContext, "bob", "hub", NoticeTarget(protocol::NoticeSender::OperServ), true)),
            "205 OperServ Username: bob  Server: hub");
  EXPECT_EQ(shown(wrong_arguments_reply(kContext, true, std::nullopt, true)), "-");
  EXPECT_EQ(shown(wrong_arguments_reply(kContext, false, std::nullopt, true)), "404 wrong number of arguments");
  EXPECT_EQ(shown(error_text_if(kContext, "x", false)), "-");
  EXPECT_EQ(shown(error_text_if(kContext, "x", true)), "404 x");
  EXPECT_EQ(shown(encoded_error_if(kContext, "\xE2\x98\x83", false, true)), "-");  // no CP932 form
  EXPECT_EQ(shown(encoded_error_if(kContext, "\xE2\x98\x83", true, true)), "404 \xE2\x98\x83");
}

}  // namespace
}  // namespace korvane::command_replies
