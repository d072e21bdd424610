// The selection rules of an admin import: the restart rule, each selected target's file taken
// with its digest, and the explicit channel choice resolved against the channels file.

#include "app/import/review/selected_source.hpp"

#include <gtest/gtest.h>

#include "app/import/review/import_error_document.hpp"

namespace korvane::facenap_review {
namespace {

using T = ImportTarget;

TEST(SelectionRules, ARestartIsNeededForSettingsOrChannels) {
  const std::pair<ImportTargets, bool> cases[] = {
      {{T::Users, T::Bans, T::Links}, false}, {{T::Users}, false},       {{}, false},
      {{T::Settings}, true},                  {{T::Channels}, true},     {{T::Users, T::Channels}, true},
      {{T::Settings, T::Users, T::Bans, T::Channels, T::Links}, true},
  };
  for (const auto& [targets, restart] : cases) EXPECT_EQ(targets_need_restart(targets), restart);
}

TEST(SelectionRules, EachTargetTakesItsFileWithItsDigest) {
  const facenap::ImportFileMap files = {{"users", ""}, {"servers", "hub 8888\r\n"}, {"bans", "x"}};
  std::map<std::string, std::string> digests;
  const ImportTargets targets = {T::Users, T::Links, T::Settings};

  auto users = read_selected_file(targets, files, digests, T::Users);
  ASSERT_TRUE(users.has_value());
  ASSERT_TRUE(users->has_value());
  EXPECT_EQ(**users, "");
  // An empty file still gets a digest: the one of empty input.
  EXPECT_EQ(digests.at("users"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto links = read_selected_file(targets, files, digests, T::Links);
  ASSERT_TRUE(links.has_value() && links->has_value());
  EXPECT_EQ(**links, "hub 8888\r\n");
  EXPECT_TRUE(digests.contains("servers"));

  // Not selected: nothing taken and no digest, though the file is there.
  auto bans = read_selected_file(targets, files, digests, T::Bans);
  ASSERT_TRUE(bans.has_value());
  EXPECT_FALSE(bans->has_value());
  EXPECT_FALSE(digests.contains("bans"));

  auto settings = read_selected_file(targets, files, digests, T::Settings);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(import_error_document(settings.error()), R"({"error":"missing-file","file":"config"})");
  EXPECT_EQ(digests.size(), 2u);
}

facenap::FaceNapChannelsFile channels_named(std::initializer_list<std::string> names) {
  facenap::FaceNapChannelsFile file;
  auto& channels = file.channels;
  std::uint64_t line = 1;
  for (const std::string& name : names) {
    facenap::FaceNapChannelRecord channel;
    channel.name = name;
    channel.line = line++;
    channels.push_back(std::move(channel));
  }
  return file;
}

std::vector<std::string> names_of(const std::vector<facenap::FaceNapChannelRecord>& channels) {
  std::vector<std::string> names;
  for (const auto& channel : channels) names.push_back(channel.name);
  return names;
}

TEST(SelectionRules, ResolvingTheChannelChoice) {
  const auto file = channels_named({"#zeta", "#foo", "#alpha", "#Mixed"});
  struct Case {
    const char* name;
    ChannelChoice choice;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"no choice keeps every channel", std::nullopt, {"#zeta", "#foo", "#alpha", "#Mixed"}},
      {"another letter case matches", std::set<std::string>{"#Foo"}, {"#foo"}},
      {"two spellings of one channel import it once", std::set<std::string>{"#Foo", "#foo"}, {"#foo"}},
      {"file order whatever the chosen order", std::set<std::string>{"#alpha", "#zeta", "#mixed"},
       {"#zeta", "#alpha", "#Mixed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = select_imported_channels(c.choice, file);
    ASSERT_TRUE(kept.has_value()) << import_error_document(kept.error());
    EXPECT_EQ(names_of(*kept), c.kept);
  }
}

TEST(SelectionRules, AChosenNameThatIsNoChannelIsRefusedAsTyped) {
  const auto file = channels_named({"#foo", std::string(32, 'c')});
  const std::pair<std::string, std::string> refused[] = {
      {"#Bar", R"({"channel":"#Bar","error":"unknown-channel"})"},
      {std::string(33, 'c'), R"({"channel":")" + std::string(33, 'c') + R"(","error":"unknown-channel"})"},
      {"", R"({"channel":"","error":"unknown-channel"})"},
      {"#fo\no", R"({"channel":"#fo\no","error":"unknown-channel"})"},
  };
  for (const auto& [name, document] : refused) {
    SCOPED_TRACE(name);
    auto kept = select_imported_channels(std::set<std::string>{"#foo", name}, file);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().kind, AdminImportErrorKind::UnknownChannel);
    EXPECT_EQ(import_error_document(kept.error()), document);
  }
  // The longest name there is still matches.
  EXPECT_TRUE(select_imported_channels(std::set<std::string>{std::string(32, 'C')}, file).has_value());
}

}  // namespace
}  // namespace korvane::facenap_review
