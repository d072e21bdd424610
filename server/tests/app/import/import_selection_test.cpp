// The selection of an admin import: the file each target needs and the files a selection reads,
// the digest of each file taken, the channel choice resolved against the channels file, the
// restart rule, and the blacklist an imported configuration brings.

#include "app/import/import_selection.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

using admin::ImportTarget;
using import_review::AdminImportErrorKind;
using T = ImportTarget;

TEST(ImportSelection, ARestartIsNeededForSettingsOrChannels) {
  const std::pair<ImportTargets, bool> cases[] = {
      {{T::Users, T::Bans, T::Links}, false}, {{T::Users}, false},       {{}, false},
      {{T::Settings}, true},                  {{T::Channels}, true},     {{T::Users, T::Channels}, true},
      {{T::Settings, T::Users, T::Bans, T::Channels, T::Links}, true},
  };
  for (const auto& [targets, restart] : cases) EXPECT_EQ(selection_needs_restart(targets), restart);
}

TEST(ImportSelection, EachTargetTakesItsFileWithItsDigest) {
  const facenap::ImportFileMap files = {{"users", ""}, {"servers", "hub 8888\r\n"}, {"bans", "x"}};
  FileDigests digests;
  const ImportTargets targets = {T::Users, T::Links, T::Settings};

  auto users = take_selected_source_file(targets, files, digests, T::Users);
  ASSERT_TRUE(users.has_value());
  ASSERT_TRUE(users->has_value());
  EXPECT_EQ(**users, "");
  // An empty file still gets a digest: the one of empty input.
  EXPECT_EQ(digests.at("users"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  auto links = take_selected_source_file(targets, files, digests, T::Links);
  ASSERT_TRUE(links.has_value() && links->has_value());
  EXPECT_EQ(**links, "hub 8888\r\n");
  EXPECT_TRUE(digests.contains("servers"));

  // Not selected: nothing taken and no digest, though the file is there.
  auto bans = take_selected_source_file(targets, files, digests, T::Bans);
  ASSERT_TRUE(bans.has_value());
  EXPECT_FALSE(bans->has_value());
  EXPECT_FALSE(digests.contains("bans"));

  auto settings = take_selected_source_file(targets, files, digests, T::Settings);
  ASSERT_FALSE(settings.has_value());
  EXPECT_EQ(import_review::import_error_document(settings.error()), R"({"error":"missing-file","file":"config"})");
  EXPECT_EQ(digests.size(), 2u);
}

facenap::ImportFolderListing listing_of(std::initializer_list<std::string> names) {
  facenap::ImportFolderListing listing;
  for (const std::string& name : names) listing[name] = {name, 1};
  return listing;
}

TEST(ImportSelection, TheFilesASelectionReads) {
  const auto listing = listing_of({"bans", "channels", "chmotd.#a", "chmotd.#A", "chmotd.#b", "config", "motd",
                                   "servers", "users"});
  struct Case {
    const char* name;
    ImportTargets targets;
    ChannelChoice channels;
    facenap::ImportFileChoice expected;
  };
  const std::vector<Case> cases = {
      {"users and links", {T::Users, T::Links}, std::nullopt, {.users = true, .servers = true}},
      {"settings take the message of the day", {T::Settings}, std::nullopt, {.config = true, .motd = true}},
      {"every channel message file", {T::Channels}, std::nullopt,
       {.channels = true, .channel_names = {"#A", "#a", "#b"}}},
      {"only the chosen channel's file, case kept", {T::Channels}, std::set<std::string>{"#a"},
       {.channels = true, .channel_names = {"#a"}}},
      {"a chosen channel without a message file", {T::Channels}, std::set<std::string>{"#zzz"}, {.channels = true}},
      {"no channel message files without the channels target", {T::Bans}, std::set<std::string>{"#a"},
       {.bans = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto choice = selection_file_choice(c.targets, c.channels, listing);
    EXPECT_EQ(choice.config, c.expected.config);
    EXPECT_EQ(choice.users, c.expected.users);
    EXPECT_EQ(choice.bans, c.expected.bans);
    EXPECT_EQ(choice.channels, c.expected.channels);
    EXPECT_EQ(choice.servers, c.expected.servers);
    EXPECT_EQ(choice.motd, c.expected.motd);
    EXPECT_EQ(choice.channel_names, c.expected.channel_names);
  }
}

std::vector<facenap::FaceNapChannelRecord> channels_named(std::initializer_list<std::string> names) {
  std::vector<facenap::FaceNapChannelRecord> channels;
  std::uint64_t line = 1;
  for (const std::string& name : names) {
    facenap::FaceNapChannelRecord channel;
    channel.name = name;
    channel.line = line++;
    channels.push_back(std::move(channel));
  }
  return channels;
}

std::vector<std::string> names_of(const std::vector<facenap::FaceNapChannelRecord>& channels) {
  std::vector<std::string> names;
  for (const auto& channel : channels) names.push_back(channel.name);
  return names;
}

TEST(ImportSelection, ResolvingTheChannelChoice) {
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
    auto kept = resolve_channel_selection(c.choice, file);
    ASSERT_TRUE(kept.has_value()) << import_review::import_error_document(kept.error());
    EXPECT_EQ(names_of(*kept), c.kept);
  }
}

TEST(ImportSelection, AChosenNameThatIsNoChannelIsRefusedAsTyped) {
  const auto file = channels_named({"#foo", std::string(32, 'c')});
  const std::pair<std::string, std::string> refused[] = {
      {"#Bar", R"({"channel":"#Bar","error":"unknown-channel"})"},
      {std::string(33, 'c'), R"({"channel":")" + std::string(33, 'c') + R"(","error":"unknown-channel"})"},
      {"", R"({"channel":"","error":"unknown-channel"})"},
      {"#fo\no", R"({"channel":"#fo\no","error":"unknown-channel"})"},
  };
  for (const auto& [name, document] : refused) {
    SCOPED_TRACE(name);
    auto kept = resolve_channel_selection(std::set<std::string>{"#foo", name}, file);
    ASSERT_FALSE(kept.has_value());
    EXPECT_EQ(kept.error().kind, AdminImportErrorKind::UnknownChannel);
    EXPECT_EQ(import_review::import_error_document(kept.error()), document);
  }
  // The longest name there is still matches.
  EXPECT_TRUE(resolve_channel_selection(std::set<std::string>{std::string(32, 'C')}, file).has_value());
}

TEST(ImportSelection, FileNamesAndFirstOccurrences) {
  EXPECT_EQ(collect_file_names({{"users", "a"}, {"bans", "b"}}), (std::set<std::string>{"bans", "users"}));
  EXPECT_EQ(first_occurrences({"x", "y", "x", "z", "y"}), (std::vector<std::string>{"x", "y", "z"}));
}

TEST(ImportSelection, TheImportedBlacklist) {
  const db::testing::TempDatabase temp;
  const db::MainDatabase database{db::schema::open_main_database(temp.path()).value()};
  auto list = build_import_user_id_blacklist(database, {"x", "y", "x"});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(policy_lists::user_id_blacklist_entries(*list).value(), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(policy_lists::user_id_blacklisted(*list, "aXb"));

  auto refused = build_import_user_id_blacklist(database, {"x", "", "y"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, facenap::FaceNapImportErrorKind::UserIdBlacklist);
}

}  // namespace
}  // namespace korvane::facenap_import
