#include "rt/runtime/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <array>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace korvane::rt {
namespace {

TEST(ThreadNameTest, OsNameIsCutTo15BytesOnACharacterBoundary) {
  struct Case {
    std::string full;
    std::string os;
  };
  const Case cases[] = {
      {"", ""},
      {"korvane-io", "korvane-io"},
      {"korvane-blockin", "korvane-blockin"},  // exactly 15 bytes
      {"korvane-operation-file-writer", "korvane-operati"},
      {"korvane-cleanup-retry", "korvane-cleanup"},
      {"korvane-channé-log", "korvane-channé"},                  // é is bytes 14-15: kept whole
      {"korvane-chann\xC3\xA9-log", "korvane-chann\xC3\xA9"},   // same, spelled out
      {"korvane-chan-\xE6\x97\xA5\xE6\x9C\xAC", "korvane-chan-"},  // 日 would straddle the cut
  };
  for (const auto& c : cases) {
    EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
  }
}

TEST(ThreadNameTest, TheRegistryKeepsTheFullNameWhileTheThreadLives) {
  const std::string full = "korvane-operation-file-writer";
  std::thread::id id;
  std::string os_name;
  std::string own_view;
  std::optional<std::string> seen_from_outside;
  {
    std::promise<void> named;
    std::promise<void> finish;
    auto finish_signal = finish.get_future();
    std::thread worker{[&] {
      name_current_thread(full);
      std::array<char, 32> buffer{};
      pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
      os_name = buffer.data();
      own_view = current_thread_name();
      named.set_value();
      finish_signal.wait();
    }};
    id = worker.get_id();
    named.get_future().wait();
    seen_from_outside = thread_name(id);
    finish.set_value();
    worker.join();
  }
  EXPECT_EQ(os_name, "korvane-operati");
  EXPECT_EQ(own_view, full);
  EXPECT_EQ(seen_from_outside, full);
  EXPECT_EQ(thread_name(id), std::nullopt);  // unregistered when the thread exited
}

TEST(ThreadNameTest, AnUnnamedThreadHasNoName) {
  std::string name = "unset";
  std::thread{[&] { name = current_thread_name(); }}.join();
  EXPECT_EQ(name, "");
}

}  // namespace
}  // namespace korvane::rt
