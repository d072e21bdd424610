#include "commands/text_arguments/text_commands.hpp"

#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"

namespace korvane::text_arguments {
namespace {

using Words = std::vector<std::string>;

TEST(TextCommands, JoinRestOfLineAndFirstWords) {
  struct Case {
    Words words;
    std::optional<std::string> joined;
  };
  const Case cases[] = {
      {{"hello", "world"}, "hello world"},
      {{"\"a b\""}, "a b"},
      {{"\""}, "\""},
      {{" ", "\xE3\x80\x80"}, std::nullopt},  // ASCII and ideographic spaces only
      {{"\"", "x", "\""}, "x"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(join_rest_of_line(c.words), c.joined);

  EXPECT_EQ(split_first_words(Words{}), std::nullopt);
  EXPECT_EQ(split_first_words(Words{"read"}), (FirstWords{"read", std::nullopt, std::nullopt}));
  EXPECT_EQ(split_first_words(Words{"write", "bob", "see", "you"}), (FirstWords{"write", "bob", "see you"}));
  EXPECT_EQ(split_first_words(Words{"write", "bob"}), (FirstWords{"write", "bob", std::nullopt}));
}

TEST(TextCommands, PasswordMinimumCountsCharacters) {
  open_nap_settings::SharedCount six{6};
  const std::string five_wide = "\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8";  // five CP932 kana, ten bytes
  EXPECT_FALSE(password_meets_minimum(six, five_wide, false));
  EXPECT_TRUE(password_meets_minimum(six, five_wide + "\x82\xA9", false));
  EXPECT_FALSE(password_meets_minimum(six, "abcdef\xFF", true));  // does not decode
  open_nap_settings::SharedCount none{0};
  EXPECT_TRUE(password_meets_minimum(none, "", true));
}

TEST(TextCommands, ShoutingIsLowerCasedBelowModerator) {
  struct Case {
    bool on;
    std::string_view text;
    std::uint8_t level;
    bool utf8;
    std::string_view result;
  };
  const Case cases[] = {
      {true, "HELLO", 1, true, "hello"},     {true, "Hello", 1, true, "Hello"},
      {true, "HELLO", 2, true, "HELLO"},     {false, "HELLO", 1, true, "HELLO"},
      {true, "123 !?", 1, true, "123 !?"},   {true, "ÄRGER", 1, true, "ärger"},
      {true, "HI \x82\xA0", 0, false, "hi \x82\xA0"},  // CP932 kana has no case
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply_shouting_prevention(c.on, c.text, c.level, c.utf8), c.result) << c.text;
  }
}

TEST(TextCommands, RegisterPasswordIsConfirmedByASecondEqualEntry) {
  using namespace session_registry::testing;
  auto registry = session_registry::SessionRegistry::create();
  auto handle = registry->reserve_additional_session("ann", session_id(1)).value();
  ASSERT_TRUE(registry->commit_session(handle, commit_of(identity_of("ann"))).has_value());
  const NoticeContext context{2048, true, protocol::NoticeTarget(protocol::NoticeSender::NickServ)};

  const auto step = [&](std::string_view payload) {
    const auto spans = protocol::split_arguments(payload);
    return confirm_register_password(*registry, handle, payload, spans[2], spans.size(),
                                     protocol_text::ProtocolLocale::En, context);
  };
  const auto text_of = [](const std::optional<RegisterConfirmation>& c) {
    return c && c->notice ? std::string(c->notice->view().substr(4)) : std::string("-");
  };
  const std::string prompt = "NickServ Please type \"register <pass>\" once more to confirm.";
  auto first = step("NickServ register secret1");
  EXPECT_EQ(text_of(first), prompt);
  auto mismatch = step("NickServ register secret2");
  EXPECT_EQ(text_of(mismatch), "NickServ That does not match the password you typed before.");
  EXPECT_FALSE(mismatch->password.has_value());
  EXPECT_EQ(text_of(step("NickServ register secret2")), prompt);
  auto accepted = step("NickServ register secret2");
  EXPECT_EQ(text_of(accepted), "NickServ Password confirmed.");
  ASSERT_TRUE(accepted->password.has_value());
  EXPECT_EQ(accepted->password->expose().view(), "secret2");

  const auto too_few = protocol::split_arguments("NickServ register");
  EXPECT_EQ(confirm_register_password(*registry, handle, "NickServ register", too_few[1], too_few.size(),
                                      protocol_text::ProtocolLocale::En, context),
            std::nullopt);
}

TEST(TextCommands, LinesBecomeNoticesOrErrors) {
  const Words lines = {"one", "\xE2\x98\x83", "three"};
  const auto errors = lines_to_frames(lines, {2048, false, std::nullopt});
  ASSERT_EQ(errors.size(), 2u);  // the snowman has no CP932 form
  EXPECT_EQ(errors[1].view().substr(4), "three");
  const auto notices = lines_to_frames(lines, {2048, true, protocol::NoticeTarget(protocol::NoticeSender::MsgServ)});
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[1].view().substr(4), "MsgServ \xE2\x98\x83");
  const std::string payload = "a \xFF" "b";
  const protocol::ArgumentSpan spans[] = {{0, 1}, {2, 4}};
  EXPECT_EQ(spans_to_texts(payload, spans), (Words{"a", "\xEF\xBF\xBD" "b"}));
}

}  // namespace
}  // namespace korvane::text_arguments
