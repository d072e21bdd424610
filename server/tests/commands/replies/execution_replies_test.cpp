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

TEST(ExecutionReplies, WordExtractorsFoldAsciiCaseOnly) {
  struct Case {
    const char* line;
    OptionalWord command;
    OptionalWord admin;
    OptionalWord server;
    bool raw_blank;
  };
  const Case cases[] = {
      {"", std::nullopt, std::nullopt, std::nullopt, true},
      {"hello >admin", std::nullopt, std::nullopt, std::nullopt, false},
      {">", "", std::nullopt, std::nullopt, true},
      {"> motd", "", std::nullopt, std::nullopt, false},
      {">HeLp me", "help", std::nullopt, std::nullopt, false},
      {">\xc3\x84RGER", "\xc3\x84rger", std::nullopt, std::nullopt, true},  // only A to Z fold
      {">admin", "admin", "help", std::nullopt, true},
      {">A   ", "a", "help", std::nullopt, true},
      {">admin DEBUGx 1", "admin", "debugx", std::nullopt, false},
      {">a Kill bob", "a", "kill", std::nullopt, false},
      {">server", "server", std::nullopt, "help", true},
      {">S LINKS", "s", std::nullopt, "links", false},
      {">servers ts", "servers", std::nullopt, std::nullopt, false},
      {">raw 5", "raw", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(chat_command_word(c.line), c.command);
    EXPECT_EQ(admin_subcommand_word(c.line), c.admin);
    EXPECT_EQ(server_subcommand_word(c.line), c.server);
    EXPECT_EQ(raw_argument_is_blank(c.line), c.raw_blank);
  }
}

TEST(ExecutionReplies, WordPredicatesAndFiltersCompareTheFoldedWordExactly) {
  using Predicate = bool (*)(const OptionalWord&);
  using Filter = OptionalWord (*)(OptionalWord);
  struct PredicateCase {
    Predicate test;
    const char* line;
    bool admin;  // the admin sub-command word, else the command word
    bool expected;
  };
  const PredicateCase predicates[] = {
      {is_help_word, ">admin", true, true},
      {is_help_word, ">a HELP", true, true},
      {is_help_word, ">admin helpme", true, false},
      {is_debug_word, ">admin debug", true, true},
      {is_debug_word, ">admin debugs", true, false},
      {is_reglist_word, ">admin RL", true, true},
      {is_reglist_word, ">admin reglist", true, true},
      {is_reglist_word, ">admin reg", true, false},
      {is_ip_word, ">a ip bob", true, true},
      {is_passmail_word, ">admin PassMail bob", true, true},
      {is_passmail_word, ">server passmail", true, false},  // not an admin line: no word
      {is_point_word, ">POINT", false, true},
      {is_point_word, ">points", false, false},
      {is_point_word, "point", false, false},
  };
  for (const auto& c : predicates) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.test(c.admin ? admin_subcommand_word(c.line) : chat_command_word(c.line)), c.expected);
  }
  for (const Predicate test : {is_help_word, is_debug_word, is_reglist_word, is_ip_word, is_passmail_word,
                               is_point_word}) {
    EXPECT_FALSE(test(std::nullopt));
  }

  const struct {
    const char* line;
    bool expected;
  } help_cases[] = {
      {">", true},       {">help", true},      {">HELP", true},  {">raw", true},   {">raw   ", true},
      {">raw 5", false}, {">helpme", false},   {"> motd", true}, {">motd", false}, {"help", false},
  };
  for (const auto& c : help_cases) EXPECT_EQ(asks_for_general_help(chat_command_word(c.line), c.line), c.expected) << c.line;

  struct FilterCase {
    Filter filter;
    const char* line;
    char family;  // 'a' admin, 's' server, 'c' command word
    bool kept;
  };
  const FilterCase filters[] = {
      {keep_redirect_or_cycle_word, ">admin CYCLE hub", 'a', true},
      {keep_redirect_or_cycle_word, ">admin redirect", 'a', true},
      {keep_redirect_or_cycle_word, ">admin kill", 'a', false},
      {keep_unknown_admin_subcommand, ">admin", 'a', false},  // "help" is an admin word
      {keep_unknown_admin_subcommand, ">admin blocked", 'a', false},
      {keep_unknown_admin_subcommand, ">admin passmail", 'a', true},
      {keep_unknown_admin_subcommand, ">admin frobnicate", 'a', true},
      {keep_selected_server_subcommand, ">server ts", 's', true},
      {keep_selected_server_subcommand, ">server RECONNECTORS", 's', true},
      {keep_selected_server_subcommand, ">server links", 's', false},
      {keep_selected_server_subcommand, ">server st", 's', false},
      {keep_unknown_server_subcommand, ">server links", 's', false},
      {keep_unknown_server_subcommand, ">server console", 's', false},
      {keep_unknown_server_subcommand, ">server ts", 's', true},
      {keep_unknown_server_subcommand, ">server st", 's', true},
      {keep_unknown_command_word, ">", 'c', false},
      {keep_unknown_command_word, ">5", 'c', false},
      {keep_unknown_command_word, ">0123456789 x", 'c', false},
      {keep_unknown_command_word, ">ban", 'c', false},
      {keep_unknown_command_word, ">Version", 'c', false},
      {keep_unknown_command_word, ">ban1", 'c', true},
      {keep_unknown_command_word, ">5a", 'c', true},
      {keep_unknown_command_word, ">point", 'c', true},  // recognised before the table is asked
  };
  for (const auto& c : filters) {
    SCOPED_TRACE(c.line);
    const OptionalWord word = c.family == 'a'   ? admin_subcommand_word(c.line)
                              : c.family == 's' ? server_subcommand_word(c.line)
                                                : chat_command_word(c.line);
    const OptionalWord kept = c.filter(word);
    EXPECT_EQ(kept.has_value(), c.kept);
    if (kept) {
      EXPECT_EQ(kept, word);
    }
  }
  for (const Filter filter : {keep_redirect_or_cycle_word, keep_unknown_admin_subcommand,
                              keep_selected_server_subcommand, keep_unknown_server_subcommand,
                              keep_unknown_command_word}) {
    EXPECT_FALSE(filter(std::nullopt));
  }
}

TEST(ExecutionReplies, SuccessOutcomeNeedsAValue) {
  using Outcome = std::optional<std::expected<int, char>>;
  EXPECT_TRUE(is_success_outcome(Outcome{1}));
  EXPECT_FALSE(is_success_outcome(Outcome{std::unexpected('e')}));
  EXPECT_FALSE(is_success_outcome(Outcome{}));
}

}  // namespace execution_replies_test
}  // namespace korvane::command_replies
