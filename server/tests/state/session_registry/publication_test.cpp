#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "registry_test_support.hpp"

namespace korvane::session_registry {
namespace {

using namespace testing;

// Each mutation is visible in the published index as soon as its call returns, however many
// other threads commit and remove at the same time.
TEST(PublicationTest, ConcurrentMutationsAreVisibleWhenTheirCallsReturn) {
  auto registry = SessionRegistry::create();
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::atomic<int> missing{0};
  std::atomic<int> lingering{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const std::string name = "t" + std::to_string(t) + "r" + std::to_string(r);
        SessionId id;
        id.bytes[0] = static_cast<std::uint8_t>(t + 1);
        id.bytes[1] = static_cast<std::uint8_t>(r);
        auto handle = registry->reserve_session(name, id);
        ASSERT_TRUE(handle.has_value());
        ASSERT_TRUE(registry->commit_session(*handle, commit_of(identity_of(name))).has_value());
        const auto key = index_key(name, id);
        if (!registry->published_index().value()->contains(key)) missing += 1;
        ASSERT_TRUE(registry->unregister_session(*handle, false).has_value());
        if (registry->published_index().value()->contains(key)) lingering += 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(lingering.load(), 0);
  EXPECT_TRUE(registry->published_index().value()->empty());
}

TEST(PublicationTest, IndexKeysOrderByNameThenId) {
  auto registry = SessionRegistry::create();
  for (auto [name, n] : {std::pair{"bob", 1}, {"ann", 3}, {"ann", 2}}) {
    const std::string key{name};
    auto handle = registry->reserve_additional_session(key, session_id(static_cast<std::uint8_t>(n)));
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(registry->commit_session(*handle, commit_of(identity_of(key, 1, account(9)))).has_value());
  }
  auto index = registry->published_index().value();
  std::vector<std::string> names;
  for (const auto& [key, row] : *index) names.push_back(row.display_name + "/" + key.substr(key.size() - 2));
  EXPECT_EQ(names, (std::vector<std::string>{"ann/02", "ann/03", "bob/01"}));
  EXPECT_EQ(index->begin()->first.size(), 3u + 1u + 36u);
  EXPECT_EQ(index->begin()->first[3], '\0');
}

}  // namespace
}  // namespace korvane::session_registry
