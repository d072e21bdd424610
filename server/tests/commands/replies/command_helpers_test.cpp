#include "commands/replies/command_helpers.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::command_replies {
namespace command_helpers_test {

std::string announcement_payload(const std::optional<protocol::Bytes>& frame) {
  return frame ? std::string(frame->view().substr(4)) : std::string("<none>");
}

TEST(CommandHelpers, WordTestsFoldAsciiOnlyAndNeedTheExactLength) {
  EXPECT_TRUE(is_word_server("server"));
  EXPECT_TRUE(is_word_server("SERVER"));
  EXPECT_TRUE(is_word_server("Server"));
  EXPECT_FALSE(is_word_server("servers"));
  EXPECT_FALSE(is_word_server("serve"));
  EXPECT_TRUE(is_word_help("HeLp"));
  EXPECT_FALSE(is_word_help("help "));
  EXPECT_FALSE(is_word_help(""));
}

TEST(CommandHelpers, AnnouncementFrameCutsTheTextAtACharacterBoundary) {
  struct Case {
    std::string sender;
    std::string text;
    bool utf8;
    std::size_t limit;
    std::string payload;
  };
  const Case cases[] = {
      {"Desk", "hello", false, 2048, "Desk hello"},
      {"Desk", "hello", false, 8, "Desk hel"},
      // "日本" in CP932 is 93FA 967B: a limit that falls inside the second character keeps the first.
      {"Desk", "\xE6\x97\xA5\xE6\x9C\xAC", false, 8, "Desk \x93\xFA"},
      {"Desk", "\xE6\x97\xA5\xE6\x9C\xAC", true, 10, "Desk \xE6\x97\xA5"},
      // A sender that fills the limit leaves no room for a non-empty text.
      {"Desk", "hello", false, 5, "<none>"},
      // An empty text is sent as it is.
      {"Desk", "", false, 16, "Desk "},
      // An emoji cannot be written in CP932, neither as sender nor as text.
      {"\xF0\x9F\x98\x80", "hi", false, 64, "<none>"},
      {"Desk", "\xF0\x9F\x98\x80", false, 64, "<none>"},
      {"Desk", "\xF0\x9F\x98\x80", true, 64, "Desk \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(announcement_payload(build_announcement_frame(c.sender, c.text, c.utf8, c.limit)), c.payload)
        << c.text << " limit " << c.limit;
  }
}

TEST(CommandHelpers, DelayedExitWaitsForThePauseAndTheGivenTask) {
  rt::Runtime runtime(rt::RuntimeOptions{.io_threads = 2});
  std::atomic<bool> shutdown_done = false;
  std::atomic<int> ended_with = -1;
  // The coroutine takes the flag by pointer: a lambda coroutine's captures die with the lambda.
  auto slow_shutdown = [](std::atomic<bool>* done) -> rt::Awaitable<int> {
    co_await rt::sleep(std::chrono::milliseconds(700));
    *done = true;
    co_return 7;
  };
  // Taken before the task starts its sleep, which may begin at once on an io thread.
  const auto started = std::chrono::steady_clock::now();
  auto shutdown = rt::spawn(runtime.context(), slow_shutdown(&shutdown_done));
  ProcessEnd end = [&](std::uint8_t code) {
    EXPECT_TRUE(shutdown_done.load());
    ended_with = code;
  };
  rt::block_on(runtime.context(),
               run_delayed_exit<int>(3, std::optional<rt::JoinHandle<int>>(std::move(shutdown)), std::move(end)));
  EXPECT_EQ(ended_with.load(), 3);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));

  // Without a task only the pause is awaited.
  const auto alone = std::chrono::steady_clock::now();
  rt::block_on(runtime.context(),
               run_delayed_exit<int>(0, std::nullopt, [&](std::uint8_t code) { ended_with = code; }));
  EXPECT_EQ(ended_with.load(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - alone, kDelayedExitPause);
}

}  // namespace command_helpers_test
}  // namespace korvane::command_replies
