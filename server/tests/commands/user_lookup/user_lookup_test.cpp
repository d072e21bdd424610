#include <gtest/gtest.h>

#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/user_lookup/login_reservation.hpp"
#include "commands/user_lookup/nickname_resolution.hpp"
#include "commands/user_lookup/session_checks.hpp"
#include "commands/user_lookup/terminal_delivery.hpp"

namespace korvane::user_lookup {
namespace {

using namespace session_registry::testing;
using remote_user_directory::RemoteUser;
using remote_user_directory::RemoteUserDirectory;
using session_registry::LocalTarget;
using session_registry::SessionHandle;
using enum session_registry::DeliveryOutcome;

constexpr std::uint64_t kMsg = 0x20000;

struct Options {
  std::string display;
  bool utf8 = true;
  std::uint64_t hidden = 0;
  std::uint64_t byte_limit = 6400;
  std::uint8_t level = 1;
  std::uint8_t speed = 0;
};

class UserLookupTest : public ::testing::Test {
 protected:
  // A committed session of `key` whose receiver the test keeps (receivers[n - 1]).
  SessionHandle online(const std::string& key, std::uint8_t n, Options options = {}) {
    auto handle = registry->reserve_additional_session(key, session_id(n)).value();
    auto channel = session_registry::create_client_egress(options.byte_limit);
    auto identity = identity_of(key, options.level, account(static_cast<std::uint8_t>(key[0])));
    identity.display_name = options.display.empty() ? key : options.display;
    identity.utf8_text = options.utf8;
    identity.link_speed = options.speed;
    identity.set_hidden_categories(options.hidden);
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{.egress = channel.egress,
                                                                             .identity = identity,
                                                                             .login_password = std::nullopt,
                                                                             .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.resize(std::max<std::size_t>(receivers.size(), n));
    receivers[n - 1].emplace(std::move(channel.receiver));
    return handle;
  }

  void remote(std::string nickname, remote_user_directory::ServerId server, std::uint64_t mask = 0,
              std::uint64_t level = 1) {
    RemoteUser user;
    user.nickname = std::move(nickname);
    user.link = 1;
    user.server_id = server;
    user.level = level;
    user.speed = 4;
    ASSERT_EQ(directory->record_remote_user(user)->result, remote_user_directory::RecordResult::Recorded);
    if (mask != 0) {
      ASSERT_EQ(directory->apply_remote_user_mode(user.nickname, 1, server, "-MSG -SAMENIC"),
                remote_user_directory::RemoteModeResult::Applied);
    }
  }

  // The payloads queued on session n, in order.
  std::vector<std::string> taken(std::uint8_t n) {
    std::vector<std::string> payloads;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) payloads.emplace_back(frame.view().substr(4));
    }
    return payloads;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  std::shared_ptr<RemoteUserDirectory> directory =
      std::make_shared<RemoteUserDirectory>(registry->login_ownership_lock());
  std::shared_ptr<open_nap_settings::ConsoleUsernameCell> console =
      std::make_shared<open_nap_settings::ConsoleUsernameCell>();
  std::shared_ptr<open_nap_settings::ConsoleSpeedCell> console_speed =
      std::make_shared<open_nap_settings::ConsoleSpeedCell>();
  LookupContext context{registry, directory, console, console_speed, 512, nullptr};
  std::vector<std::optional<session_registry::EgressReceiver>> receivers;
};

TEST_F(UserLookupTest, TheLocalSessionComesBeforeTheDirectoryAndNamesAreNeverFolded) {
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote("Alice", 10);
  remote("Bob", 10);
  online("alice", 1, {.display = "ALICE"});

  auto alice = resolve_local_or_remote_user(context, "aLiCe").value();
  ASSERT_TRUE(alice);
  EXPECT_EQ(alice->name, "ALICE");
  EXPECT_TRUE(std::holds_alternative<LocalTarget>(alice->terminal));
  auto bob = resolve_local_or_remote_user(context, "BOB").value();
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->name, "Bob");
  EXPECT_EQ(std::get<RemoteTerminal>(bob->terminal).user.server_id, 10);
  EXPECT_FALSE(resolve_local_or_remote_user(context, "carol").value().has_value());

  // Poisoned registry: unavailable even for a remote user; poisoned directory: only for them.
  directory->poison_for_test();
  EXPECT_TRUE(resolve_operator_target(context, "alice").value().has_value());
  EXPECT_FALSE(resolve_operator_target(context, "bob").has_value());
  registry->poison_state_for_test();
  EXPECT_FALSE(resolve_operator_target(context, "alice").has_value());
}

TEST_F(UserLookupTest, ARemoteUserOnAnUnknownServerIsAbsentWhereTheServerIsNeeded) {
  remote("far", 77, kMsg, 2);
  EXPECT_TRUE(resolve_local_or_remote_user(context, "far").value().has_value());
  EXPECT_TRUE(resolve_operator_target(context, "far").value().has_value());
  EXPECT_FALSE(resolve_user_with_server(context, "far").value().has_value());
  EXPECT_FALSE(resolve_message_recipient(context, "far").value().has_value());
  auto presence = resolve_login_nick_presence(context, "far").value();
  ASSERT_TRUE(presence);
  EXPECT_EQ(presence->text_flag, kTextFlagUnknown);
  EXPECT_TRUE(presence->samenic_off);

  ASSERT_TRUE(directory->record_remote_server({77, "s", "", 1, 1}));
  auto recipient = resolve_message_recipient(context, "far").value();
  ASSERT_TRUE(recipient);
  EXPECT_TRUE(recipient->msg_off);
  EXPECT_EQ(recipient->text_flag, 1);
  EXPECT_EQ(resolve_user_with_server(context, "FAR").value()->text_flag, 1);
}

TEST_F(UserLookupTest, MessagesAreOffOnlyWhenEveryOpenSessionHidesThem) {
  online("ann", 1, {.hidden = kMsg});
  online("ann", 2, {.utf8 = false});
  auto recipient = resolve_message_recipient(context, "ann").value();
  ASSERT_TRUE(recipient);
  EXPECT_FALSE(recipient->msg_off);
  EXPECT_EQ(recipient->text_flag, 1);  // the primary session's encoding

  online("cid", 3, {.hidden = kMsg});
  online("cid", 4, {.hidden = kMsg});
  EXPECT_TRUE(resolve_message_recipient(context, "cid").value()->msg_off);
  // A session that is no longer open does not count.
  auto sessions = registry->lookup_user_sessions("ann").value();
  sessions[1].session_open->store(false);
  EXPECT_TRUE(resolve_message_recipient(context, "ann").value()->msg_off);
}

TEST_F(UserLookupTest, TheConsoleUserIsKnownOnlyToItsOwnResolver) {
  ASSERT_TRUE(console->name.with([](std::string& name) { name = "Console"; }));
  console_speed->speed = 9;
  remote("console", 10);
  auto found = resolve_nick_or_console(context, "console").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Console");
  EXPECT_EQ(found->link_speed, 9);
  EXPECT_EQ(resolve_local_or_remote_user(context, "console").value()->name, "console");

  online("dan", 1, {.display = "Dan", .speed = 3});
  EXPECT_EQ(resolve_nick_or_console(context, "DAN").value()->link_speed, 3);
  EXPECT_EQ(resolve_nick_or_console(context, "CONSOLE").value()->name, "Console");
  context.console_nick = nullptr;
  EXPECT_EQ(resolve_nick_or_console(context, "console").value()->name, "console");
}

TEST_F(UserLookupTest, ATerminalForAnEndedSessionIsAbsent) {
  auto handle = online("eve", 1);
  EXPECT_TRUE(terminal_for_session(context, "EVE", handle).has_value());
  ASSERT_TRUE(registry->unregister_session(handle, false).has_value());
  EXPECT_FALSE(terminal_for_session(context, "eve", handle).has_value());
  online("eve", 1);  // the same id again, with a new generation
  EXPECT_FALSE(terminal_for_session(context, "eve", handle).has_value());
}

TEST_F(UserLookupTest, TextToSeveralTerminalsSkipsTheSessionsThatHideMessages) {
  online("ann", 1);
  online("ann", 2, {.hidden = kMsg});
  online("ann", 3);
  EXPECT_EQ(deliver_text_to_user_terminals(context, "ann", "bob", "hi", true), Delivered);
  EXPECT_EQ(taken(1), std::vector<std::string>{"bob hi"});
  EXPECT_TRUE(taken(2).empty());
  EXPECT_EQ(taken(3), std::vector<std::string>{"bob hi"});
  EXPECT_EQ(deliver_text_to_user_terminals(context, "ann", "bob", "yo", false), Delivered);
  EXPECT_EQ(taken(2), std::vector<std::string>{"bob yo"});

  online("cid", 4, {.hidden = kMsg});
  EXPECT_EQ(deliver_text_to_user_terminals(context, "cid", "bob", "hi", true), Delivered);
  EXPECT_TRUE(taken(4).empty());
  EXPECT_EQ(deliver_text_to_user_terminals(context, "nobody", "bob", "hi", true), Offline);
}

TEST_F(UserLookupTest, EachTerminalGetsTheTextInItsOwnEncoding) {
  online("jun", 1, {.utf8 = true});
  online("jun", 2, {.utf8 = false});
  const std::string japanese = "\xe3\x81\x82";  // HIRAGANA A: 82 A0 in CP932
  EXPECT_EQ(deliver_text_to_user_terminals(context, "jun", "k", japanese, false), Delivered);
  EXPECT_EQ(taken(1), std::vector<std::string>{"k " + japanese});
  EXPECT_EQ(taken(2), std::vector<std::string>{"k \x82\xa0"});

  const std::string emoji = "\xf0\x9f\x98\x80";
  EXPECT_EQ(deliver_text_to_user_terminals(context, "jun", "k", emoji, false), Delivered);
  EXPECT_EQ(deliver_to_user_sessions(context, "jun", 404, emoji), Delivered);
  EXPECT_EQ(taken(1).size(), 2u);
  EXPECT_TRUE(taken(2).empty());
  EXPECT_EQ(deliver_to_user_sessions(context, "nobody", 404, "x"), Offline);
}

TEST_F(UserLookupTest, AFullQueueEndsOnlyItsOwnSession) {
  online("ann", 1, {.byte_limit = 64});  // one slot
  online("ann", 2);
  const protocol::WireMessage message{404, protocol::Bytes::from_string("note")};
  EXPECT_EQ(deliver_frame_to_user_sessions(context, "ann", message), Delivered);
  EXPECT_EQ(deliver_frame_to_user_sessions(context, "ann", message), Delivered);
  EXPECT_TRUE(receivers[0]->stop_signal().borrow());
  EXPECT_FALSE(receivers[1]->stop_signal().borrow());
  EXPECT_EQ(taken(1).size(), 1u);
  EXPECT_EQ(taken(2).size(), 2u);

  // A refusal by the only session, without raising its stop signal here.
  online("solo", 3, {.byte_limit = 64});
  EXPECT_EQ(deliver_to_user_sessions(context, "solo", 404, "a"), Delivered);
  EXPECT_EQ(deliver_to_user_sessions(context, "solo", 404, "b"), Undeliverable);
  EXPECT_FALSE(receivers[2]->stop_signal().borrow());
  EXPECT_EQ(deliver_frame_to_user_sessions(context, "solo", message), Undeliverable);
  EXPECT_TRUE(receivers[2]->stop_signal().borrow());
  const protocol::WireMessage too_large{404, protocol::Bytes::from_string(std::string(513, 'x'))};
  EXPECT_EQ(deliver_frame_to_user_sessions(context, "ann", too_large), EncodingFailed);
  // A text too long for a frame is not buildable, for the per-session encoder as well.
  EXPECT_EQ(deliver_to_user_sessions(context, "ann", 404, std::string(513, 'x')), EncodingFailed);
}

TEST_F(UserLookupTest, OneSessionTerminalsAndTheirExpansion) {
  auto first = online("ann", 1);
  online("ann", 2);
  remote("far", 10);
  auto local = terminal_for_session(context, "ann", first).value();
  const auto far = resolve_local_or_remote_user(context, "far").value()->terminal;

  EXPECT_EQ(collect_user_terminals(context, local).size(), 2u);
  ASSERT_EQ(collect_user_terminals(context, far).size(), 1u);
  EXPECT_EQ(std::get<RemoteTerminal>(collect_user_terminals(context, far)[0]).user.nickname, "far");

  const std::vector<protocol::WireMessage> batch{{404, protocol::Bytes::from_string("a")},
                                                 {404, protocol::Bytes::from_string("b")}};
  EXPECT_EQ(deliver_frame_to_session(context, far, batch), Undeliverable);
  EXPECT_EQ(deliver_frame_to_session(context, local, batch), Delivered);
  EXPECT_EQ(taken(1), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(taken(2).empty());
  ASSERT_TRUE(registry->unregister_session(first, false).has_value());
  EXPECT_EQ(deliver_frame_to_session(context, local, batch), Offline);
  EXPECT_TRUE(taken(1).empty());
}

TEST_F(UserLookupTest, OneFrameReachesExactlyThatSession) {
  auto first = online("ann", 1);
  auto second = online("ann", 2);
  online("bob", 3);
  const auto one = std::get<session_registry::LocalTarget>(terminal_for_session(context, "ann", second).value());
  EXPECT_EQ(deliver_one_frame(context, one, {404, protocol::Bytes::from_string("only you")}), Delivered);
  EXPECT_TRUE(taken(1).empty());
  EXPECT_EQ(taken(2), std::vector<std::string>{"only you"});
  EXPECT_TRUE(taken(3).empty());
  const protocol::WireMessage too_large{404, protocol::Bytes::from_string(std::string(513, 'x'))};
  EXPECT_EQ(deliver_one_frame(context, one, too_large), EncodingFailed);
  EXPECT_TRUE(taken(2).empty());
  ASSERT_TRUE(registry->unregister_session(second, false).has_value());
  EXPECT_EQ(deliver_one_frame(context, one, {404, protocol::Bytes::from_string("gone")}), Offline);
  EXPECT_TRUE(taken(1).empty());
  static_cast<void>(first);
}

TEST_F(UserLookupTest, AnOperatorTargetStillMatchesOnlyAsItWasResolved) {
  const auto ann = online("ann", 1, {.display = "Ann", .level = 2});
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote("Far", 10, 0, 3);
  set_console_username_cell(*console, "Op");
  auto ended = ann;
  ended.generation += 1;
  const std::optional<RemoteTargetId> far_id = RemoteTargetId{1, 10};
  struct Case {
    const char* what;
    std::optional<SessionHandle> local;
    std::string name;
    std::uint64_t level;
    std::optional<RemoteTargetId> remote;
    bool matches;
  };
  const Case cases[] = {
      {"local as resolved", ann, "Ann", 2, std::nullopt, true},
      {"local renamed by case", ann, "ann", 2, std::nullopt, false},
      {"local level changed", ann, "Ann", 1, std::nullopt, false},
      {"local session ended", ended, "Ann", 2, std::nullopt, false},
      {"remote as resolved", std::nullopt, "far", 3, far_id, true},
      {"remote level changed", std::nullopt, "far", 2, far_id, false},
      {"remote from another server", std::nullopt, "far", 3, RemoteTargetId{1, 11}, false},
      {"remote name now local", std::nullopt, "ann", 2, far_id, false},
      {"console under the fold", std::nullopt, "oP", 5, std::nullopt, true},
      {"console at another level", std::nullopt, "Op", 4, std::nullopt, false},
      {"neither and not the console", std::nullopt, "nobody", 5, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_still_matches(context, c.local, c.name, c.level, c.remote), c.matches) << c.what;
  }
  directory->poison_for_test();
  EXPECT_FALSE(target_still_matches(context, std::nullopt, "far", 3, far_id));
}

class FakeGuildNames final : public GuildNameHolder {
 public:
  bool reserves_name(std::string_view) const override { return false; }
  bool presence_has_name(std::string_view folded) const override { return folded == "guildie"; }
  bool knows_name(std::string_view) const override { return false; }
};

TEST_F(UserLookupTest, ALoginNickIsRefusedWhereAnotherServerHoldsIt) {
  online("ann", 1, {.display = "Ann"});
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote("Far", 10);
  // A collision with server 11's user (over link 7) just ended "Gone" here; its removal is on its way.
  directory->awaited_removals().await("Gone", 7, 11, remote_user_directory::AwaitedRemovals::Clock::now());
  const FakeGuildNames guild;
  using enum LoginNickRefusalKind;
  using session_registry::SessionRegistryError;
  struct Case {
    const char* nick;
    bool additional;
    std::optional<LoginNickRefusal> refusal;
  };
  const Case cases[] = {
      {"FAR", false, LoginNickRefusal{HeldRemotely, std::nullopt}},
      {"gONE", false, LoginNickRefusal{HeldRemotely, std::nullopt}},
      {"GuildIe", false, LoginNickRefusal{HeldByGuild, std::nullopt}},
      {"ANN", false, LoginNickRefusal{Registry, SessionRegistryError::UsernameUnavailable}},
      {"ann", true, std::nullopt},  // another session of a registered account
      {"Free", false, std::nullopt},
  };
  std::uint8_t next_id = 10;
  for (const auto& c : cases) {
    auto reserved = reserve_login_nick(context, &guild, c.nick, {session_id(next_id++), c.additional});
    if (c.refusal) {
      ASSERT_FALSE(reserved.has_value()) << c.nick;
      EXPECT_EQ(reserved.error(), *c.refusal) << c.nick;
    } else {
      EXPECT_TRUE(reserved.has_value()) << c.nick;
    }
  }
  // Once the removal is in, the name is free.
  directory->awaited_removals().arrived("gone", 11);
  EXPECT_TRUE(reserve_login_nick(context, &guild, "Gone", {session_id(next_id++), false}).has_value());
  // Without a guild the guild user's name is free here.
  EXPECT_TRUE(reserve_login_nick(context, nullptr, "guildie", {session_id(next_id++), false}).has_value());
  registry->poison_state_for_test();
  EXPECT_EQ(reserve_login_nick(context, nullptr, "x", {session_id(next_id++), false}).error(),
            (LoginNickRefusal{Unavailable, std::nullopt}));
}

TEST_F(UserLookupTest, APingallRequestIsEncodedForItsTargetOrNotMadeAtAll) {
  online("ann", 1, {.display = "Ann", .utf8 = false});
  ASSERT_TRUE(directory->record_remote_server({10, "ten", "", 1, 1}));
  remote("Far", 10);
  remote("Lost", 99);  // its server is not known
  struct Case {
    const char* nick;
    std::string first;
    std::string second;
    std::uint64_t token;
    std::optional<std::string> payload;
  };
  const Case cases[] = {
      {"ANN", "Op", "#\u3042", 7, std::string("Op pingall #\x82\xa0 7")},
      {"far", "Op", "#\u3042", 18446744073709551615u, std::string("Op pingall #\u3042 18446744073709551615")},
      {"ann", "Op", "\U0001F600", 7, std::nullopt},  // not in CP932
      {"ann", "", "#chat", 7, std::nullopt},
      {"ann", "Op", "#chat", 0, std::nullopt},
      {"lost", "Op", "#chat", 7, std::nullopt},
      {"nobody", "Op", "#chat", 7, std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = build_pingall_request(context, c.nick, c.first, c.second, c.token);
    ASSERT_EQ(request.has_value(), c.payload.has_value()) << c.nick << " " << c.second;
    if (!request) continue;
    EXPECT_EQ(request->message.type, 751);
    EXPECT_EQ(request->message.payload.view(), *c.payload);
  }
  EXPECT_TRUE(std::holds_alternative<RemoteTerminal>(build_pingall_request(context, "far", "Op", "x", 1)->user.terminal));
}

}  // namespace
}  // namespace korvane::user_lookup
