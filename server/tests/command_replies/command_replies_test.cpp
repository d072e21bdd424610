#include <gtest/gtest.h>

#include "command_replies/command_reply_builders.hpp"
#include "command_replies/command_steps.hpp"
#include "command_replies/reply_helpers.hpp"
#include "session_registry/user_egress.hpp"

namespace korvane::command_replies {
namespace command_replies_test {

std::vector<std::string> payloads(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> seen;
  for (const auto& frame : frames) seen.emplace_back(frame.view().substr(4));
  return seen;
}

std::string payload(const std::optional<protocol::Bytes>& frame) {
  return frame ? std::string(frame->view().substr(4)) : std::string("<none>");
}

TEST(ReplyHelpers, AbsentInputsAndUnbuildableFramesGiveNothing) {
  const protocol::NoticeRecipient recipient{512, true};
  EXPECT_FALSE(encode_optional_error_message(std::nullopt, 512));
  EXPECT_FALSE(encode_optional_notice(std::nullopt, std::nullopt, recipient));
  EXPECT_FALSE(encode_optional_login_error(std::nullopt, 512));
  EXPECT_FALSE(encode_optional_error_message("too long", 4));
  EXPECT_FALSE(encode_optional_wire_text("\xF0\x9F\x98\x80", false));  // CP932 cannot carry it
  EXPECT_FALSE(build_optional_notice_message("x", std::nullopt, true, recipient));
  EXPECT_EQ(payload(build_optional_notice_message("x", protocol::NoticeSender::OperServ, true, recipient)),
            "OperServ x");
  EXPECT_EQ(payload(build_user_server_reply("hub.example", "bob", protocol_text::ProtocolLocale::En, std::nullopt,
                                            recipient)),
            "bob is on hub.example");
}

TEST(ReplyHelpers, WordsAndChannelNames) {
  const std::vector<std::pair<std::string, std::size_t>> words{
      {"two  words", 2}, {"\xE3\x80\x80\xE3\x80\x80", 0}, {"", 0}, {" a\tb\nc ", 3}};
  for (const auto& [text, count] : words) EXPECT_EQ(count_optional_words(text), count) << text;
  EXPECT_FALSE(count_optional_words(std::nullopt));

  const std::vector<std::pair<std::string, bool>> names{
      {"", false}, {std::string(32, 'c'), true}, {std::string(33, 'c'), false}, {"a\rb", false}};
  for (const auto& [text, kept] : names) EXPECT_EQ(keep_channel_name_text(text).has_value(), kept) << text.size();
}

TEST(CommandReplyBuilders, TheGatesOfEachForm) {
  const ReplyRoute plain{.replies_wanted = true, .quiet_errors = false, .notice_origin = {}, .max_payload = 512, .utf8 = true};
  ReplyRoute quiet = plain;
  quiet.quiet_errors = true;
  ReplyRoute quiet_with_origin = quiet;
  quiet_with_origin.notice_origin = protocol::NoticeSender::ChanServ;
  ReplyRoute unwanted = plain;
  unwanted.replies_wanted = false;
  struct Case {
    std::string name;
    std::vector<protocol::Bytes> frames;
    std::vector<std::string> expected;
  };
  const std::vector<Case> table{
      {"plain", gated_reply(plain, "no"), {"no"}},
      {"no text", gated_reply(plain, std::nullopt), {}},
      {"quiet", gated_reply(quiet, "no"), {}},
      {"quiet with origin", gated_reply(quiet_with_origin, "no"), {"ChanServ no"}},
      {"unwanted", gated_reply(unwanted, "no"), {}},
      {"redirect form, quiet with origin", quiet_gated_reply(quiet_with_origin, "no"), {}},
      {"redirect form, unwanted", quiet_gated_reply(unwanted, "no"), {"no"}},
      {"invite form, unwanted", queued_reply(unwanted, "no", true), {}},
      {"invite form, decided", queued_reply(unwanted, "no", false), {"no"}},
  };
  for (const auto& row : table) EXPECT_EQ(payloads(row.frames), row.expected) << row.name;
}

TEST(CommandReplyBuilders, NameInListFoldsOnlyAsciiAndSkipsBadNames) {
  const std::vector<std::string> list{"", "#Chat", "\xEF\xBC\xA1", std::string(33, 'x'), "a\nb"};
  const std::vector<std::pair<std::string, bool>> table{
      {"#CHAT", true},
      {"\xEF\xBC\xA1", true},   // the full-width letter as it is
      {"\xEF\xBD\x81", false},  // its small form is not folded
      {std::string(33, 'x'), false},
      {"a\nb", false},
      {"", false},
  };
  for (const auto& [name, found] : table) EXPECT_EQ(name_in_list(&list, name), found) << name;
  EXPECT_FALSE(name_in_list(nullptr, "#chat"));
}

TEST(CommandSteps, LoginErrorsVariablesAndMasks) {
  const std::vector<std::string> texts{"\xF0\x9F\x98\x80 full", "plain"};
  EXPECT_EQ(payload(first_encodable_login_error(texts, false, 512)), "plain");
  EXPECT_EQ(payload(first_encodable_login_error(texts, true, 512)), "\xF0\x9F\x98\x80 full");
  EXPECT_EQ(payload(format_variable_reply("a", "1", std::nullopt, {512, true})), "a = 1");
  EXPECT_EQ(payload(reply_channel_lookup_failure(false, std::nullopt, false, protocol_text::ProtocolLocale::En,
                                                 {512, true})),
            "no such channel");
  EXPECT_FALSE(reply_channel_lookup_failure(true, std::nullopt, true, protocol_text::ProtocolLocale::En, {512, true}));
  EXPECT_TRUE(reply_error_if_wanted(false, "x", 512).empty());
  const std::vector<std::string> masks{"other", "*"};
  EXPECT_TRUE(any_mask_matches_this_server(masks, "hub.example", "hub"));
  const std::vector<std::string> alias_only{"HU?"};
  EXPECT_TRUE(any_mask_matches_this_server(alias_only, "hub.example", "hub"));
  const std::vector<std::string> none{"edge.*"};
  EXPECT_FALSE(any_mask_matches_this_server(none, "hub.example", "hub"));
}

TEST(CommandSteps, DistinctSessionValues) {
  const auto channel = session_registry::create_client_egress(64);
  const auto with_address = [&](std::array<std::uint8_t, 5> field) {
    session_registry::CommittedIdentity identity;
    identity.ipv4_field = field;
    return session_registry::SessionSnapshot{.identity = identity, .egress = channel.egress};
  };
  const auto first = with_address({1, 192, 0, 2, 7});
  const auto none = with_address({});
  const std::vector<session_registry::SessionSnapshot> sessions{first, first, none, first};
  EXPECT_EQ(join_distinct_session_values(sessions, session_ip_text), "192.0.2.7,0.0.0.0");
  EXPECT_EQ(join_distinct_session_values({}, session_ip_text), "");
}

}  // namespace command_replies_test
}  // namespace korvane::command_replies
