// The console's language packs: built-in and unusable codes never touch the file system, a pack
// keeps its valid entries and reports each refused one once, and a changed or removed file is
// read again or dropped at the next request.

#include "admin/operations/management/language_packs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/language/known_entries.hpp"
#include "protocol/text/catalog.hpp"

namespace korvane::admin_management {
namespace {

namespace fs = std::filesystem;

class LanguagePacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("korvane-packs-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "languages");
    // A console catalog of three texts, one with a placeholder.
    known = protocol_language::collect_protocol_text_entries(protocol_language::ConsoleTextCatalogs{
        {"en", {{plain_key, "Hello"}, {placeholder_key, "Hello {name}"}, {"locale.nativeName", "English"}}}});
  }
  void TearDown() override { fs::remove_all(root); }

  void write_pack(const std::string& code, const std::string& text) {
    std::ofstream(root / "languages" / (code + ".lng"), std::ios::binary | std::ios::trunc) << text;
  }
  std::shared_ptr<const UiLanguagePack> load(std::string_view code) {
    return load_ui_language_pack(root, code, known, [this](std::string_view line) { lines.emplace_back(line); });
  }

  fs::path root;
  std::string plain_key = "greeting.plain";
  std::string placeholder_key = "greeting.named";
  protocol_text::ProtocolTextMap known;
  std::vector<std::string> lines;
};

TEST_F(LanguagePacksTest, BuiltInAndUnusableCodesGiveNone) {
  // Files under these names are never read.
  for (const std::string code : {"EN", "Ja", "en", "ja"}) write_pack(code, "[Management]\n" + plain_key + "=x\n");
  for (const std::string& code : std::vector<std::string>{"EN", "Ja", std::string(65, 'a'), "fr.x", "../fr", "a/b", ""}) {
    EXPECT_EQ(load(code), nullptr) << code;
  }
  EXPECT_TRUE(lines.empty());
  // Nor are they listed as installed languages: the status document's locales already begin with
  // the two built-in ones, which a listed "en" would repeat.
  EXPECT_EQ(list_ui_language_codes(root), std::vector<std::string>{});
  EXPECT_EQ(language_native_name("de", nullptr), std::nullopt);
}

TEST_F(LanguagePacksTest, KeepsValidEntriesAndReportsEachRefusedOne) {
  write_pack("fr", "[Management]\n" + plain_key + "=Bonjour\nno.such.key=x\n" + placeholder_key +
                       "=sans marque\nlocale.nativeName=Fran\xC3\xA7" "ais\n");
  const auto pack = load("fr");
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(pack->console_texts.at(plain_key), "Bonjour");
  EXPECT_FALSE(pack->console_texts.contains("no.such.key"));
  EXPECT_FALSE(pack->console_texts.contains(placeholder_key));
  std::vector<std::string> expected = {
      "KORVANE_UI_LANGUAGE_SKIPPED name=fr variable=no.such.key reason=unknown_key",
      "KORVANE_UI_LANGUAGE_SKIPPED name=fr variable=" + placeholder_key + " reason=placeholder_mismatch",
  };
  std::sort(expected.begin(), expected.end());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  // Cached: a second load reads nothing and reports nothing.
  lines.clear();
  EXPECT_EQ(load("fr"), pack);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(language_native_name("fr", pack.get()), "Fran\xC3\xA7" "ais");
  EXPECT_EQ(list_ui_language_codes(root), (std::vector<std::string>{"fr"}));
}

TEST_F(LanguagePacksTest, AChangedFileIsReadAgainAndARemovedOneDropped) {
  write_pack("de", "[Management]\n" + plain_key + "=eins\n");
  const auto first = load("de");
  ASSERT_NE(first, nullptr);
  write_pack("de", "[Management]\n" + plain_key + "=zwei!\n");
  fs::last_write_time(root / "languages" / "de.lng", fs::last_write_time(root / "languages" / "de.lng") +
                                                         std::chrono::seconds(5));
  const auto second = load("de");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->console_texts.at(plain_key), "zwei!");
  fs::remove(root / "languages" / "de.lng");
  EXPECT_EQ(load("de"), nullptr);
  // A file without any usable entry, and one over 1 MiB, give none.
  write_pack("xx", "[Management]\nno.such.key=x\n");
  EXPECT_EQ(load("xx"), nullptr);
  write_pack("big", "[Management]\n" + plain_key + "=" + std::string(1024 * 1024, 'a') + "\n");
  EXPECT_EQ(load("big"), nullptr);
}

}  // namespace
}  // namespace korvane::admin_management
