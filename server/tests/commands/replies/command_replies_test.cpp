#include <gtest/gtest.h>

#include "commands/replies/command_reply_builders.hpp"
#include "commands/replies/command_steps.hpp"
#include "commands/replies/reply_helpers.hpp"
#include "commands/replies/user_listing.hpp"
#include "state/session_registry/delivery/user_egress.hpp"
#include "../../state/session_registry/registry_test_support.hpp"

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

TEST(ReplyHelpers, ArgumentTextIsDecodedTrimmedAndAnAbsentAddressIsZero) {
  // "\xe3\x80\x80" is U+3000, "\xc2\xa0" U+00A0, "\xc2\x85" U+0085.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> trims{
      {std::nullopt, std::nullopt},
      {"", ""},
      {" \t\r\n\v\f", ""},  // white space only: the empty text, not nothing
      {"\xe3\x80\x80\xc2\xa0 bob \xc2\x85", "bob"},
      {"  hub.example   8888 ", "hub.example   8888"},
  };
  for (const auto& [text, trimmed] : trims) EXPECT_EQ(trimmed_text(text), trimmed) << text.value_or("<none>");
  EXPECT_EQ(address_text_or_zero(std::nullopt), "0.0.0.0");
  EXPECT_EQ(address_text_or_zero("192.0.2.7"), "192.0.2.7");
  // Strict CP932 without the flag, UTF-8 with it; bytes invalid in that encoding give nothing.
  EXPECT_EQ(decode_optional_client_text("\x83\x41", false), "\xe3\x82\xa2");
  EXPECT_EQ(decode_optional_client_text("\xe3\x82\xa2", true), "\xe3\x82\xa2");
  EXPECT_FALSE(decode_optional_client_text("\x81", false));
  EXPECT_FALSE(decode_optional_client_text("\xff", true));
  EXPECT_FALSE(decode_optional_client_text(std::nullopt, true));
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

TEST(CommandSteps, TheNukeReplyReachesOnlyAnActorThatShowsErrors) {
  using namespace session_registry::testing;
  auto registry = session_registry::SessionRegistry::create();
  const auto commit = [&](std::string name, std::uint8_t n, bool hides_error) {
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto identity = identity_of(std::move(name));
    identity.set_hidden_categories(hides_error ? session_registry::category::kError : 0);
    EXPECT_TRUE(registry->commit_session(handle, commit_of(std::move(identity))).has_value());
    return handle;
  };
  const auto shows = commit("shows", 1, false);
  const auto hides = commit("hides", 2, true);
  const auto gone = commit("gone", 3, false);
  ASSERT_TRUE(registry->unregister_session(gone, false).has_value());
  const protocol::NoticeRecipient recipient{512, true};
  const std::optional<protocol::NoticeTarget> route = protocol::NoticeSender::OperServ;
  struct Case {
    const char* name;
    std::optional<session_registry::SessionHandle> actor;
    std::optional<protocol::NoticeTarget> route;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"shows errors, no route", shows, std::nullopt, "done"},
      {"shows errors, a route", shows, route, "OperServ done"},
      {"hides errors, even with a route", hides, route, "<none>"},
      {"its session is gone", gone, route, "<none>"},
      {"the console", std::nullopt, route, "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(payload(reply_to_actor_if_errors_shown(*registry, c.actor, "done", c.route, recipient)), c.reply) << c.name;
  }
}

TEST(CommandSteps, TheKilledUsersNoticeKeepsItsQueueOpen) {
  auto channel = session_registry::create_client_egress(64000);
  session_registry::CommittedIdentity identity;
  identity.utf8_text = false;
  std::optional<session_registry::SessionSnapshot> killed(session_registry::SessionSnapshot{
      .identity = identity,
      .egress = std::move(channel.egress),
      .share_key = {.id = session_registry::testing::session_id(9), .generation = 1}});
  auto notice = prepare_kill_target_notice(*killed, protocol_text::ProtocolLocale::En, 512);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->frame.view().substr(4), "You were killed.");
  EXPECT_EQ(notice->session_id, session_registry::testing::session_id(9));
  // The snapshot's copy of the queue goes; the notice's own sender keeps it open.
  const auto copy = killed->egress;
  killed.reset();
  EXPECT_EQ(channel.receiver.try_receive().error(), rt::TryRecvError::Empty);
  EXPECT_FALSE(prepare_kill_target_notice(session_registry::SessionSnapshot{.identity = {}, .egress = copy},
                                          protocol_text::ProtocolLocale::En, 8))
      << "a frame that does not fit";
  { auto dropped = std::move(channel.receiver); }
  EXPECT_FALSE(prepare_kill_target_notice(session_registry::SessionSnapshot{.identity = {}, .egress = copy},
                                          protocol_text::ProtocolLocale::En, 512))
      << "a closed queue";
}

TEST(UserListing, WhoPassesTheFilter) {
  const auto query = [](auto&& set) {
    protocol::GlobalUserListQuery q;
    set(q);
    return q;
  };
  const UserListingEntry admin{.level = 3, .cloaked = false, .shared_files = 0, .name = "Alice",
                               .address = "10.0.0.1", .client = "nap 1.0", .server = "hub"};
  UserListingEntry cloaked = admin;
  cloaked.cloaked = true;
  UserListingEntry sharing = admin;
  sharing.shared_files = 3;
  UserListingEntry clientless = admin;
  clientless.client = std::nullopt;
  // The console user as the list shows it: level Console, nothing shared, no address.
  const UserListingEntry console{.level = 5, .cloaked = false, .shared_files = 0, .name = "operserv",
                                 .address = "0.0.0.0", .client = "Console", .server = "hub"};
  UserListingEntry cloaked_elite = cloaked;
  cloaked_elite.level = 4;
  struct Case {
    const char* name;
    protocol::GlobalUserListQuery query;
    UserListingEntry entry;
    bool passes;
  };
  const std::vector<Case> cases{
      {"no level flag: every level", query([](auto&) {}), admin, true},
      {"only the Admin flag", query([](auto& q) { q.admin = true; }), admin, true},
      {"only the Elite flag", query([](auto& q) { q.elite = true; }), admin, false},
      {"cloaked, not asked for", query([](auto&) {}), cloaked, false},
      {"cloaked, asked for, whatever the level flags", query([](auto& q) { q.cloaked = q.elite = true; }), cloaked,
       true},
      {"not sharing only", query([](auto& q) { q.not_sharing = true; }), sharing, false},
      {"a server pattern in capital letters", query([](auto& q) { q.server_pattern = protocol::Bytes::copy_of("HU*"); }),
       admin, true},
      {"a question mark is one character", query([](auto& q) { q.server_pattern = protocol::Bytes::copy_of("h?"); }),
       admin, false},
      {"another server", query([](auto& q) { q.server_pattern = protocol::Bytes::copy_of("other*"); }), admin,
       false},
      {"the user's own name is not the server's", query([](auto& q) { q.server_pattern = protocol::Bytes::copy_of("alice"); }),
       admin, false},
      {"an address pattern", query([](auto& q) { q.address_pattern = protocol::Bytes::copy_of("10.*"); }), admin,
       true},
      {"a client pattern", query([](auto& q) { q.client_filter = protocol::Bytes::copy_of("winmx*"); }), admin,
       false},
      {"a client pattern, no client", query([](auto& q) { q.client_filter = protocol::Bytes::copy_of("winmx*"); }),
       clientless, true},
      {"only the Moderator flag: not the console user", query([](auto& q) { q.moderator = true; }), console, false},
      {"only the Console flag", query([](auto& q) { q.console = true; }), console, true},
      {"a cloaked Elite, Elite flag without the cloak flag", query([](auto& q) { q.elite = true; }), cloaked_elite,
       false},
      {"a cloaked Elite, the cloak flag alone", query([](auto& q) { q.cloaked = true; }), cloaked_elite, true},
      {"not sharing: the console user shares nothing", query([](auto& q) { q.not_sharing = true; }), console, true},
      {"two address parts and a star", query([](auto& q) { q.address_pattern = protocol::Bytes::copy_of("10.0.*"); }),
       admin, true},
      {"two other address parts", query([](auto& q) { q.address_pattern = protocol::Bytes::copy_of("10.1.*"); }),
       admin, false},
      {"question marks before .0.0.0", query([](auto& q) { q.address_pattern = protocol::Bytes::copy_of("?.0.0.0"); }),
       console, true},
      {"the console's client in small letters", query([](auto& q) { q.client_filter = protocol::Bytes::copy_of("con*"); }),
       console, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches_user_filter(c.query, c.entry), c.passes) << c.name;
}

TEST(UserListing, TheLineAsMessage832OrAsANotice) {
  protocol::GlobalUserListQuery shown;
  shown.show_shared = shown.show_client = shown.show_server = true;
  const UserListingEntry user{.level = 1, .cloaked = false, .shared_files = 12, .name = "bob",
                              .address = "10.0.0.2", .client = "nap 1.0", .server = "hub"};
  const protocol::NoticeRecipient recipient{512, true};
  const auto plain = build_user_listing_line({}, user, std::nullopt, recipient);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->view().substr(2, 2), std::string_view("\x40\x03", 2));
  EXPECT_EQ(payload(plain), "bob 10.0.0.2");
  EXPECT_EQ(payload(build_user_listing_line(shown, user, protocol::NoticeSender::OperServ, recipient)),
            "OperServ bob 10.0.0.2 12 \"nap 1.0\" hub");
  EXPECT_FALSE(build_user_listing_line(shown, user, std::nullopt, {8, true}));
}

}  // namespace command_replies_test
}  // namespace korvane::command_replies
