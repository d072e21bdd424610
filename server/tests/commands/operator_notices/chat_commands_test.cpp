#include <gtest/gtest.h>

#include "commands/operator_notices/chat_commands.hpp"
#include "protocol/text/catalog.hpp"
#include "wire_text.hpp"

namespace korvane::operator_notices {
namespace {

using Parser = std::optional<ChatCommand> (*)(std::string_view);

TEST(ChatCommands, TextsBecomeTheMessageAClientWouldHaveSent) {
  struct Case {
    Parser parser;
    std::string_view text;
    std::optional<ChatCommand> expected;
  };
  const Case cases[] = {
      {parse_ban_chat_command, ">BAN alice", ChatCommand{422, "alice"}},
      {parse_ban_chat_command, ">Ban", ChatCommand{422, ""}},
      {parse_ban_chat_command, ">bans alice", std::nullopt},
      {parse_ban_chat_command, "ban alice", std::nullopt},
      {parse_ban_chat_command, ">", std::nullopt},
      {parse_ban_chat_command, ">banclear", ChatCommand{424, ""}},
      {parse_channel_chat_command, ">topic \"a b\" c", ChatCommand{410, "\"a b\" c"}},
      {parse_user_chat_command, ">unvoice x y", ChatCommand{10212, "x y"}},
      {parse_admin_chat_command, ">admin", std::nullopt},
      {parse_admin_chat_command, ">a", std::nullopt},
      {parse_admin_chat_command, ">a kill bob flooding", ChatCommand{610, "bob flooding"}},
      {parse_admin_chat_command, ">ADMIN Unreg bob", ChatCommand{8124, "bob"}},
      {parse_admin_chat_command, ">admin unregister bob", ChatCommand{8124, "bob"}},
      {parse_admin_chat_command, ">admin level bob", ChatCommand{606, "bob"}},
      {parse_admin_chat_command, ">admin bogus bob", std::nullopt},
      {parse_admin_chat_command, ">s kill hub", std::nullopt},
      {parse_server_chat_command, ">server connect hub 8888", ChatCommand{10100, "hub 8888"}},
      {parse_server_chat_command, ">s kill hub", ChatCommand{10111, "hub"}},
      {parse_server_chat_command, ">s remove hub", ChatCommand{10111, "hub"}},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(test.parser(test.text), test.expected) << test.text;
  }
}

TEST(ChatCommands, LevelWords) {
  struct Case {
    std::string_view word;
    int level;
  };
  for (const Case& test : {Case{"Moderator", 2}, Case{"6", -1}, Case{"console", 5}, Case{"", -1}, Case{"0", 0},
                           Case{"ADMINISTRATOR", 3}, Case{"elite", 4}, Case{"leech", 0}, Case{"users", -1}}) {
    EXPECT_EQ(parse_level_word(test.word), test.level) << test.word;
  }
}

std::string payload_of(const std::optional<protocol::Bytes>& frame) {
  return frame ? std::string(frame->view().substr(4)) : std::string("<none>");
}

TEST(ChatCommands, UsageLineOnlyWhenTheArgumentsAreShort) {
  const ChannelReplyContext english{protocol_text::ProtocolLocale::En, 2048};
  struct Case {
    std::uint16_t type;
    std::string_view arguments;
    std::string expected;
  };
  const Case cases[] = {
      {422, "", "#room Server Proper syntax: >ban <user> [reason]"},
      {422, "alice", "<none>"},
      {606, "bob", "#room Server Proper syntax: >admin level <user> <level>"},
      {606, "bob  ", "#room Server Proper syntax: >admin level <user> <level>"},
      {606, "bob 2", "<none>"},
      {10100, "", "<none>"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(payload_of(usage_notice_for_short_command(english, test.type, test.arguments, "#room", true)),
              test.expected)
        << test.type << " " << test.arguments;
  }
}

TEST(ChatCommands, RepliesAreEncodedForTheRequester) {
  const ChannelReplyContext japanese{protocol_text::ProtocolLocale::JaJp, 2048};
  const auto frame = usage_notice_for_short_command(japanese, 422, "", "#room", false);
  ASSERT_TRUE(frame);
  const auto expected = protocol::encode_wire_text(
      "#room Server " + std::string(protocol_text::lookup_protocol_text(protocol_text::Key::SYNTAX_BAN,
                                                                        protocol_text::ProtocolLocale::JaJp)),
      false);
  ASSERT_TRUE(expected);
  EXPECT_EQ(frame->view().substr(4), expected->view());

  const ChannelReplyContext english{protocol_text::ProtocolLocale::En, 2048};
  EXPECT_EQ(payload_of(permission_denied_reply(english, "#room", true)), "#room Server permission denied");
  const std::string unknown = payload_of(unknown_command_reply(english, "#room", CommandFamily::Admin, "zap", true));
  EXPECT_TRUE(unknown.starts_with("#room Server Unknown command \"zap\"")) << unknown;
  EXPECT_NE(unknown.find(">admin"), std::string::npos) << unknown;
  // A channel name CP932 cannot hold gives no frame.
  EXPECT_FALSE(permission_denied_reply(english, "#\xF0\x9F\x98\x80", false));
}

}  // namespace
}  // namespace korvane::operator_notices
