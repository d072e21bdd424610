#include "shares/filename_blocklist/filename_block_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "storage/db/schema/open_main_database.hpp"
#include "storage/db/statement.hpp"

namespace korvane::filename_blocklist {
namespace {

using Kind = FilenameBlockListError::Kind;

class FilenameBlockStoreTest : public ::testing::Test {
 protected:
  FilenameBlockStoreTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-blocklist-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) dir_ = made;
    auto opened = db::schema::open_main_database(dir_ / "main.sqlite");
    EXPECT_TRUE(opened);
    database_.emplace(std::move(*opened));
  }
  ~FilenameBlockStoreTest() override {
    database_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void execute(std::string_view sql) {
    auto writer = database_->writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(db::execute_batch(writer->connection(), sql));
  }
  std::vector<std::string> loaded_texts() {
    auto loaded = load_filename_block_rules(*database_);
    EXPECT_TRUE(loaded);
    return loaded ? snapshot_filename_block_rules(*loaded)->texts : std::vector<std::string>{};
  }

  std::filesystem::path dir_;
  std::optional<db::MainDatabase> database_;
};

TEST_F(FilenameBlockStoreTest, ChangesAreCheckedStoredAndCounted) {
  auto list = new_filename_block_list(*database_);
  struct Step {
    const char* what;
    std::function<std::expected<bool, FilenameBlockListError>()> change;
    std::expected<bool, Kind> expected;
    std::uint64_t revision;
  };
  auto add = [&](std::string text) { return [&list, text] { return add_filename_block_rule(list, text); }; };
  auto remove = [&](std::string text) { return [&list, text] { return remove_filename_block_rule(list, text); }; };
  const std::vector<Step> steps = {
      {"a new rule", add("ab"), true, 2},
      {"the same rule within spaces", add(" \xE3\x80\x80" "ab "), false, 2},  // U+3000 counts as space
      {"one character", add("a"), std::unexpected(Kind::RuleTooShort), 2},
      {"one two-byte character", add("\xE3\x81\x82"), std::unexpected(Kind::RuleTooShort), 2},
      {"only spaces", add("   "), std::unexpected(Kind::InvalidRule), 2},
      {"no CP932 form", add("\xF0\x9F\x8E\xB5x"), std::unexpected(Kind::InvalidRule), 2},
      {"a second rule", add("\xE3\x81\x82" "b"), true, 3},
      {"removing what is not there", remove("zz"), false, 3},
      {"removing by its trimmed text", remove(" ab"), true, 4},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto result = step.change();
    if (step.expected) {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(*result, *step.expected);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, step.expected.error());
    }
    EXPECT_EQ(snapshot_filename_block_rules(list)->revision, step.revision);
  }
  EXPECT_EQ(loaded_texts(), std::vector<std::string>{"\xE3\x81\x82" "b"});
}

TEST_F(FilenameBlockStoreTest, ReplaceNeedsTheRevisionItRead) {
  auto list = new_filename_block_list(*database_);
  auto stale = replace_filename_block_rules(list, 7, {"ab"});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().display(), "filename block list revision changed");
  auto replaced = replace_filename_block_rules(list, 1, {"cd", "ab", " cd"});
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->texts, (std::vector<std::string>{"cd", "ab"}));
  EXPECT_EQ(replaced->revision, 2u);
  auto same = replace_filename_block_rules(list, 2, {"cd", "ab"});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->revision, 3u);  // stored again, counted again
  EXPECT_EQ(replace_filename_block_rules(list, 3, {"x"}).error().display(),
            "filename block rule is a single character");
  EXPECT_EQ(loaded_texts(), (std::vector<std::string>{"cd", "ab"}));
  ASSERT_TRUE(clear_filename_block_rules(list));
  EXPECT_EQ(snapshot_filename_block_rules(list)->revision, 4u);
  ASSERT_TRUE(clear_filename_block_rules(list));
  EXPECT_EQ(snapshot_filename_block_rules(list)->revision, 4u);  // nothing to clear
  EXPECT_TRUE(loaded_texts().empty());
}

TEST_F(FilenameBlockStoreTest, StoredRowsLoadInOrderWithoutTheLengthRule) {
  execute("INSERT INTO filename_block_rules (sort_order, rule_text) VALUES (3, 'zz'), (1, 'x'), (2, '   '), (4, ' x ')");
  testing::internal::CaptureStderr();
  auto loaded = load_filename_block_rules(*database_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "KORVANE_FILENAME_BLOCKLIST_DEGRADED invalid-stored-rule sort_order=2\n");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(snapshot_filename_block_rules(*loaded)->texts, (std::vector<std::string>{"x", "zz"}));
  auto rules = loaded->snapshot();
  EXPECT_NE(first_blocking_rule(*rules, "dir/ax.mp3"), nullptr);  // the one-character row works
  EXPECT_EQ(remove_filename_block_rule(*loaded, "x"), true);
}

TEST_F(FilenameBlockStoreTest, AFailedStoreLeavesTheLiveListAsItWas) {
  auto list = new_filename_block_list(*database_);
  ASSERT_TRUE(add_filename_block_rule(list, "ab"));
  execute("DROP TABLE filename_block_rules");
  auto failed = add_filename_block_rule(list, "cd");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Kind::Sqlite);
  EXPECT_TRUE(failed.error().display().starts_with("filename block list storage failed: "));
  EXPECT_EQ(snapshot_filename_block_rules(list)->texts, std::vector<std::string>{"ab"});
  EXPECT_EQ(snapshot_filename_block_rules(list)->revision, 2u);
}

TEST_F(FilenameBlockStoreTest, PartitionKeepsTheOrderAndFailsOpen) {
  auto list = new_filename_block_list(*database_);
  ASSERT_TRUE(add_filename_block_rule(list, "bad"));
  const std::vector<std::string> names = {"a.mp3", "x/bad.mp3", "", "bad/ok.mp3", "badder.mp3"};
  auto name_of = [](const std::string& name) -> std::string_view { return name; };
  auto split = partition_blocked_shares(list, names, name_of);
  EXPECT_EQ(split.allowed, (std::vector<std::string>{"a.mp3", "", "bad/ok.mp3"}));
  EXPECT_EQ(split.blocked, (std::vector<std::string>{"x/bad.mp3", "badder.mp3"}));
  list.set_enabled(false);
  EXPECT_EQ(partition_blocked_shares(list, names, name_of).allowed, names);
  list.set_enabled(true);
  list.poison_for_test();
  EXPECT_EQ(partition_blocked_shares(list, names, name_of).allowed, names);
  EXPECT_EQ(add_filename_block_rule(list, "cd").error().display(), "filename block list lock is unavailable");
}

}  // namespace
}  // namespace korvane::filename_blocklist
