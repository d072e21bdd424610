#include "state/channels/notices/console_channel_view.hpp"

#include <gtest/gtest.h>

namespace korvane::channel_notifications::console_view_tests {
namespace {

using rt::broadcast::RecvErrorKind;

ConsoleChannelMessage numbered(int n) { return {"#chat", "ann", std::to_string(n), ConsoleMessageKind::Public}; }

TEST(ConsoleChannelViewTest, AStreamSeesWhatCameAfterItAndLosesOnlyBeyondTheRoom) {
  const auto view = new_console_channel_view();
  EXPECT_EQ(view->send(numbered(0)), 0u);  // nobody listens: lost
  auto stream = view->subscribe();
  for (int n = 1; n <= 257; ++n) view->send(numbered(n));
  const auto lagged = stream.try_recv();
  ASSERT_FALSE(lagged.has_value());
  EXPECT_EQ(lagged.error().kind, RecvErrorKind::Lagged);
  EXPECT_EQ(lagged.error().skipped, 1u);
  EXPECT_EQ(stream.try_recv(), numbered(2));
}

}  // namespace
}  // namespace korvane::channel_notifications::console_view_tests
