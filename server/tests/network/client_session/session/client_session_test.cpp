// The client session over real loopback sockets: what it answers and how it ends before login,
// the login hand-off and the frames behind it, the frames after login, and the cap on what it
// reads while it waits for a command.
#include "network/client_session/session/client_session.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client_session_test_support.hpp"
#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "commands/login/consent/consent_store.hpp"
#include "loopback_test_support.hpp"
#include "network/client_session/commands/session_command_runner.hpp"
#include "network/client_session/session/consent_notice.hpp"
#include "network/client_session/session/plain_session.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {
namespace client_session_testing {

struct PreLoginCase {
  std::string name;
  std::string bytes;
  SessionExitReason reason;
  std::string written;
};

TEST_F(ClientSessionTest, FramesBeforeLogin) {
  const auto peer_closed = SessionExitReason::of(Kind::PeerClosed);
  const auto framing = SessionExitReason::rejected(Framing{});
  const std::vector<PreLoginCase> table{
      {"resume request answered in every phase", le_frame(215, "x"), peer_closed, le_frame(217, "")},
      {"ignored and share frames dropped", le_frame(14, "a") + le_frame(100, "share") + le_frame(19999, ""),
       peer_closed, ""},
      {"password check with one argument dropped", le_frame(11, "user"), peer_closed, ""},
      {"an extension frame the session does not offer", le_frame(9240, ""), peer_closed, ""},
      {"new-user login", le_frame(6, "nick pass"), SessionExitReason::rejected(WrongMessageType{6}), ""},
      {"server statistics before login", le_frame(10123, ""), SessionExitReason::rejected(WrongMessageType{10123}), ""},
      {"malformed login", le_frame(2, "nick"), SessionExitReason::rejected(MalformedLogin{}), ""},
      {"exactly the maximum payload", le_frame(14, std::string(kMaxPayload, 'p')), peer_closed, ""},
      {"a header announcing one byte more", le_frame(14, std::string(kMaxPayload + 1, 'p')).substr(0, 4), framing, ""},
      {"garbage", std::string("\xff\xff\xff\xff garbage", 12), framing, ""},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    const auto outcome = drive(c.bytes, true);
    EXPECT_EQ(to_string(outcome.reason), to_string(c.reason));
    EXPECT_EQ(outcome.written, c.written);
    EXPECT_TRUE(outcome.commands.empty());
  }
}

TEST_F(ClientSessionTest, ARaisedShutdownEndsTheSessionBeforeAnythingIsRead) {
  shutdown_sender->send(true);
  const auto outcome = drive(le_frame(215, ""), false);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::Shutdown));
  EXPECT_EQ(outcome.written, "");
  EXPECT_EQ(context.received_bytes->load(), 0u);
}

TEST_F(ClientSessionTest, ASilentClientEndsAtTheLoginTimeLimit) {
  context.login_timeout_ms->store(100);
  const auto outcome = drive("", false);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::LoginTimeout));
}

TEST_F(ClientSessionTest, ALoginWithoutClientSettingsIsRefusedAsInfrastructure) {
  context.client_settings.reset();
  const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false);
  EXPECT_EQ(outcome.reason, SessionExitReason::login_rejected(RegisteredLoginRejection::Infrastructure));
  EXPECT_TRUE(outcome.commands.empty());
}

TEST_F(ClientSessionTest, ALoginThatCommandExecutionDropsEndsAsAnUnansweredLogin) {
  const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::AuthenticationChannelClosed));
  ASSERT_EQ(outcome.commands.size(), 1u);
  EXPECT_EQ(outcome.commands[0].kind, SessionCommandKind::Login);
}

TEST_F(ClientSessionTest, TheLoginTimerFiringWhileTheQueueIsFullIsEventQueueFull) {
  context.login_timeout_ms->store(100);
  prefill_queue = true;
  const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false, {}, 1);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::EventQueueFull));
}

// A login runs beside its session in a slot of the login pool, whatever other commands hold of
// the handler slots; one that finds every login slot taken starts in the first one freed, and
// the command queue sees neither.
TEST_F(ClientSessionTest, ALoginRunsInALoginSlotAndWaitsOnlyForOne) {
  struct Case {
    std::string name;
    bool hold_login_slot;
  };
  for (const Case& c : {Case{"every handler slot held", false}, Case{"every login slot held, one freed", true}}) {
    SCOPED_TRACE(c.name);
    auto runner = std::make_shared<SessionCommandRunner>();
    auto held_handler_slot = runner->slots.try_acquire();
    ASSERT_TRUE(held_handler_slot.has_value());
    auto in_login_slot = std::make_shared<bool>(false);
    runner->execute = [in_login_slot, runner = runner.get()](SessionCommand command,
                                                              handler_slot::HandlerSlotScope* scope) -> rt::Awaitable<void> {
      *in_login_slot = scope != nullptr && scope->holds_slot() && runner->login_slots.free_slots() == 0;
      LoginAnswer answer{LoginAnswer::Kind::RefusedWithReply, RegisteredLoginRejection::AccountDisabled,
                         frame_bytes(404, "in a slot"), std::nullopt};
      co_await answer_login(std::move(command), std::move(answer));
    };
    context.command_runner = runner;
    prefill_queue = true;
    std::optional<rt::JoinHandle<void>> release;
    if (c.hold_login_slot) {
      auto held = runner->login_slots.try_acquire();
      ASSERT_TRUE(held.has_value());
      release = rt::spawn(runtime.context(), [](handler_slot::HandlerSlotGrant grant) -> rt::Awaitable<void> {
        co_await rt::sleep(100ms);
        grant.release();
      }(std::move(*held)));
    }
    const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false, {}, 1);
    EXPECT_EQ(outcome.reason, SessionExitReason::login_rejected(RegisteredLoginRejection::AccountDisabled));
    EXPECT_EQ(outcome.written, le_frame(404, "in a slot"));
    EXPECT_TRUE(*in_login_slot);
    EXPECT_EQ(runner->login_slots.free_slots(), 1u);
    EXPECT_EQ(runner->slots.free_slots(), 0u);
    EXPECT_TRUE(outcome.commands.empty());
  }
}

// A login still waiting for a login slot when the login time limit passes ends the session as a
// full command queue does.
TEST_F(ClientSessionTest, TheLoginTimerFiringWhileEveryLoginSlotIsHeldIsEventQueueFull) {
  auto runner = std::make_shared<SessionCommandRunner>();
  auto held = runner->login_slots.try_acquire();
  ASSERT_TRUE(held.has_value());
  auto started = std::make_shared<bool>(false);
  runner->execute = [started](SessionCommand, handler_slot::HandlerSlotScope*) -> rt::Awaitable<void> {
    *started = true;
    co_return;
  };
  context.command_runner = runner;
  context.login_timeout_ms->store(100);
  const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::EventQueueFull));
  EXPECT_FALSE(*started);
  EXPECT_TRUE(outcome.commands.empty());
}

TEST_F(ClientSessionTest, FramesBehindTheLoginAreHandledAfterTheWelcomeWithoutNewInput) {
  LoginAccepted accepted;
  accepted.identity = std::make_shared<SessionIdentity>(SessionIdentity{"nick", false});
  accepted.welcome.first = {frame_bytes(3, "first")};
  accepted.welcome.second = {frame_bytes(108, "second")};
  accepted.welcome.trailing = std::vector<protocol::Bytes>{frame_bytes(425, "last")};
  auto answer = std::make_shared<LoginAnswer>(LoginAnswer{LoginAnswer::Kind::Accepted, {}, {}, std::move(accepted)});
  // Login, then a resume request and an echo in the same write; the client sends nothing more.
  const std::string bytes = le_frame(2, "  nick  pass 6699 \"client 1\" 3") + le_frame(215, "") + le_frame(4, "echo");
  const auto outcome = drive(bytes, true, [answer](SessionCommand command) {
    return answer_login(std::move(command), std::move(*answer));
  });
  EXPECT_EQ(outcome.written, le_frame(3, "first") + le_frame(108, "second") + le_frame(425, "last") +
                                 le_frame(217, "") + le_frame(4, "echo"));
  ASSERT_EQ(outcome.commands.size(), 1u);
  EXPECT_EQ(outcome.commands[0].nickname, "nick");
  EXPECT_EQ(outcome.commands[0].server_text, "server.example");
  EXPECT_EQ(outcome.commands[0].port, 6699);
}

TEST_F(ClientSessionTest, ARefusedLoginWritesItsReplyAndEndsWithItsKind) {
  auto answer = std::make_shared<LoginAnswer>(LoginAnswer{LoginAnswer::Kind::RefusedWithReply,
                                                          RegisteredLoginRejection::AccountDisabled,
                                                          frame_bytes(404, "disabled"), std::nullopt});
  const auto outcome = drive(le_frame(2, "nick pass 6699 \"client 1\" 3"), false, [answer](SessionCommand command) {
    return answer_login(std::move(command), std::move(*answer));
  });
  EXPECT_EQ(outcome.reason, SessionExitReason::login_rejected(RegisteredLoginRejection::AccountDisabled));
  EXPECT_EQ(outcome.written, le_frame(404, "disabled"));
}

TEST_F(ClientSessionTest, AWrongPasswordBeforeLoginEndsTheSessionAfterItsReply) {
  const auto outcome = drive(le_frame(11, "user secret"), false, [](SessionCommand command) -> rt::Awaitable<void> {
    EXPECT_EQ(command.kind, SessionCommandKind::PasswordCheck);
    EXPECT_FALSE(command.logged_in);
    EXPECT_TRUE(command.secret && command.secret->expose() == "secret");
    auto* reply = std::get_if<PasswordCheckReply>(&command.reply);
    if (reply) {
      (void)std::move(*reply).send(PasswordCheckAnswer{PasswordCheckAnswerKind::ReplyThenWrongPassword,
                                                       {frame_bytes(404, "wrong")}});
    }
    co_return;
  });
  EXPECT_EQ(outcome.reason, SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword));
  EXPECT_EQ(outcome.written, le_frame(404, "wrong"));
}

TEST_F(ClientSessionTest, ANicknameQueryWrittenBackThenTheSessionGoesOn) {
  // The client keeps its side open (the end of input would end the wait for the reply); the
  // frame after the resume request ends the session.
  const auto outcome = drive(le_frame(7, "nick") + le_frame(215, "") + le_frame(6, ""), false,
                             [](SessionCommand command) -> rt::Awaitable<void> {
                               auto* reply = std::get_if<FrameOrExitReply>(&command.reply);
                               if (reply) (void)std::move(*reply).send(frame_bytes(8, "free"));
                               co_return;
                             });
  EXPECT_EQ(outcome.reason, SessionExitReason::rejected(WrongMessageType{6}));
  EXPECT_EQ(outcome.written, le_frame(8, "free") + le_frame(217, ""));
}

TEST_F(ClientSessionTest, InputSentAfterTheSessionHasReadAllThereWasIsReadInTurn) {
  // Each frame goes once the answer to the one before is back, so every read before it took all
  // there was and the session waits for more; the last frame comes in two writes.
  const int client = connect_and_send(le_frame(7, "nick"), false);
  std::string answers;
  std::thread later([client, &answers] {
    answers += test_helpers::receive_until_quiet(client, 10s, le_frame(8, "free").size());
    const std::string resume = le_frame(215, "");
    EXPECT_EQ(::write(client, resume.data(), resume.size()), static_cast<ssize_t>(resume.size()));
    answers += test_helpers::receive_until_quiet(client, 10s, le_frame(217, "").size());
    const std::string last = le_frame(6, "");
    EXPECT_EQ(::write(client, last.data(), 2), 2);
    EXPECT_EQ(::write(client, last.data() + 2, last.size() - 2), static_cast<ssize_t>(last.size() - 2));
  });
  const auto outcome = drive("", false,
                             [](SessionCommand command) -> rt::Awaitable<void> {
                               auto* reply = std::get_if<FrameOrExitReply>(&command.reply);
                               if (reply) (void)std::move(*reply).send(frame_bytes(8, "free"));
                               co_return;
                             },
                             4, client);
  later.join();
  EXPECT_EQ(outcome.reason, SessionExitReason::rejected(WrongMessageType{6}));
  EXPECT_EQ(answers, le_frame(8, "free") + le_frame(217, ""));
}

struct AfterLoginCase {
  std::string name;
  std::string bytes;
  SessionExitReason reason;
  std::string written;
  std::size_t unknown_lines;
};

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

TEST_F(ClientSessionAfterLoginTest, FramesNoHandlerTakes) {
  const auto peer_closed = SessionExitReason::of(Kind::PeerClosed);
  const std::vector<AfterLoginCase> table{
      {"two frames of one unknown type log once", le_frame(8035, "") + le_frame(8035, ""), peer_closed, "", 1},
      {"a different type logs again", le_frame(8035, "") + le_frame(30000, ""), peer_closed, "", 2},
      {"a link-only type ends the session", le_frame(8005, ""), SessionExitReason::rejected(WrongMessageType{8005}), "",
       0},
      {"new-user login ends the session", le_frame(6, ""), SessionExitReason::rejected(WrongMessageType{6}), "", 0},
      {"nickname check dropped", le_frame(7, "x"), peer_closed, "", 0},
      {"ignored in every phase", le_frame(14, ""), peer_closed, "", 0},
      {"echo and server statistics answered", le_frame(4, "hi") + le_frame(10123, ""), peer_closed,
       le_frame(4, "hi") + le_frame(10124, "0 0 0 0 0"), 0},
      {"probe answers in any case are taken", le_frame(752, "SERVER") + le_frame(752, "Server") + le_frame(642, ""),
       peer_closed, "", 0},
      {"a near probe answer goes on to the dispatch, whose user ping needs the registered handle",
       le_frame(752, "servers"), SessionExitReason::of(Kind::Io), "", 0},
      {"a share frame goes to the share path, not to the tail", le_frame(100, "x"), peer_closed, "", 0},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const auto outcome = run_logged_in(c.bytes);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(to_string(outcome.reason), to_string(c.reason));
    EXPECT_EQ(outcome.written, c.written);
    EXPECT_EQ(count_of(lines, "KORVANE_UNKNOWN_FRAME_DROPPED user=nick ip=127.0.0.1 message_type="), c.unknown_lines)
        << lines;
  }
}

TEST_F(ClientSessionAfterLoginTest, ASecondLoginEndsTheSessionAfterItsReply) {
  const auto outcome = run_logged_in(le_frame(2, "again"), [](SessionCommand command) -> rt::Awaitable<void> {
    EXPECT_EQ(command.kind, SessionCommandKind::RepeatedLogin);
    auto* reply = std::get_if<FramesReply>(&command.reply);
    if (reply) (void)std::move(*reply).send(std::vector<protocol::Bytes>{frame_bytes(404, "already")});
    co_return;
  }, false);
  EXPECT_EQ(outcome.reason, SessionExitReason::rejected(SecondLogin{}));
  EXPECT_EQ(outcome.written, le_frame(404, "already"));
}

TEST_F(ClientSessionAfterLoginTest, AnOfflineServiceFrameWithoutARegisteredHandleIsIo) {
  const auto outcome = run_logged_in(le_frame(10500, ""));
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::Io));
}

TEST_F(ClientSessionAfterLoginTest, DispatchedFramesAreAnsweredInTheirOrder) {
  channel_list_word = 5;
  std::vector<std::uint64_t> words;
  // The statistics request and the channel list need no registered handle; a new-user login
  // after them ends the session once both are answered.
  const auto outcome = run_logged_in(
      le_frame(214, "") + le_frame(617, "") + le_frame(6, ""),
      [&words](SessionCommand command) -> rt::Awaitable<void> {
        if (command.channel_list_word) words.push_back(*command.channel_list_word);
        auto* reply = std::get_if<FramesReply>(&command.reply);
        const std::string name(kind_row(command.kind).name);
        if (reply) (void)std::move(*reply).send(std::vector<protocol::Bytes>{frame_bytes(404, name + " 1"), frame_bytes(404, name + " 2")});
        co_return;
      },
      false);
  EXPECT_EQ(outcome.reason, SessionExitReason::rejected(WrongMessageType{6}));
  EXPECT_EQ(outcome.written, le_frame(404, "ServerStats 1") + le_frame(404, "ServerStats 2") +
                                 le_frame(404, "ChannelList 1") + le_frame(404, "ChannelList 2"));
  ASSERT_EQ(outcome.commands.size(), 3u);
  EXPECT_EQ(outcome.commands[1].kind, SessionCommandKind::ServerStats);
  EXPECT_EQ(outcome.commands[2].kind, SessionCommandKind::ChannelList);
  EXPECT_EQ(words, std::vector<std::uint64_t>{5});
}

// Commands sent together with the close behind them: the first one's wait for its late answer
// reads the close, and each command after it still reaches execution, in its order; the client,
// which only closed its sending side, reads every answer.
TEST_F(ClientSessionAfterLoginTest, CommandsSentBeforeTheCloseAreAllCarriedOut) {
  channel_list_word = 5;
  const auto outcome = run_logged_in(
      le_frame(214, "") + le_frame(617, "") + le_frame(214, ""),
      [](SessionCommand command) -> rt::Awaitable<void> {
        co_await rt::sleep(50ms);
        auto* reply = std::get_if<FramesReply>(&command.reply);
        if (reply) (void)std::move(*reply).send(std::vector<protocol::Bytes>{frame_bytes(404, "late")});
      });
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::PeerClosed));
  ASSERT_EQ(outcome.commands.size(), 4u);
  EXPECT_EQ(outcome.commands[1].kind, SessionCommandKind::ServerStats);
  EXPECT_EQ(outcome.commands[2].kind, SessionCommandKind::ChannelList);
  EXPECT_EQ(outcome.commands[3].kind, SessionCommandKind::ServerStats);
  EXPECT_EQ(outcome.written, le_frame(404, "late") + le_frame(404, "late") + le_frame(404, "late"));
}

TEST_F(ClientSessionAfterLoginTest, AReplyChannelDroppedUnansweredEndsTheSessionWithIo) {
  const auto outcome = run_logged_in(le_frame(214, ""), [](SessionCommand) -> rt::Awaitable<void> { co_return; }, false);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::Io));
  EXPECT_EQ(outcome.written, "");
}

struct ConsentCase {
  std::string name;
  bool enabled;
  std::string body;
  bool utf8;
  std::string written;
  std::size_t skipped_lines;
};

TEST_F(ClientSessionAfterLoginTest, TheConsentNoticeFollowsAnAcceptedLoginWhileConsentIsRequired) {
  const std::vector<ConsentCase> table{
      {"the phrase put in everywhere", true, "Say {phrase}, then {phrase}!", false, le_frame(205, "Bot Say yes, then yes!"), 0},
      {"no placeholder", true, "Terms", false, le_frame(205, "Bot Terms"), 0},
      {"line breaks as CR LF", true, "one\ntwo\rthree", false, le_frame(205, "Bot one\r\ntwo\r\nthree"), 0},
      {"not required", false, "Terms", false, "", 0},
      {"a blank text", true, " \r\n\t", false, "", 0},
      {"a character CP932 lacks", true, "Smile \xF0\x9F\x98\x80", false, "", 1},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    open_nap_settings::ClientProtocolSettings settings;
    settings.login_message_sender = "Bot";
    settings.consent.enabled = c.enabled;
    settings.consent.body = c.body;
    settings.consent.accept_phrase = "yes";
    use_client_settings(std::move(settings));
    testing::internal::CaptureStderr();
    const auto outcome = run_logged_in("");
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::PeerClosed));
    EXPECT_EQ(outcome.written, c.written);
    EXPECT_EQ(count_of(lines, "KORVANE_CONSENT_NOTICE_DEGRADED user=nick ip=127.0.0.1 error_id=optional-frame-skipped"),
              c.skipped_lines)
        << lines;
  }
}

TEST_F(ClientSessionAfterLoginTest, AValidAcceptanceInTheConsentStoreWithholdsTheNotice) {
  open_nap_settings::ClientProtocolSettings settings;
  settings.login_message_sender = "Bot";
  settings.consent.enabled = true;
  settings.consent.body = "Terms";
  settings.consent.accept_phrase = "yes";
  settings.consent.retention_days = 30;
  use_client_settings(settings);
  login_consent::ConsentSettings read_settings;
  read_settings.enabled = true;
  read_settings.accept_phrase = "yes";
  read_settings.retention_days = 30;
  const std::int64_t day = 86400;
  const struct {
    std::string name;
    std::int64_t accepted_days_ago;
    std::string written;
  } table[] = {
      {"accepted 10 days ago", 10, ""},
      {"accepted 31 days ago", 31, le_frame(205, "Bot Terms")},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    db::testing::TempDatabase temp;
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened.has_value());
    auto store = std::make_shared<login_consent::ConsentStore>(login_consent::ConsentStore{std::move(*opened), {}});
    const std::int64_t accepted_at = login_consent::consent_now() - c.accepted_days_ago * day;
    ASSERT_TRUE(login_consent::record_consent_reply_in_store(*store, read_settings, "nick", "yes", accepted_at));
    context.consent_store = store;
    EXPECT_EQ(run_logged_in("").written, c.written);
  }

  // A store it cannot read: the notice goes out after the state-unreadable line.
  db::testing::TempDatabase empty;
  context.consent_store = std::make_shared<login_consent::ConsentStore>(login_consent::ConsentStore{db::MainDatabase(empty.path()), {}});
  testing::internal::CaptureStderr();
  const auto unreadable = run_logged_in("");
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unreadable.written, le_frame(205, "Bot Terms"));
  EXPECT_EQ(count_of(lines, "KORVANE_CONSENT_NOTICE_DEGRADED user=nick ip=127.0.0.1 error_id=state-unreadable"), 1u)
      << lines;
}

TEST(ConsentNotice, StatesThatGetTheNotice) {
  using login_consent::ConsentState;
  EXPECT_FALSE(consent_notice_due(ConsentState::NotRequired));
  EXPECT_TRUE(consent_notice_due(ConsentState::Required));
  EXPECT_FALSE(consent_notice_due(ConsentState::Approved));
  EXPECT_TRUE(consent_notice_due(ConsentState::Banned));
  EXPECT_TRUE(consent_notice_due(std::unexpected(db::StoreError(db::StoreErrorKind::Storage))));
}

TEST_F(ClientSessionTest, WhileACommandWaitsTheSessionReadsNoMoreThanTheDecoderAndTheSpillBufferHold) {
  // The nickname query is answered only after the client has flooded the connection.
  const int client = connect_client();
  std::string flood = le_frame(7, "nick");
  while (flood.size() < 64 * 1024) flood += le_frame(14, std::string(kMaxPayload, 'f'));
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
  std::size_t sent = 0;
  while (sent < flood.size()) {
    const ssize_t n = ::write(client, flood.data() + sent, flood.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) & ~O_NONBLOCK);
  auto received = context.received_bytes;
  std::uint64_t seen_while_waiting = 0;
  const auto outcome = drive("", false, [&seen_while_waiting, received](SessionCommand) -> rt::Awaitable<void> {
    co_await rt::sleep(200ms);
    seen_while_waiting = received->load();
    co_return;  // the reply is dropped: the session ends with Io
  }, 4, client);
  EXPECT_EQ(outcome.reason, SessionExitReason::of(Kind::Io));
  // Both hold the decoder's maximum buffered bytes; the query itself was taken from the decoder.
  EXPECT_GT(seen_while_waiting, 0u);
  EXPECT_LE(seen_while_waiting, 2 * context.buffer_limit + 8);
}

struct NicknameCase {
  std::string name;
  std::string bytes;
  bool utf8;
  std::optional<std::string> nickname;
};

TEST(LoginNickname, DecodingTrimmingAndCutting) {
  const std::string forty(40, 'n');
  std::string cp932_forty;
  std::string utf8_thirty_two;
  for (int i = 0; i < 40; ++i) cp932_forty += "\x82\xa0";  // HIRAGANA LETTER A
  for (int i = 0; i < 32; ++i) utf8_thirty_two += "\xe3\x81\x82";
  const std::vector<NicknameCase> table{
      {"40 characters cut to 32", forty, false, std::string(32, 'n')},
      {"40 two-byte characters keep 32 characters", cp932_forty, false, utf8_thirty_two},
      {"spaces and ideographic spaces trimmed", "  \x81\x40nick\x81\x40  ", false, "nick"},
      {"invalid CP932", "\x82\xff", false, std::nullopt},
      {"invalid UTF-8 in a UTF-8 session", "\xc3\x28", true, std::nullopt},
      {"UTF-8 kept as sent", "n\xc3\xa9", true, "n\xc3\xa9"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(login_nickname(c.bytes, c.utf8), c.nickname);
  }
}

TEST(LoginRecord, ControlCharactersAndAnEmptyServerTextAreRefused) {
  const SocketAddress peer{asio::ip::make_address("192.0.2.1"), 4000};
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(build_login_record({}, now, peer, "nick", std::nullopt, "server"));
  EXPECT_TRUE(build_login_record({}, now, peer, "", std::nullopt, "server"));
  EXPECT_FALSE(build_login_record({}, now, peer, "ni\tck", std::nullopt, "server"));
  EXPECT_FALSE(build_login_record({}, now, peer, "ni\xc2\x85" "ck", std::nullopt, "server"));
  EXPECT_FALSE(build_login_record({}, now, peer, "nick", std::nullopt, ""));
  EXPECT_FALSE(build_login_record({}, now, peer, "nick", std::nullopt, "ser\x7fver"));
}

TEST(LoginNotice, LineBreaksBecomeCrLfAndAnEmptyBodyIsNotSent) {
  open_nap_settings::ClientProtocolSettings settings;
  settings.login_notice_enabled = true;
  settings.login_message_sender = "Bot";
  settings.login_notice_body = "one\ntwo\r\nthree\rfour";
  auto frame = build_login_notice_frame(settings, false, true, 1000);
  ASSERT_TRUE(frame && *frame);
  EXPECT_EQ((*frame)->view(), le_frame(205, "Bot one\r\ntwo\r\nthree\r\nfour"));
  EXPECT_FALSE(build_login_notice_frame(settings, true, true, 1000));
  settings.login_notice_body.clear();
  EXPECT_FALSE(build_login_notice_frame(settings, false, true, 1000));
  settings.login_notice_body = "long";
  auto too_long = build_login_notice_frame(settings, false, true, 4);
  ASSERT_TRUE(too_long);
  EXPECT_FALSE(*too_long);
}

TEST(AbnormalCloseLine, OnlyReasonsThatPointToAFaultWriteALine) {
  const std::string label = "user=nick ip=192.0.2.1";
  EXPECT_EQ(abnormal_close_line(SessionExitReason::rejected(WrongMessageType{6}), label),
            "KORVANE_SESSION_CLOSED_ABNORMALLY user=nick ip=192.0.2.1 reason=wrong-message-type message_type=6");
  EXPECT_EQ(abnormal_close_line(SessionExitReason::of(Kind::Io), label),
            "KORVANE_SESSION_CLOSED_ABNORMALLY user=nick ip=192.0.2.1 reason=io");
  EXPECT_EQ(abnormal_close_line(SessionExitReason::rejected(Framing{}), label),
            "KORVANE_SESSION_CLOSED_ABNORMALLY user=nick ip=192.0.2.1 reason=framing");
  for (const auto& quiet : {SessionExitReason::of(Kind::PeerClosed), SessionExitReason::of(Kind::GhostKill),
                            SessionExitReason::rejected(SecondLogin{}),
                            SessionExitReason::login_rejected(RegisteredLoginRejection::WrongPassword)}) {
    EXPECT_FALSE(abnormal_close_line(quiet, label)) << to_string(quiet);
  }
}

TEST(SessionEndLine, AbsentFieldsAreDashesAndTheGhostPortsFollowThePong) {
  const auto now = SessionClock::now();
  SessionEndFacts facts;
  facts.user = "nick";
  facts.ip = "192.0.2.1";
  facts.peer_port = 4000;
  facts.logged_in_at = now - 3s;
  facts.last_received = LastFrame{205, now - 1500ms};
  facts.last_pong = now - 20ms;
  facts.ghost_ports = std::pair<std::uint16_t, std::uint16_t>{5000, 8888};
  facts.reason = SessionExitReason::of(Kind::GhostKill);
  EXPECT_EQ(session_end_line(facts, now),
            "KORVANE_SESSION_END user=nick ip=192.0.2.1 peer_port=4000 local_port=- connected_seconds=3 "
            "last_received_message_type=205 last_received_ago_ms=1500 last_sent_message_type=- last_sent_ago_ms=- "
            "last_sent_payload_bytes=- last_pong_ago_ms=20 new_peer_port=5000 new_local_port=8888 end=GhostKill");
}

}  // namespace client_session_testing
}  // namespace korvane::open_nap_session
