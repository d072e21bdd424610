// The transfer kinds through the dispatch: a transfer message whose arguments do not read (79),
// a transfer message relayed or refused (80) and the client's transfer state (89).

#include <gtest/gtest.h>

#include "commands/execution/transfer_services.hpp"
#include "execution_test_support.hpp"

namespace korvane::command_execution::testing {
namespace transfer_command_tests {

using session_registry::SessionHandle;

class TransferCommandTest : public ExecutionFixture {
 protected:
  // Kind 80 from the session: user, tail, file name, payload as the session decodes them.
  static SessionCommand transfer(const SessionHandle& from, std::uint8_t kind, std::string nick, std::string file) {
    auto command = command_of(SessionCommandKind::TransferRequest, from);
    const std::string payload = nick + " \"" + file + "\"";
    command.request = open_nap_session::CommandRequest{
        {protocol::Bytes::copy_of(nick), protocol::Bytes::copy_of(file), protocol::Bytes::copy_of(file),
         protocol::Bytes::copy_of(payload)},
        kind,
        false};
    return command;
  }

  static SessionCommand state(const SessionHandle& from, std::uint16_t type, std::string_view payload) {
    auto command = command_of(SessionCommandKind::TransferState, from);
    command.message_type = type;
    command.payload = protocol::Bytes::copy_of(payload);
    return command;
  }

  // The frames queued on the n-th committed session (1-based).
  std::vector<std::string> queued(std::size_t n) {
    std::vector<std::string> texts;
    while (auto message = receivers[n - 1].try_take()) {
      for (const auto& frame : message->frames) texts.push_back(frame_text(frame));
    }
    return texts;
  }

  // The initial share list of `pending` is still arriving.
  void share_list_arriving(SessionHandle pending) {
    auto services = std::make_shared<TransferServices>(*context->transfers);
    services->initial_shares_pending = [pending](const SessionHandle& handle) { return handle == pending; };
    auto made = std::make_shared<ExecutionContext>(*context);
    made->transfers = std::move(services);
    context = std::move(made);
  }
};

const std::string kNotOnline = "404 user carol is not online";

TEST_F(TransferCommandTest, InvalidArgumentsNoticeUnlessErrorsHidden) {
  const auto alice = online("alice", 1);
  const auto quiet = online("quiet", 2, SessionOptions{.hides_error = true});
  EXPECT_EQ(frames_of(command_of(SessionCommandKind::MalformedTransferRequest, alice)),
            std::vector<std::string>{"404 Invalid arguments"});
  EXPECT_EQ(frames_of(command_of(SessionCommandKind::MalformedTransferRequest, quiet)), std::vector<std::string>{});
}

TEST_F(TransferCommandTest, RelayedRefusedAndIgnored) {
  const auto alice = online("alice", 1);
  const auto bob = online("bob", 2);
  EXPECT_EQ(frames_of(transfer(alice, 0, "bob", "a b.mp3")), std::vector<std::string>{});
  EXPECT_EQ(queued(2), std::vector<std::string>{"607 alice \"a b.mp3\" 0"});
  EXPECT_EQ(frames_of(transfer(bob, 2, "alice", "a b.mp3")), std::vector<std::string>{});
  EXPECT_EQ(queued(1), std::vector<std::string>{"204 bob 0 0 \"a b.mp3\" 00000000000000000000000000000000 0"});
  // Nobody of that name: 206; ignored: the request echoed as 609; the same notice after both.
  EXPECT_EQ(frames_of(transfer(alice, 0, "carol", "x.mp3")),
            (std::vector<std::string>{"206 carol \"x.mp3\"", kNotOnline}));
  const auto carol = online("carol", 3);
  ASSERT_TRUE(registry->add_ignored_name(carol, "alice", std::nullopt).has_value());
  EXPECT_EQ(frames_of(transfer(alice, 0, "carol", "x.mp3")),
            (std::vector<std::string>{"609 carol \"x.mp3\"", kNotOnline}));
  EXPECT_TRUE(queued(3).empty());
}

TEST_F(TransferCommandTest, DownloadsWaitForTheOwnShareListAnswersDoNot) {
  const auto alice = online("alice", 1);
  (void)online("bob", 2);
  share_list_arriving(alice);
  const std::vector<std::string> pending{
      "609 bob \"x y.mp3\"",
      "404 Your shared files are still being registered. Search and download are unavailable until registration "
      "finishes."};
  EXPECT_EQ(frames_of(transfer(alice, 0, "bob", "x y.mp3")), pending);
  EXPECT_EQ(frames_of(transfer(alice, 1, "bob", "x y.mp3")), pending);
  EXPECT_TRUE(queued(2).empty());
  EXPECT_EQ(frames_of(transfer(alice, 2, "bob", "x y.mp3")), std::vector<std::string>{});
  EXPECT_EQ(queued(2),
            std::vector<std::string>{"204 alice 0 0 \"x y.mp3\" 00000000000000000000000000000000 0"});
}

TEST_F(TransferCommandTest, TransferStateCountsAndQueries) {
  const auto alice = online("alice", 1);
  const auto quiet = online("quiet", 2, SessionOptions{.hides_error = true});
  struct Case {
    const char* what;
    SessionHandle from;
    std::uint16_t type;
    std::string payload;
    std::optional<std::vector<std::string>> answer;
  };
  const std::vector<Case> cases = {
      {"three counts", alice, 8112, "1 2 3", std::vector<std::string>{"404 wrong number of arguments"}},
      {"three counts, errors hidden", quiet, 8112, "1 2 3", std::vector<std::string>{}},
      {"four counts", alice, 8112, "5 7 2 -1", std::vector<std::string>{}},
      {"a download starts", alice, 218, "", std::vector<std::string>{}},
      {"another user's counts", quiet, 8113, "alice", std::vector<std::string>{"8113 alice 6 7 2 -1"}},
      {"nobody's counts", alice, 8113, "carol", std::vector<std::string>{kNotOnline}},
      {"nobody's counts, errors hidden", quiet, 8113, "carol", std::vector<std::string>{}},
  };
  for (const Case& c : cases) EXPECT_EQ(frames_of(state(c.from, c.type, c.payload)), c.answer) << c.what;
  // A session that is gone: its counts cannot be updated, so the command ends without a list.
  ASSERT_TRUE(registry->unregister_session(alice, false).has_value());
  EXPECT_EQ(frames_of(state(alice, 218, "")), std::nullopt);
}

}  // namespace transfer_command_tests
}  // namespace korvane::command_execution::testing
