// The reload watcher: which setting changes load the file.

#include "protocol/language/language_watcher.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "language_test_support.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::protocol_language {
namespace {

// A scripted settings side: each change runs one step (which may rename the language or touch
// the file) and is then reported; after the last step the sender is gone.
class ScriptedSignal {
 public:
  explicit ScriptedSignal(std::deque<std::function<void()>>* steps) : steps_(steps) {}

  rt::Awaitable<bool> changed() {
    if (steps_->empty()) co_return false;
    auto step = std::move(steps_->front());
    steps_->pop_front();
    step();
    co_return true;
  }

 private:
  std::deque<std::function<void()>>* steps_;
};

class LanguageWatcher : public ::testing::Test {
 protected:
  void SetUp() override { protocol_text::swap_protocol_text_table(nullptr); }
  void TearDown() override { protocol_text::swap_protocol_text_table(nullptr); }

  // Runs the watcher over the steps and answers how many loads it made.
  std::size_t run(std::deque<std::function<void()>> steps) {
    std::vector<std::string> lines;
    rt::Runtime runtime({.io_threads = 1});
    rt::block_on(runtime.context(),
                 run_protocol_language_watcher(
                     root.path(), ScriptedSignal(&steps), [this] { return name; },
                     [&lines](std::string_view line) { lines.emplace_back(line); }));
    return lines.size();
  }

  testing::TempDataRoot root;
  std::string name = "french";
};

TEST_F(LanguageWatcher, SavingTheSameNameAgainLoadsNothing) {
  root.write_language("french", "[Main]\n");
  EXPECT_EQ(run({[] {}, [] {}}), 0u);
}

TEST_F(LanguageWatcher, TouchingTheFileBetweenSavesLoadsOnce) {
  root.write_language("french", "[Main]\n");
  EXPECT_EQ(run({[this] { root.touch_language("french", 5); }, [] {}}), 1u);
}

TEST_F(LanguageWatcher, ANewNameLoadsAndSurroundingSpacesDoNot) {
  root.write_language("french", "[Main]\n");
  root.write_language("german", "[Main]\n");
  EXPECT_EQ(run({[this] { name = "german"; }, [this] { name = "  german "; },
                 [this] { name = "french"; }}),
            2u);
}

TEST_F(LanguageWatcher, AFileThatAppearsLaterLoads) {
  EXPECT_EQ(run({[] {}, [this] { root.write_language("french", "[Main]\n"); }}), 1u);
}

}  // namespace
}  // namespace korvane::protocol_language
