#include "commands/replies/execution_replies.hpp"

#include <gtest/gtest.h>

#include "frame.hpp"

namespace korvane::command_replies {
namespace execution_replies_test {

using protocol_text::Key;
using protocol_text::ProtocolLocale;

// "<type> <payload>" of a frame, or "<none>".
std::string shown(const std::optional<protocol::Bytes>& frame) {
  if (!frame) return "<none>";
  const auto bytes = frame->view();
  const auto type = static_cast<unsigned>(static_cast<unsigned char>(bytes[2]) |
                                          (static_cast<unsigned char>(bytes[3]) << 8));
  return std::to_string(type) + " " + std::string(bytes.substr(4));
}

TEST(ExecutionReplies, WantedRepliesAreErrorsOrNoticesAlongTheRoute) {
  const protocol::NoticeRecipient requester{512, false};
  const std::optional<protocol::NoticeTarget> no_origin;
  const std::optional<protocol::NoticeTarget> chanserv = protocol::NoticeSender::ChanServ;
  const std::optional<protocol::NoticeTarget> channel = protocol::ChannelNoticeTarget{"#jazz"};
  struct Case {
    std::optional<protocol::Bytes> built;
    std::string expected;
  };
  const Case cases[] = {
      {wanted_error_reply(false, Key::PERMISSION_DENIED_BODY, ProtocolLocale::En, requester), "<none>"},
      {wanted_error_reply(true, Key::PERMISSION_DENIED_BODY, ProtocolLocale::En, requester), "404 permission denied"},
      {wanted_error_reply(true, Key::ADD_CHANNEL_INVALID_ARGUMENTS, ProtocolLocale::En, requester),
       "404 Invalid arguments"},
      {wanted_error_reply(true, Key::TOO_MANY_CHANNELS, ProtocolLocale::En, requester), "404 Too many channels"},
      {wanted_notice_reply(false, Key::WRONG_NUMBER_OF_ARGUMENTS, ProtocolLocale::En, chanserv, requester), "<none>"},
      {wanted_notice_reply(true, Key::WRONG_NUMBER_OF_ARGUMENTS, ProtocolLocale::En, no_origin, requester),
       "404 wrong number of arguments"},
      {wanted_notice_reply(true, Key::PERMISSION_DENIED_BODY, ProtocolLocale::En, chanserv, requester),
       "205 ChanServ permission denied"},
      {wanted_notice_reply(true, Key::PERMISSION_DENIED_BODY, ProtocolLocale::En, channel, requester),
       "403 #jazz Server permission denied"},
      // Japanese text in CP932: "アクセス拒否".
      {wanted_error_reply(true, Key::PERMISSION_DENIED_BODY, ProtocolLocale::JaJp, requester),
       "404 \x83\x41\x83\x4E\x83\x5A\x83\x58\x8B\x91\x94\xDB"},
      // A frame that does not fit gives nothing.
      {wanted_error_reply(true, Key::PERMISSION_DENIED_BODY, ProtocolLocale::En, {4, false}), "<none>"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(shown(cases[i].built), cases[i].expected) << i;
}

TEST(ExecutionReplies, ReplyNoticeHonoursQuietErrorsOnlyWithoutAnOrigin) {
  const protocol::NoticeRecipient cp932{512, false};
  EXPECT_EQ(shown(reply_notice_message("done", false, std::nullopt, cp932)), "404 done");
  EXPECT_EQ(shown(reply_notice_message("done", true, std::nullopt, cp932)), "<none>");
  EXPECT_EQ(shown(reply_notice_message("done", true, protocol::NoticeSender::OperServ, cp932)), "205 OperServ done");
  EXPECT_EQ(shown(reply_notice_message(std::nullopt, false, std::nullopt, cp932)), "<none>");
  // An emoji has no CP932 form; a UTF-8 requester gets it.
  EXPECT_EQ(shown(reply_notice_message("\xF0\x9F\x98\x80", false, std::nullopt, cp932)), "<none>");
  EXPECT_EQ(shown(reply_notice_message("\xF0\x9F\x98\x80", false, std::nullopt, {512, true})),
            "404 \xF0\x9F\x98\x80");
}

TEST(ExecutionReplies, FriendLoginNoticeNamesTheServerAndTheUser) {
  EXPECT_FALSE(friend_login_notice(false, {"bob", "WinMX 3.54", "192.0.2.7"}, "hub", ProtocolLocale::En));
  const auto built = friend_login_notice(true, {"bob", "WinMX 3.54", "192.0.2.7"}, "hub", ProtocolLocale::En);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->text, "Friend bob (WinMX 3.54, 192.0.2.7) has logged in.");
  EXPECT_EQ(built->notice.kind, operator_notices::NoticeKind::friendLogin);
  EXPECT_EQ(built->notice.actor, "hub");
  EXPECT_FALSE(built->notice.actor_is_user);
  EXPECT_EQ(built->notice.target, "bob");
  const std::vector<std::pair<operator_notices::NoticeField, std::string>> fields{
      {operator_notices::NoticeField::client, "WinMX 3.54"}, {operator_notices::NoticeField::ip, "192.0.2.7"}};
  EXPECT_EQ(built->notice.fields, fields);
  // No software: the text keeps its empty place, the notice leaves the field out.
  const auto bare = friend_login_notice(true, {"bob", "", "192.0.2.7"}, "hub", ProtocolLocale::En);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->text, "Friend bob (, 192.0.2.7) has logged in.");
  const std::vector<std::pair<operator_notices::NoticeField, std::string>> ip_only{
      {operator_notices::NoticeField::ip, "192.0.2.7"}};
  EXPECT_EQ(bare->notice.fields, ip_only);
}

TEST(ExecutionReplies, ChannelCommandPrefixIsOneLeadingByte) {
  EXPECT_EQ(strip_channel_command_prefix(">kick bob"), "kick bob");
  EXPECT_EQ(strip_channel_command_prefix(">>x"), ">x");
  EXPECT_EQ(strip_channel_command_prefix("kick>"), "kick>");
  EXPECT_EQ(strip_channel_command_prefix(""), "");
}

TEST(ExecutionReplies, WordTestsAreExactAndCaseSensitive) {
  using Test = OptionalWord (*)(OptionalWord);
  struct Case {
    Test test;
    std::string word;
    bool kept;
  };
  const Case cases[] = {
      {keep_redirect_verb, "cycle", true},
      {keep_redirect_verb, "redirect", true},
      {keep_redirect_verb, "Cycle", false},
      {keep_unless_link_subcommand, "setpasswords", false},
      {keep_unless_link_subcommand, "reconnectors", false},
      {keep_unless_link_subcommand, "bob", true},
      {keep_unless_link_subcommand, "LIST", true},
      {keep_unless_operator_verb, "clientblocks", false},
      {keep_unless_operator_verb, "help", false},
      {keep_unless_operator_verb, "Help", true},
      {keep_link_status_word, "pingall", true},
      {keep_link_status_word, "kill", false},
      {keep_name_argument, "123", false},
      {keep_name_argument, "", false},
      {keep_name_argument, "a1", true},
      {keep_name_argument, "kick", false},
      {keep_name_argument, "help", false},
      // "point" is a reserved command word but not a channel command verb.
      {keep_name_argument, "point", true},
      {keep_name_argument, "Kick", true},
      {keep_reglist_word, "rl", true},
      {keep_reglist_word, "reglist", true},
      {keep_reglist_word, "RL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.word).has_value(), c.kept) << c.word;
  EXPECT_FALSE(keep_name_argument(std::nullopt));
  EXPECT_EQ(keep_exact_word("passmail", "passmail"), "passmail");
  EXPECT_FALSE(keep_exact_word("Help", "help"));
  EXPECT_FALSE(keep_exact_word(std::nullopt, "debug"));
}

TEST(ExecutionReplies, SuccessOutcomeNeedsAValue) {
  using Outcome = std::optional<std::expected<int, char>>;
  EXPECT_TRUE(is_success_outcome(Outcome{1}));
  EXPECT_FALSE(is_success_outcome(Outcome{std::unexpected('e')}));
  EXPECT_FALSE(is_success_outcome(Outcome{}));
}

}  // namespace execution_replies_test
}  // namespace korvane::command_replies
