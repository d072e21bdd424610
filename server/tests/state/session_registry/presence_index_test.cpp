#include "state/session_registry/presence_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace korvane::session_registry {
namespace {

// Every fourth row has a name longer than a listing cell holds, every third a text beyond ASCII.
PresenceRow row_of(int n) {
  PresenceRow row;
  row.display_name = std::to_string(n);
  if (n % 4 == 0) row.display_name += std::string(ListingCell::kInlineName, 'n');
  if (n % 3 == 0) row.display_name += "\xC3\xA9";
  row.secondary_text = n % 5 == 0 ? "client \xE2\x82\xAC" : "client";
  row.level = static_cast<std::uint8_t>(n % 6);
  row.cloaked = n % 7 == 0;
  row.stored_share_count = static_cast<std::uint64_t>(n) * 3;
  row.ipv4_field = {1, 10, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  return row;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The listing cells, one per row in the rows' order, each answering what its row holds.
void expect_cells_match_rows(const PresenceIndex& index) {
  std::vector<const ListingCell*> cells;
  index.for_each_listing_cell([&](const ListingCell& cell) { cells.push_back(&cell); });
  ASSERT_EQ(cells.size(), index.size());
  std::size_t n = 0;
  for (const auto& [key, row] : index) {
    const ListingCell& cell = *cells[n++];
    ASSERT_EQ(cell.row, &row) << key;
    EXPECT_EQ(cell.display_name(), row.display_name);
    EXPECT_EQ(cell.name_inline, row.display_name.size() <= ListingCell::kInlineName);
    EXPECT_EQ(cell.name_ascii, is_ascii(row.display_name));
    EXPECT_EQ(cell.client_ascii, is_ascii(row.secondary_text));
    EXPECT_EQ(cell.level, row.level);
    EXPECT_EQ(cell.cloaked, row.cloaked);
    EXPECT_EQ(cell.shared_files, row.stored_share_count);
    EXPECT_EQ(cell.ipv4_field, row.ipv4_field);
  }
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
// ordered contents as a plain map, with the listing cells in step with the rows, and every older
// version stays as it was published.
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
    expect_cells_match_rows(*index);
    if (batch % 10 == 0) kept.emplace_back(index, contents(*index));
  }
  for (const auto& [version, seen] : kept) {
    EXPECT_EQ(contents(*version), seen);
    expect_cells_match_rows(*version);
  }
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
