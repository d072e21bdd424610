// Kinds 81 to 84 in command execution: the invalid-arguments notices of a queue limit and a
// direct browse, and the relays' answers handed back to the sender.

#include <gtest/gtest.h>

#include "execution_test_support.hpp"

namespace korvane::command_execution {
namespace browse_queue_commands_tests {

using testing::ExecutionFixture;
using testing::SessionOptions;
using Frames = std::vector<std::string>;

class BrowseQueueCommandTest : public ExecutionFixture {
 protected:
  SessionCommand relay_command(SessionCommandKind kind, const session_registry::SessionHandle& who,
                               std::vector<std::string_view> fields, std::uint8_t request_kind = 0) {
    auto command = command_of(kind, who);
    open_nap_session::CommandRequest request;
    for (auto field : fields) request.fields.push_back(protocol::Bytes::copy_of(field));
    request.kind = request_kind;
    command.request = std::move(request);
    return command;
  }

  Frames answer(SessionCommand command) { return frames_of(std::move(command)).value_or(Frames{"<aborted>"}); }
};

TEST_F(BrowseQueueCommandTest, InvalidArgumentsNotices) {
  const auto user = online("user", 1);
  const auto quiet = online("quiet", 2, SessionOptions{.hides_error = true});
  const std::string invalid = "404 " + runtime_context.canned->share_invalid_arguments_text;
  for (const auto kind : {SessionCommandKind::MalformedQueueLimit, SessionCommandKind::MalformedDirectBrowse}) {
    EXPECT_EQ(answer(command_of(kind, user)), Frames{invalid});
    EXPECT_EQ(answer(command_of(kind, quiet)), Frames{});
    EXPECT_EQ(answer(command_of(kind)), Frames{});
  }
  EXPECT_TRUE(written().empty());
  registry->poison_state_for_test();
  EXPECT_EQ(answer(command_of(SessionCommandKind::MalformedQueueLimit, user)), Frames{});
  EXPECT_EQ(answer(command_of(SessionCommandKind::MalformedDirectBrowse, user)), Frames{});
  EXPECT_EQ(written(), (std::vector<std::string>{
                           "KORVANE_QUEUE_LIMIT_DEGRADED error_id=invalid-arguments-session-lookup",
                           "KORVANE_DIRECT_BROWSE_DEGRADED error_id=invalid-arguments-session-lookup"}));
}

TEST_F(BrowseQueueCommandTest, RelaysAnswerTheSender) {
  const auto user = online("user", 1);
  EXPECT_EQ(answer(relay_command(SessionCommandKind::QueueLimit, user, {"ghost", "a.mp3", "3"})),
            Frames{"404 user ghost is not online"});
  EXPECT_EQ(answer(relay_command(SessionCommandKind::DirectBrowse, user, {"ghost", "ghost"}, 0)),
            Frames{"642 ghost \"user ghost is not online\""});
  // A queue limit the relay cannot carry out (the registry unreadable) releases the slot.
  registry->poison_state_for_test();
  EXPECT_EQ(answer(relay_command(SessionCommandKind::QueueLimit, user, {"ghost", "a.mp3"})), Frames{"<aborted>"});
  EXPECT_EQ(answer(relay_command(SessionCommandKind::DirectBrowse, user, {"ghost", "ghost"}, 0)), Frames{});
}

}  // namespace browse_queue_commands_tests
}  // namespace korvane::command_execution
