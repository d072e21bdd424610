#include "settings/legacy_config_vars/server_variables/server_variable_requests.hpp"

#include <gtest/gtest.h>

#include "cp932.hpp"
#include "server_variables_fixture.hpp"

namespace korvane::legacy_config_vars {
namespace {

using Kind = ServerVariableCommand::Kind;
using protocol_text::ProtocolLocale;
using testing::ServerVariablesTest;

struct Recorded final : ServerVariableReplies {
  void send(std::vector<std::string> encoded) override { batches.push_back(std::move(encoded)); }
  void announce_change(ConfigVariableChange change) override { changes.push_back(std::move(change)); }

  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    return all;
  }

  std::vector<std::vector<std::string>> batches;
  std::vector<ConfigVariableChange> changes;
};

constexpr std::uint8_t kModerator = 2;
constexpr std::uint8_t kAdmin = 3;
constexpr std::uint8_t kElite = 4;

TEST(ParseServerVariableRequest, WordsDecideTheCommand) {
  const struct {
    std::string_view text;
    std::optional<ServerVariableCommand> command;
  } cases[] = {
      {"", ServerVariableCommand{Kind::List, "", ""}},
      {" \t ", ServerVariableCommand{Kind::List, "", ""}},
      {"MAX_Clones", ServerVariableCommand{Kind::Get, "max_clones", ""}},
      {"max_clones=+5", ServerVariableCommand{Kind::Set, "max_clones", "+5"}},
      {"max_clones +5 extra", ServerVariableCommand{Kind::Set, "max_clones", "+5"}},
      {"a=b=c", ServerVariableCommand{Kind::Set, "a", "b=c"}},
      {"\xe3\x80\x80" "Stats_Delay\xe3\x80\x80" "ON", ServerVariableCommand{Kind::Set, "stats_delay", "ON"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_server_variable_request(c.text), c.command) << c.text;

  std::string server;
  EXPECT_EQ(parse_server_variable_request("", true, &server), std::nullopt);
  EXPECT_EQ(parse_server_variable_request("hub.example", true, &server),
            (ServerVariableCommand{Kind::List, "", ""}));
  EXPECT_EQ(server, "hub.example");
  EXPECT_EQ(parse_server_variable_request("hub max_clones=3", true, &server),
            (ServerVariableCommand{Kind::Set, "max_clones", "3"}));
}

class ConfigVariableRequestTest : public ServerVariablesTest {
 protected:
  Recorded ask(std::uint8_t level, std::string_view payload, bool with_context = true) {
    Recorded replies;
    const ConfigVariableRequester requester{level, "alice", true, ProtocolLocale::En};
    handle_set_config_variable(with_context ? context_ : std::nullopt, requester, payload, replies);
    return replies;
  }
};

TEST_F(ConfigVariableRequestTest, LevelsNeededToListReadAndSet) {
  EXPECT_EQ(ask(kModerator, "").lines(), std::vector<std::string>{"permission denied"});
  EXPECT_EQ(ask(kModerator, "max_clones").lines(), std::vector<std::string>{"permission denied"});
  EXPECT_EQ(ask(kAdmin, "MAX_CLONES").lines(), std::vector<std::string>{"max_clones = 3"});
  EXPECT_EQ(ask(kAdmin, "max_clones 5").lines(), std::vector<std::string>{"permission denied"});
  EXPECT_EQ(stored_settings().max_connections_per_ip, 3u);

  const Recorded listed = ask(kAdmin, "");
  ASSERT_EQ(listed.batches.size(), 1u);
  EXPECT_EQ(listed.batches[0].size(), 18u);
  EXPECT_EQ(listed.batches[0][0], "max_clones = 3");
  EXPECT_EQ(listed.batches[0][17], "allow_create_channels = no");
}

TEST_F(ConfigVariableRequestTest, ASuccessfulSetAnswersOnlyTheOperators) {
  const Recorded set = ask(kElite, "Max_Clones=+5 ignored");
  EXPECT_TRUE(set.batches.empty());
  ASSERT_EQ(set.changes.size(), 1u);
  EXPECT_EQ(set.changes[0].wallop_text, "alice changed max_clones to +5");
  EXPECT_EQ(set.changes[0].actor, "alice");
  EXPECT_EQ(set.changes[0].variable, "max_clones");
  EXPECT_EQ(set.changes[0].value, "+5");
  EXPECT_EQ(stored_settings().max_connections_per_ip, 5u);
  EXPECT_EQ(text("SELECT updated_by FROM app_settings WHERE section = 'open_nap_runtime'"), "alice");
}

TEST_F(ConfigVariableRequestTest, UnreadableAndUnknownVariables) {
  EXPECT_EQ(ask(kAdmin, "hub_syncban").lines(), std::vector<std::string>{"No such variable."});
  EXPECT_EQ(ask(kAdmin, "auto_startup").lines(), std::vector<std::string>{"No such variable."});
  EXPECT_EQ(ask(kAdmin, "nothing").lines(), std::vector<std::string>{"No such variable."});
  EXPECT_EQ(ask(kElite, "nothing on").lines(), std::vector<std::string>{"Invalid value."});
  EXPECT_EQ(ask(kElite, "hub_syncban on").lines(), std::vector<std::string>{"Invalid value."});
  EXPECT_TRUE(ask(kElite, "max_clones", false).batches.empty());
}

TEST_F(ConfigVariableRequestTest, TheSessionEncodingDecodesAndEncodes) {
  Recorded replies;
  const ConfigVariableRequester cp932{kAdmin, "alice", false, ProtocolLocale::JaJp};
  handle_set_config_variable(context_, cp932, "\x82", replies);  // a cut-off CP932 character
  EXPECT_TRUE(replies.batches.empty());
  handle_set_config_variable(context_, cp932, "nothing", replies);
  const std::string expected = encoding::encode_cp932_text("そのような変数はありません。").value();
  EXPECT_EQ(replies.lines(), std::vector<std::string>{expected});
}

class RemoteRequestTest : public ServerVariablesTest {
 protected:
  Recorded ask(std::string_view payload, std::uint8_t level = kElite,
               LinkIdentity known_through = {"hub.example:8888", 3}, std::string known_as = "bob") {
    Recorded replies;
    const RemoteUserLookup lookup = [&](std::string_view nickname) -> std::optional<RemoteUserEntry> {
      if (nickname != "bob" && nickname != "BOB") return std::nullopt;
      return RemoteUserEntry{known_as, level, known_through};
    };
    const RemoteVariableOrigin origin{{"hub.example:8888", 3}, true, "nap.example", ProtocolLocale::En};
    handle_remote_config_variable(context_, origin, payload, lookup, replies);
    return replies;
  }
};

TEST_F(RemoteRequestTest, RepliesCarryTheNicknameServerWordAndServerName) {
  const Recorded listed = ask("bob nap");
  ASSERT_EQ(listed.batches.size(), 1u);
  EXPECT_EQ(listed.batches[0].front(), "bob nap nap.example max_clones = 3");
  EXPECT_EQ(ask("bob nap max_clones", kModerator).lines(),
            std::vector<std::string>{"bob nap nap.example max_clones = 3"});
  EXPECT_EQ(ask("bob nap nothing").lines(),
            std::vector<std::string>{"bob nap nap.example No such variable."});
  EXPECT_EQ(ask("bob nap max_clones 5", kAdmin).lines(),
            std::vector<std::string>{"bob nap nap.example Access denied."});
  EXPECT_TRUE(ask("bob").batches.empty());

  const Recorded set = ask("bob nap max_clones=7");
  EXPECT_EQ(set.lines(), std::vector<std::string>{"bob nap nap.example nap.example changed max_clones to 7"});
  ASSERT_EQ(set.changes.size(), 1u);
  EXPECT_EQ(set.changes[0].wallop_text, "bob changed max_clones to 7");
  EXPECT_EQ(text("SELECT updated_by FROM app_settings WHERE section = 'open_nap_runtime'"),
            "remote-config");
}

TEST_F(RemoteRequestTest, UnknownSendersAndOtherLinksGetNoReply) {
  EXPECT_TRUE(ask("carol nap").batches.empty());
  EXPECT_TRUE(ask("bob nap", kElite, {"other.example:8888", 3}).batches.empty());
  EXPECT_TRUE(ask("bob nap", kElite, {"hub.example:8888", 2}).batches.empty());
  EXPECT_TRUE(ask("BOB nap").batches.empty());  // known as "bob", not byte for byte
  EXPECT_TRUE(ask(" nap").batches.empty());
  EXPECT_TRUE(ask("bob").batches.empty());
  EXPECT_TRUE(ask("bob \xff").batches.empty());
}

}  // namespace
}  // namespace korvane::legacy_config_vars
