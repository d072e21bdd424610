#pragma once
// A command execution context over an in-memory session registry and a fresh main database: the
// runtime context built as start-up builds it (canned replies included), a login auth service,
// committed sessions whose egress queues the test reads, and the diagnostic lines written.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../../storage/accounts/account_test_fixture.hpp"
#include "../../state/session_registry/registry_test_support.hpp"
#include "commands/execution/execution_frame.hpp"
#include "commands/execution/reply_slot.hpp"
#include "commands/login/auth_service/login_auth_service.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "state/context/context_construction.hpp"

namespace korvane::command_execution::testing {

// "<type> <payload>" of one encoded frame.
inline std::string frame_text(const protocol::Bytes& frame) {
  const std::string_view bytes = frame.view();
  if (bytes.size() < 4) return "<short frame>";
  const auto type = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2]) |
                                                (static_cast<unsigned char>(bytes[3]) << 8));
  return std::to_string(type) + " " + std::string(bytes.substr(4));
}

inline std::vector<std::string> frame_texts(const std::vector<protocol::Bytes>& frames) {
  std::vector<std::string> texts;
  for (const auto& frame : frames) texts.push_back(frame_text(frame));
  return texts;
}

struct SessionOptions {
  std::uint8_t level = 1;
  bool utf8 = false;
  bool hides_error = false;
  std::uint64_t hidden = 0;  // the hidden user-mode categories
  std::optional<session_registry::AccountId> account;
  std::string password = "oldsecret";
  std::optional<std::array<std::uint8_t, 4>> ipv4;  // the address the login recorded; none: none
  std::string client;                                // the client software text
};

class ExecutionFixture : public accounts::testing::AccountStoreTest {
 protected:
  void SetUp() override {
    AccountStoreTest::SetUp();
    runtime_bootstrap::SessionRuntimeContextInputs inputs;
    inputs.session_registry = registry;
    inputs.server_name = "hub.example";
    inputs.frame_limit = 2048;
    auto built = runtime_bootstrap::new_session_runtime_context(std::move(inputs));
    ASSERT_TRUE(built.has_value());
    auto auth = login_auth::LoginAuthService::create(db(), 1, 1);
    ASSERT_TRUE(auth.has_value());
    built->login_auth = *auth;
    runtime_context = std::move(*built);
    rebuild();
  }

  // The execution context over the runtime context as it is now.
  void rebuild() {
    auto made = std::make_shared<ExecutionContext>(*make_execution_context(runtime_context));
    made->write_line = [this](std::string_view line) {
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(line);
    };
    made->handlers.notices.diagnostics = made->write_line;
    made->handlers.links.diagnostics = made->write_line;
    context = std::move(made);
  }

  ExecutionFrame frame(std::uint8_t depth = 0) const { return ExecutionFrame{context, nullptr, depth}; }

  void run(SessionCommand command, std::uint8_t depth = 0) {
    rt::block_on(runtime, execute_session_command(frame(depth), std::move(command)));
  }

  // Runs the command with a reply channel of the answer type and gives what it answered.
  template <class T>
  std::expected<T, rt::TryRecvError> answer_of(SessionCommand command) {
    auto [sender, receiver] = rt::oneshot::channel<T>();
    command.reply = std::move(sender);
    run(std::move(command));
    return receiver.try_recv();
  }

  // The frames a list-answering command gave; none when it released its slot unanswered.
  std::optional<std::vector<std::string>> frames_of(SessionCommand command) {
    auto answer = answer_of<FrameList>(std::move(command));
    if (!answer) return std::nullopt;
    return frame_texts(*answer);
  }

  static SessionCommand command_of(SessionCommandKind kind, std::optional<session_registry::SessionHandle> handle = {}) {
    SessionCommand command;
    command.kind = kind;
    command.handle = handle;
    command.client_address.ip.bytes = {192, 0, 2, 7};
    return command;
  }

  session_registry::SessionHandle online(const std::string& name, std::uint8_t n, SessionOptions options = {}) {
    using namespace session_registry::testing;
    auto handle = registry->reserve_additional_session(name, session_id(n)).value();
    auto channel = session_registry::create_client_egress(64000);
    auto identity = identity_of(name, options.level, options.account);
    identity.utf8_text = options.utf8;
    if (options.hidden != 0) identity.set_hidden_categories(options.hidden);
    identity.hides_error = identity.hides_error || options.hides_error;
    identity.secondary_text = options.client;
    if (options.ipv4) {
      const auto& ip = *options.ipv4;
      identity.ipv4_field = {1, ip[0], ip[1], ip[2], ip[3]};
    }
    EXPECT_TRUE(registry
                    ->commit_session(handle, session_registry::CommitRequest{
                                                 .egress = channel.egress,
                                                 .identity = identity,
                                                 .login_password = protocol::SecretBytes(options.password),
                                                 .peer_address = ipv4(192, 0, 2, n)})
                    .has_value());
    receivers.push_back(std::move(channel.receiver));
    return handle;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(lines_mutex);
    return lines;
  }

  std::shared_ptr<session_registry::SessionRegistry> registry = session_registry::SessionRegistry::create();
  runtime_bootstrap::SessionRuntimeContext runtime_context;
  std::shared_ptr<const ExecutionContext> context;
  std::vector<session_registry::EgressReceiver> receivers;
  std::mutex lines_mutex;
  std::vector<std::string> lines;
  // Last, so that it stops before anything its tasks may touch goes.
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 2}};
};

}  // namespace korvane::command_execution::testing
