// Language names, file paths and stamps.

#include "protocol/language/language_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "language_test_support.hpp"

namespace korvane::protocol_language {
namespace {

TEST(LanguageName, OnlyShortPlainNamesAreUsable) {
  struct Case {
    std::string name;
    bool usable;
  };
  const Case cases[] = {
      {"french", true},
      {"pt-BR_2", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"fr.old", false},
      {"../main", false},
      {"a/b", false},
      {"my lang", false},
      {"fran\xC3\xA7"
       "ais",
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_usable_language_name(c.name), c.usable) << c.name;
    EXPECT_EQ(language_file_path("/data", c.name).has_value(), c.usable) << c.name;
  }
  EXPECT_EQ(language_file_path("/data", "french"),
            std::filesystem::path("/data/languages/french.lng"));
}

TEST(LanguageFileStamp, TrimsTheNameAndReadsTheTime) {
  const testing::TempDataRoot root;
  const auto missing = language_file_stamp(root.path(), "  french ");
  EXPECT_EQ(missing.name, "french");
  EXPECT_FALSE(missing.modified.has_value());

  root.write_language("french", "[Main]\n");
  const auto present = language_file_stamp(root.path(), " french");
  EXPECT_TRUE(present.modified.has_value());
  EXPECT_EQ(present, language_file_stamp(root.path(), "french\t"));
  EXPECT_NE(present, missing);

  EXPECT_FALSE(language_file_stamp(root.path(), "bad.name").modified.has_value());
}

// The folder's files as the protocol language offers them: every usable name, en and ja too (no
// built-in protocol language has those names), in order; other files, names and a folder named
// like a language file are left out.
TEST(LanguageFileNames, EveryUsableLanguageFileInOrder) {
  const testing::TempDataRoot root;
  for (const char* name : {"french", "en", "ja", "pt-BR", "bad.name"}) root.write_language(name, "[Main]\n");
  std::ofstream(root.path() / "languages" / "notes.txt") << "not a language";
  std::filesystem::create_directories(root.path() / "languages" / "old.lng");
  EXPECT_EQ(language_file_names(root.path()), (std::vector<std::string>{"en", "french", "ja", "pt-BR"}));
  EXPECT_EQ(language_file_names(root.path() / "missing"), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane::protocol_language
