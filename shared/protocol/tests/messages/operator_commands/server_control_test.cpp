#include "messages/operator_commands/server_control.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "messages/message_test_support.hpp"

namespace korvane::protocol {
namespace {

using testing::msg;

TEST(ServerControl, AccountCommandsTakeTheirArguments) {
  const auto unregister = decode_unregister_user(msg(8124, "bob spamming the channel"));
  ASSERT_TRUE(unregister.ok());
  EXPECT_EQ(unregister->user, "bob");
  EXPECT_EQ(unregister->payload, "bob spamming the channel");
  EXPECT_EQ(decode_unregister_user(msg(8124, "Qbob smithQ reason"))->user, "bob smith");

  const auto password = decode_set_user_password(msg(753, "bob secret third"));
  ASSERT_TRUE(password.ok());
  EXPECT_EQ(password->user, "bob");
  EXPECT_EQ(password->password.expose(), "secret");
  EXPECT_EQ(password->payload.expose(), "bob secret third");

  const auto level = decode_change_user_level(msg(606, "bob 3"));
  EXPECT_EQ(level->user, "bob");
  EXPECT_EQ(level->level, "3");

  EXPECT_EQ(decode_change_password(msg(701, "newpass"))->password.expose(), "newpass");
  EXPECT_EQ(decode_change_password(msg(701, "Qtwo wordsQ"))->password.expose(), "two words");
}

TEST(ServerControl, RefusesTooFewArguments) {
  EXPECT_TRUE(decode_unregister_user(msg(8124, "")).refused());
  EXPECT_TRUE(decode_set_user_password(msg(753, "bob")).refused());
  EXPECT_TRUE(decode_change_user_level(msg(606, "bob")).refused());
  EXPECT_TRUE(decode_change_password(msg(701, "")).refused());
  EXPECT_TRUE(decode_change_password(msg(753, "x")).not_this_message());
}

TEST(ServerControl, PasswordsNeverPrint) {
  const auto password = decode_set_user_password(msg(753, "bob secret"));
  std::ostringstream out;
  out << password->password << password->payload;
  EXPECT_EQ(out.str(), "[REDACTED][REDACTED]");
}

struct LinkCommandCase {
  std::uint16_t type;
  std::string payload;
  std::optional<std::pair<ServerLinkCommandKind, std::string>> record;  // none: refused
};

TEST(ServerLinkCommand, ConnectTakesAnArgumentOthersTheTrimmedPayload) {
  const std::vector<LinkCommandCase> cases = {
      {10100, "hub1:8888 extra", {{ServerLinkCommandKind::Connect, "hub1:8888"}}},
      {10100, "", std::nullopt},
      {10101, "  hub1  ", {{ServerLinkCommandKind::Disconnect, "hub1"}}},
      {10111, "hub1 old link", {{ServerLinkCommandKind::Remove, "hub1 old link"}}},
      {10110, "QhubQ", {{ServerLinkCommandKind::Kill, "QhubQ"}}},
      {10110, "\t\r\n ", std::nullopt},
      {10101, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_server_link_command(msg(c.type, c.payload));
    ASSERT_EQ(decoded.ok(), c.record.has_value()) << c.type << " '" << c.payload << "'";
    if (!c.record) {
      EXPECT_TRUE(decoded.refused());
      continue;
    }
    EXPECT_EQ(decoded->kind, c.record->first);
    EXPECT_EQ(decoded->server, testing::q(c.record->second));
  }
  EXPECT_TRUE(decode_server_link_command(msg(10102, "x")).not_this_message());
}

TEST(ServerControlLinked, CutsTheOriginAtTheFirstSpace) {
  const auto level = decode_linked_change_user_level(msg(606, "alice bob 3"));
  ASSERT_TRUE(level.ok());
  EXPECT_EQ(level->origin, "alice");
  EXPECT_EQ(level->record.user, "bob");
  EXPECT_EQ(level->record.level, "3");
  for (const std::string payload : {" bob 3", "alice", "alice bob"}) {
    EXPECT_TRUE(decode_linked_change_user_level(msg(606, payload)).not_this_message()) << payload;
  }
  EXPECT_TRUE(decode_linked_change_password(msg(701, "alice ")).not_this_message());
  EXPECT_EQ(decode_linked_change_password(msg(701, "alice pw"))->record.password.expose(), "pw");
  EXPECT_EQ(decode_linked_unregister_user(msg(8124, "srv bob why"))->record.payload, "bob why");
  EXPECT_EQ(decode_linked_set_user_password(msg(753, "srv bob pw"))->record.user, "bob");
  EXPECT_TRUE(decode_linked_set_user_password(msg(606, "srv bob pw")).not_this_message());
}

}  // namespace
}  // namespace korvane::protocol
