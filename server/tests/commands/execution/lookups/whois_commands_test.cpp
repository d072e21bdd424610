// Whois (603) and the one-line lookup (10121) through the dispatch: every requester level
// against online, cloaked, offline registered and unknown targets; the notice to a Moderator who
// was looked at; the refusals of an argument that cannot be taken.

#include <gtest/gtest.h>

#include "../execution_test_support.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"

namespace korvane::command_execution::testing {
namespace whois_command_tests {

constexpr std::string_view kNotOnline = "404 user is not online";

// The fields of a frame text after its type, a quoted field counting once.
std::size_t whois_field_count(const std::string& text) {
  std::size_t count = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ' ' && !quoted) ++count;
  }
  return count;
}

class WhoisCommandTest : public ExecutionFixture {
 protected:
  void SetUp() override {
    ExecutionFixture::SetUp();
    runtime_context.display_name = std::make_shared<const std::string>("hub");
    rebuild();
    carol_account = add_account("carol", "pw", 1);
    mod_account = add_account("mod", "pw", 2);
    run_for("UPDATE user_link_sync SET last_seen = 1700000000, last_ipv4 = 67305985 WHERE user_id = ?1",
            carol_account);
    alice = user_session("alice", 1, 1, false, std::nullopt);
    bob = user_session("bob", 2, 1, false, std::nullopt);
    boss = user_session("boss", 3, 2, false, std::nullopt);
    mod = user_session("mod", 4, 2, true, mod_account);
  }

  // A committed session, optionally cloaked, whose egress the test keeps.
  session_registry::SessionHandle user_session(const std::string& name, std::uint8_t n, std::uint8_t level,
                                               bool cloaked, std::optional<session_registry::AccountId> account) {
    using namespace session_registry::testing;
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    auto identity = identity_of(name, level, account);
    identity.cloaked = cloaked;
    identity.secondary_text = "nap 1.0";
    identity.ipv4_field = {1, 192, 0, 2, n};
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.push_back(std::move(channel.receiver));
    return handle;
  }

  std::vector<std::string> ask(SessionCommandKind kind, session_registry::SessionHandle who, std::string_view nick) {
    auto command = command_of(kind, who);
    command.payload = protocol::Bytes::copy_of(nick);
    auto frames = frames_of(std::move(command));
    EXPECT_TRUE(frames.has_value()) << "the slot was released unanswered";
    return frames.value_or(std::vector<std::string>{});
  }

  // The texts of the 404 frames queued for the session committed n-th (1-based).
  std::vector<std::string> notices_of(std::size_t n) {
    std::vector<std::string> texts;
    while (auto message = receivers.at(n - 1).try_take()) {
      for (const auto& frame : message->frames) texts.push_back(frame_text(frame));
    }
    return texts;
  }

  session_registry::AccountId carol_account{};
  session_registry::AccountId mod_account{};
  session_registry::SessionHandle alice, bob, boss, mod;
};

TEST_F(WhoisCommandTest, RequesterLevelAgainstTarget) {
  struct Case {
    std::string_view who;
    std::string_view nick;
    std::vector<std::string> types;  // the type of each frame
    std::size_t fields = 0;          // of the 604
    std::string_view contains;       // in the first frame
  };
  const Case cases[] = {
      {"alice", "bob", {"604"}, 10, "604 bob \"User\""},
      {"alice", "BOB", {"604"}, 10, "604 BOB \"User\""},  // the nickname as asked
      {"alice", "ALICE", {"604", "214"}, 17, " anon@hub hub"},  // about himself: the alias, then the statistics
      {"boss", "bob", {"604"}, 17, " 192.0.2.2 0 0 anon@hub hub.example"},
      {"alice", "mod", {"605", "404"}, 0, "605 mod \"Moderator\" 0"},       // cloaked: as if offline
      {"boss", "mod", {"604"}, 17, "\"Active (cloaked)\""},
      {"alice", "carol", {"605", "404"}, 0, "605 carol \"User\" 1700000000"},
      {"boss", "zed", {"404", "404"}, 0, "404 User zed is not a known user."},
  };
  const std::map<std::string_view, session_registry::SessionHandle> who = {{"alice", alice}, {"boss", boss}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.who) + " asks about " + std::string(c.nick));
    const auto frames = ask(SessionCommandKind::Whois, who.at(c.who), c.nick);
    ASSERT_EQ(frames.size(), c.types.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].substr(0, 3), c.types[i]);
    EXPECT_NE(frames[0].find(c.contains), std::string::npos) << frames[0];
    if (c.fields) {
      EXPECT_EQ(whois_field_count(frames[0]), c.fields) << frames[0];
    }
    if (c.types.back() == "404" && frames.size() > 1) {
      EXPECT_EQ(frames.back(), kNotOnline);
    }
  }
  EXPECT_TRUE(written().empty());
}

// The target's channels come from the channel registry: every channel of its sessions, once.
TEST_F(WhoisCommandTest, TheChannelsOfALocalUser) {
  auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
      db(), 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
  ASSERT_TRUE(started.has_value());
  runtime_context.channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
  rebuild();
  EXPECT_NE(ask(SessionCommandKind::Whois, alice, "bob")[0].find(" \"\" "), std::string::npos);  // no channel
  ASSERT_TRUE(runtime_context.channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
    for (std::string_view name : {"#rock", "#jazz"}) {
      auto record = channel_membership::new_dynamic_channel(name, state.next_serial++);
      channel_membership::ChannelMember member;
      member.nickname = "bob";
      member.session = bob;
      record.members.push_back(member);
      state.channels.emplace(std::string(name), std::move(record));
      state.session_channels[bob].insert(std::string(name));
    }
  }));
  const auto frames = ask(SessionCommandKind::Whois, alice, "bob");
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("\"#jazz #rock \""), std::string::npos) << frames[0];
}

TEST_F(WhoisCommandTest, AModeratorLookedAtIsToldWhoAsked) {
  (void)notices_of(3);
  (void)ask(SessionCommandKind::Whois, alice, "BOSS");
  EXPECT_EQ(notices_of(3), (std::vector<std::string>{"404 User alice (192.0.2.1) has requested your information."}))
      << "a Moderator target";
  (void)ask(SessionCommandKind::Whois, boss, "boss");
  EXPECT_TRUE(notices_of(3).empty()) << "asking about oneself tells nobody";
  (void)ask(SessionCommandKind::Whois, boss, "bob");
  EXPECT_TRUE(notices_of(2).empty()) << "a User target";
}

TEST_F(WhoisCommandTest, ArgumentsThatCannotBeTaken) {
  EXPECT_EQ(ask(SessionCommandKind::Whois, alice, ""), (std::vector<std::string>{"404 wrong number of arguments"}));
  EXPECT_EQ(ask(SessionCommandKind::Whois, alice, "\x82"), (std::vector<std::string>{"404 wrong number of arguments"}));
  EXPECT_EQ(ask(SessionCommandKind::Whowas, alice, "\x82"), (std::vector<std::string>{"404 wrong number of arguments"}));
  EXPECT_EQ(ask(SessionCommandKind::EmptyUserQuery, alice, "").size(), 1u);
  const auto hidden = online("hider", 9, SessionOptions{.hides_error = true});
  EXPECT_TRUE(ask(SessionCommandKind::Whois, hidden, "").empty());
  EXPECT_TRUE(ask(SessionCommandKind::Whois, hidden, "zed").empty());
  EXPECT_TRUE(ask(SessionCommandKind::EmptyUserQuery, hidden, "").empty());
  EXPECT_EQ(ask(SessionCommandKind::Whowas, hidden, "zed"), std::vector<std::string>{});
}

// The console user's current name, in any case and from any requester, is answered with the
// console's fixed whois; nobody is told of the look-up.
TEST_F(WhoisCommandTest, TheConsoleNameGetsTheFixedConsoleWhois) {
  open_nap_settings::set_console_username_cell(*runtime_context.cells.console_username, "Operator");
  rebuild();
  for (const auto& who : {alice, mod}) {
    const auto frames = ask(SessionCommandKind::Whois, who, "OPERATOR");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].starts_with("604 OPERATOR ")) << frames[0];
    EXPECT_NE(frames[0].find(" \"Console\""), std::string::npos) << frames[0];
    EXPECT_EQ(frames[0].find("192.0.2."), std::string::npos) << frames[0];
  }
  for (std::size_t n = 1; n <= 4; ++n) EXPECT_TRUE(notices_of(n).empty()) << n;
}

TEST_F(WhoisCommandTest, GoneOrUnreadableRequester) {
  session_registry::SessionHandle gone = alice;
  gone.generation += 7;
  EXPECT_TRUE(ask(SessionCommandKind::Whois, gone, "bob").empty());
  registry->poison_state_for_test();
  EXPECT_TRUE(ask(SessionCommandKind::Whois, alice, "bob").empty());
  EXPECT_TRUE(ask(SessionCommandKind::Whowas, alice, "bob").empty());
  EXPECT_TRUE(ask(SessionCommandKind::EmptyUserQuery, alice, "").empty());
  EXPECT_EQ(written(), (std::vector<std::string>{"KORVANE_WHOIS_DEGRADED requester-snapshot",
                                                 "KORVANE_WHO_WAS_DEGRADED requester-snapshot",
                                                 "KORVANE_WHOIS_DEGRADED invalid-arguments-session-lookup"}));
}

TEST_F(WhoisCommandTest, WhowasRequesterLevelAgainstTarget) {
  ASSERT_TRUE(registry->add_ignored_name(bob, "alice", std::nullopt).has_value());
  // Online users show their login time, which the test does not fix: only the text around it.
  const struct {
    session_registry::SessionHandle who;
    std::string_view nick;
    std::string head;
    std::string tail;
  } cases[] = {
      {boss, "BOB", "10121 bob 33685696 hub.example ", " \"nap 1.0\""},  // online, address shown
      {alice, "boss", "10121 boss 0 hub ", " \"nap 1.0\""},
      {alice, "bob", std::string(kNotOnline), ""},  // bob ignores alice and has no account
      {alice, "mod", "10121 mod 0 hub 0 \"n/a\"", ""},  // cloaked: from the account
      {boss, "mod", "10121 mod 67240128 hub.example ", " \"nap 1.0\""},
      {alice, "carol", "10121 carol 0 hub 1700000000 \"n/a\"", ""},
      {boss, "carol", "10121 carol 67305985 hub.example 1700000000 \"n/a\"", ""},
      {alice, "zed", std::string(kNotOnline), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nick));
    const auto frames = ask(SessionCommandKind::Whowas, c.who, c.nick);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].starts_with(c.head)) << frames[0];
    EXPECT_TRUE(frames[0].ends_with(c.tail)) << frames[0];
    if (c.tail.empty()) {
      EXPECT_EQ(frames[0], c.head);
    }
  }
}

TEST_F(WhoisCommandTest, AUserOfALinkedServer) {
  auto& directory = *runtime_context.remote_users;
  ASSERT_TRUE(directory
                  .record_remote_server(remote_user_directory::RemoteServer{
                      .server_id = 7, .name = "leaf.example", .alias = "leaf", .owning_link = 1})
                  .has_value());
  remote_user_directory::RemoteUser rita;
  rita.nickname = "Rita";
  rita.level = 2;
  rita.link = 1;
  rita.server_id = 7;
  rita.ipv4 = 0x01020304;  // 1.2.3.4, first octet highest
  rita.data_port = 6700;
  rita.speed = 5;
  rita.received_text = "leafnap";
  rita.mode_flags = remote_user_directory::kCloakedModeFlag;
  // Totals of uploads and downloads, uploads and downloads in progress, two limits, shared files.
  rita.update_values = {11, 12, 3, 4, -1, -1, 20};
  ASSERT_TRUE(directory.record_remote_user(rita).has_value());

  EXPECT_EQ(ask(SessionCommandKind::Whois, alice, "rita"),
            (std::vector<std::string>{"404 User rita is not a known user.", std::string(kNotOnline)}))
      << "cloaked: not there for a User";
  const auto seen = ask(SessionCommandKind::Whois, boss, "rita");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0],
            "604 rita \"Moderator\" 0 \"\" \"Remote (cloaked)\" 20 4 3 5 \"leafnap\" 12 11 1.2.3.4 0 6700 anon@leaf "
            "leaf.example");
  EXPECT_EQ(ask(SessionCommandKind::Whowas, boss, "RITA"),
            (std::vector<std::string>{"10121 Rita 67305985 leaf.example 0 \"leafnap\""}));
  EXPECT_EQ(ask(SessionCommandKind::Whowas, alice, "rita"), (std::vector<std::string>{std::string(kNotOnline)}));
  EXPECT_TRUE(written().empty());
}

}  // namespace whois_command_tests
}  // namespace korvane::command_execution::testing
