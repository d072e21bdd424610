#include "settings/documents/local_time_zone.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../../storage/db/temp_database.hpp"

namespace korvane::open_nap_settings {
namespace {

TEST(CheckTimeZoneName, KeepsOnlyCleanNames) {
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"Europe/Paris", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Etc/GMT+5", true},
      {"", false},
      {" Europe/Paris", false},
      {"Europe/Paris ", false},
      {"Europe/ Paris", false},
      {"Europe/\tParis", false},
      {"Europe/Paris\xC2\x85", false},       // U+0085
      {"Europe/Paris\xC2\xA0", false},       // U+00A0
      {"Europe/\xE3\x80\x80Paris", false},   // U+3000
      {"Europe/\x7FParis", false},
      {"Europe/\xC2\x9FParis", false},       // U+009F
      {"Europe/\xFFParis", false},           // not UTF-8
  };
  for (const Case& c : cases) {
    auto checked = check_time_zone_name(c.name);
    if (c.valid) {
      ASSERT_TRUE(checked.has_value()) << c.name;
      EXPECT_EQ(*checked, c.name);
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error(), TimeZoneLookupError::InvalidIdentifier) << c.name;
    }
  }
}

TEST(LocalTimeZoneName, ReadsTheZoneFromTheLink) {
  db::testing::TempDatabase temp;  // a scratch directory
  const auto link = temp.dir() / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Paris", link);
  EXPECT_EQ(local_time_zone_name_at(link), std::string("Europe/Paris"));

  const auto spaced = temp.dir() / "spaced";
  std::filesystem::create_symlink("../usr/share/zoneinfo/Europe/ Paris", spaced);
  EXPECT_EQ(local_time_zone_name_at(spaced), std::unexpected(TimeZoneLookupError::InvalidIdentifier));

  const auto empty = temp.dir() / "empty";
  std::filesystem::create_symlink("/usr/share/zoneinfo/", empty);
  EXPECT_EQ(local_time_zone_name_at(empty), std::unexpected(TimeZoneLookupError::InvalidIdentifier));
}

TEST(LocalTimeZoneName, UnreadableLinkIsUnavailable) {
  db::testing::TempDatabase temp;
  const auto plain = temp.dir() / "plain";
  { std::FILE* f = std::fopen(plain.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  EXPECT_EQ(local_time_zone_name_at(temp.dir() / "missing"),
            std::unexpected(TimeZoneLookupError::Unavailable));
  EXPECT_EQ(local_time_zone_name_at(plain), std::unexpected(TimeZoneLookupError::Unavailable));
  const auto elsewhere = temp.dir() / "elsewhere";
  std::filesystem::create_symlink("/tmp/somewhere", elsewhere);
  EXPECT_EQ(local_time_zone_name_at(elsewhere), std::unexpected(TimeZoneLookupError::Unavailable));
}

// TZ first, then the link, then the zone file; a name that fails the check is refused whichever
// source told it, and a machine that tells none has no zone (never a made-up one).
TEST(LocalTimeZoneName, AsksTheSourcesInOrder) {
  db::testing::TempDatabase temp;
  const auto link = temp.dir() / "localtime";
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link);
  const auto copied = temp.dir() / "copied";
  { std::FILE* f = std::fopen(copied.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const auto zone_file = temp.dir() / "timezone";
  { std::FILE* f = std::fopen(zone_file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("Europe/Oslo\nrest\n", f); std::fclose(f); }
  const auto bad_file = temp.dir() / "bad-timezone";
  { std::FILE* f = std::fopen(bad_file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("Europe/ Oslo\n", f); std::fclose(f); }
  const auto missing = temp.dir() / "missing";
  using Answer = std::expected<std::string, TimeZoneLookupError>;
  struct Case {
    std::string name;
    TimeZoneSources sources;
    Answer answer;
  };
  const std::vector<Case> cases{
      {"TZ names a zone", {":America/Lima", link, zone_file}, Answer("America/Lima")},
      {"TZ is a path: the link", {"/etc/localtime", link, zone_file}, Answer("Asia/Tokyo")},
      {"TZ is empty: the link", {"", link, zone_file}, Answer("Asia/Tokyo")},
      {"TZ fails the check", {"Bad Zone", link, zone_file},
       Answer(std::unexpected(TimeZoneLookupError::InvalidIdentifier))},
      {"no TZ: the link", {std::nullopt, link, zone_file}, Answer("Asia/Tokyo")},
      {"a copied file: the zone file", {std::nullopt, copied, zone_file}, Answer("Europe/Oslo")},
      {"the zone file fails the check", {std::nullopt, copied, bad_file},
       Answer(std::unexpected(TimeZoneLookupError::InvalidIdentifier))},
      {"nothing tells a zone", {std::nullopt, missing, missing},
       Answer(std::unexpected(TimeZoneLookupError::Unavailable))},
  };
  for (const auto& c : cases) EXPECT_EQ(local_time_zone_name_from(c.sources), c.answer) << c.name;
}

}  // namespace
}  // namespace korvane::open_nap_settings
