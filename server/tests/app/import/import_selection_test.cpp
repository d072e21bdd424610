// What an admin import reads and takes outside the readers: the files a selection reads of a
// listed folder, the file names, and the blacklist an imported configuration brings.

#include "app/import/import_selection.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::facenap_import {
namespace {

using admin::ImportTarget;
using T = ImportTarget;
using ImportTargets = std::set<ImportTarget>;
using ChannelChoice = std::optional<std::set<std::string>>;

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
