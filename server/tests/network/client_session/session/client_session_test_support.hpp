#pragma once
// The client session tests' fixture: one session over a real loopback connection, its commands
// handed to a fake command execution, and the same after an accepted login.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loopback_test_support.hpp"
#include "network/client_session/session/plain_session.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::open_nap_session {
namespace client_session_testing {

namespace asio = boost::asio;
using Kind = SessionExitReason::Kind;
using namespace std::chrono_literals;

constexpr std::size_t kMaxPayload = 64;

using loopback_testing::le_frame;

protocol::Bytes frame_bytes(std::uint16_t type, std::string_view payload) {
  return protocol::Bytes::from_string(le_frame(type, payload));
}

// Command execution as a test writes it: called with each command the session queues.
using FakeExecution = std::function<rt::Awaitable<void>(SessionCommand)>;

// What the test keeps of a queued command (the command itself goes to the fake execution).
struct SeenCommand {
  SessionCommandKind kind = SessionCommandKind::CapacityNotice;
  std::string nickname;     // of a login
  std::string server_text;  // of a login
  std::uint16_t port = 0;   // of a login
};

struct Outcome {
  SessionExitReason reason;
  std::string written;  // what the client received before the close
  std::vector<SeenCommand> commands;
};

class ClientSessionTest : public loopback_testing::LoopbackSocketTest {
 protected:
  ClientSessionTest() {
    context.login_timeout_ms = std::make_shared<std::atomic<std::uint64_t>>(5000);
    context.max_payload = kMaxPayload;
    context.buffer_limit = kMaxPayload + 4;
    context.received_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    context.transmitted_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto [sender, receiver] = rt::watch::channel<bool>(false);
    shutdown_sender.emplace(std::move(sender));
    context.shutdown = std::move(receiver);
    auto [settings_sender, settings_receiver] = rt::watch::channel<open_nap_settings::RuntimeConfiguration>(
        open_nap_settings::RuntimeConfiguration{open_nap_settings::ClientProtocolSettings{}, "server.example"});
    settings_keeper.emplace(std::move(settings_sender));
    context.client_settings = std::move(settings_receiver);
  }

  // Runs one session over a connection on which the client has already sent `bytes` (and then
  // closed its sending side when asked). Commands go to `execution`, or are dropped unanswered.
  Outcome drive(const std::string& bytes, bool close_after, FakeExecution execution = {},
                std::size_t queue_slots = 4, int client = -1) {
    if (client < 0) client = connect_and_send(bytes, false);
    if (close_after) ::shutdown(client, SHUT_WR);
    auto commands_seen = std::make_shared<std::vector<SeenCommand>>();
    auto [commands, queue] = rt::mpsc::bounded<SessionCommand>(queue_slots);
    if (prefill_queue) {
      for (std::size_t i = 0; i < queue_slots; ++i) (void)commands.try_send(SessionCommand{});
    }
    auto pump = rt::spawn(runtime.context(), [](rt::mpsc::Receiver<SessionCommand> queue, FakeExecution execution,
                                                std::shared_ptr<std::vector<SeenCommand>> seen,
                                                bool hold) -> rt::Awaitable<void> {
      if (hold) {
        co_await rt::sleep(60s);
        co_return;
      }
      while (auto command = co_await queue.recv()) {
        SeenCommand copy{command->kind, {}, {}, 0};
        if (command->login) {
          copy.nickname = command->login->record.nickname;
          copy.server_text = command->login->record.server_text;
          copy.port = command->login->message.port;
        }
        seen->push_back(std::move(copy));
        if (execution) co_await execution(std::move(*command));
      }
    }(std::move(queue), std::move(execution), commands_seen, prefill_queue));
    const SessionExitReason reason = rt::block_on(runtime, [&]() -> rt::Awaitable<SessionExitReason> {
      SessionHandOver hand_over(co_await accept_next());
      hand_over.peer = hand_over.stream.remote_endpoint();
      hand_over.local = hand_over.stream.local_endpoint();
      co_return co_await run_plain_session(std::move(hand_over), context, std::move(commands));
    }());
    pump.abort();
    // What the session wrote is there by now; a lingering close need not be awaited.
    std::string written = read_and_close(client, 200ms);
    return Outcome{reason, std::move(written), std::move(*commands_seen)};
  }

  ConnectionContext context;
  std::optional<rt::watch::Sender<bool>> shutdown_sender;
  std::optional<rt::watch::Sender<open_nap_settings::RuntimeConfiguration>> settings_keeper;
  bool prefill_queue = false;
};

rt::Awaitable<void> answer_login(SessionCommand command, LoginAnswer answer) {
  EXPECT_EQ(command.kind, SessionCommandKind::Login);
  if (command.login) (void)command.login->answer_sender.try_send(std::move(answer));
  co_return;
}

class ClientSessionAfterLoginTest : public ClientSessionTest {
 protected:
  // The client closes its sending side after `after` unless a command's reply must come first
  // (the end of input ends a wait for a reply).
  Outcome run_logged_in(const std::string& after, FakeExecution more = {}, bool close_after = true) {
    LoginAccepted accepted;
    accepted.identity = std::make_shared<SessionIdentity>(SessionIdentity{"nick", false});
    accepted.channel_list_word = channel_list_word;
    auto answer = std::make_shared<LoginAnswer>(LoginAnswer{LoginAnswer::Kind::Accepted, {}, {}, std::move(accepted)});
    return drive(le_frame(2, "nick pass 6699 \"client 1\" 3") + after, close_after,
                 [answer, more](SessionCommand command) -> rt::Awaitable<void> {
                   if (command.kind == SessionCommandKind::Login) {
                     co_await answer_login(std::move(command), std::move(*answer));
                   } else if (more) {
                     co_await more(std::move(command));
                   }
                 });
  }

  // Replaces the live client settings.
  void use_client_settings(open_nap_settings::ClientProtocolSettings settings) {
    auto [sender, receiver] = rt::watch::channel<open_nap_settings::RuntimeConfiguration>(
        open_nap_settings::RuntimeConfiguration{std::move(settings), "server.example"});
    settings_keeper.emplace(std::move(sender));
    context.client_settings = std::move(receiver);
  }

  std::uint64_t channel_list_word = ~std::uint64_t{0};
};

}  // namespace client_session_testing
}  // namespace korvane::open_nap_session
