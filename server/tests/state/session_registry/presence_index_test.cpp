#include "state/session_registry/presence_index.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace korvane::session_registry {
namespace {

PresenceRow row_of(int n) {
  PresenceRow row;
  row.display_name = std::to_string(n);
  return row;
}

std::vector<std::pair<std::string, std::string>> contents(const PresenceIndex& index) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, row] : index) out.emplace_back(key, row.display_name);
  return out;
}

std::vector<std::pair<std::string, std::string>> contents(const std::map<std::string, PresenceRow>& model) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, row] : model) out.emplace_back(key, row.display_name);
  return out;
}

// Batches of upserts and removals across many chunk splits and emptied chunks give the same
// ordered contents as a plain map, and every older version stays as it was published.
TEST(PresenceIndexTest, VersionsMatchAPlainMapAndNeverChange) {
  std::mt19937 random{7};
  std::map<std::string, PresenceRow> model;
  auto index = std::make_shared<const PresenceIndex>();
  std::vector<std::pair<std::shared_ptr<const PresenceIndex>, std::vector<std::pair<std::string, std::string>>>> kept;
  for (int batch = 0; batch < 60; ++batch) {
    std::vector<IndexChange> changes;
    const int count = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < count; ++i) {
      std::string key = "u" + std::to_string(random() % 1500);
      key.push_back('\0');
      key += "id";
      if (random() % 3 == 0) {
        model.erase(key);
        changes.push_back(IndexChange{key, std::nullopt});
      } else {
        const int n = static_cast<int>(random() % 1000);
        model[key] = row_of(n);
        changes.push_back(IndexChange{key, row_of(n)});
      }
    }
    index = std::make_shared<const PresenceIndex>(index->with_changes(std::move(changes)));
    ASSERT_EQ(index->size(), model.size());
    ASSERT_EQ(contents(*index), contents(model)) << batch;
    if (batch % 10 == 0) kept.emplace_back(index, contents(*index));
  }
  for (const auto& [version, seen] : kept) EXPECT_EQ(contents(*version), seen);
  for (const auto& [key, row] : model) {
    const auto* found = index->find(key);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->display_name, row.display_name);
  }
  EXPECT_EQ(index->find(std::string("zz")), nullptr);
  EXPECT_EQ(index->find(std::string("")), nullptr);
}

TEST(PresenceIndexTest, ARemovalOfAMissingKeyLeavesTheIndexAlone) {
  PresenceIndex empty;
  auto still = empty.with_changes({IndexChange{"a", std::nullopt}});
  EXPECT_TRUE(still.empty());
  auto one = still.with_changes({IndexChange{"a", row_of(1)}, IndexChange{"a", row_of(2)}, IndexChange{"b", std::nullopt}});
  EXPECT_EQ(contents(one), (std::vector<std::pair<std::string, std::string>>{{"a", "2"}}));
}

}  // namespace
}  // namespace korvane::session_registry
