#include "app/import/review/selected_source.hpp"

#include <gtest/gtest.h>

#include "review_files.hpp"

namespace korvane::facenap_review {
namespace {

using namespace testing;
using Kind = AdminImportErrorKind;
using T = ImportTarget;

constexpr std::int64_t kSelectionNow = 1800000000;

// Every file an installation can hold; each readable.
FileSelection whole_installation() {
  return {
      {"config", "[Server]\r\nReportHost=korvane.example\r\n"},  // one section, one key
      {"motd", "welcome\r\n"},
      {"users", users_file({users_line("alice")})},  // line 2
      {"bans", bans_line("mallory", "*")},
      {"channels", channels_line("#Lobby") + channels_line("#help")},  // lines 1 and 2
      {"chmotd.#Lobby", "lobby message\r\n"},
      {"chmotd.#help", "help message\r\n"},
      {"servers", std::string(kServersHeader) + servers_line("peer.example", 8888)},
  };
}

std::vector<std::string> names_of(const FileSelection& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

TEST(SelectedSource, RefusalsComeInTheirOrder) {
  FileSelection without_users = whole_installation();
  without_users.erase("users");
  FileSelection bad_channels = whole_installation();
  bad_channels["channels"] = "#Lobby \"a topic\" 100 1 0 0 1\n";  // a lone LF on line 1
  FileSelection bad_users = whole_installation();
  bad_users["users"] = users_line("alice");  // no version header
  FileSelection bad_motd = whole_installation();
  bad_motd["motd"] = "welcome\n";  // a lone LF
  struct Case {
    const char* name;
    FileSelection files;
    ImportTargets targets;
    ChannelChoice choice;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"no target", whole_installation(), {}, std::nullopt, "no-target"},
      {"no target before the channel choice", whole_installation(), {}, std::set<std::string>{"#Lobby"}, "no-target"},
      {"channels chosen without the channels target", whole_installation(), {T::Users, T::Bans},
       std::set<std::string>{"#Lobby"}, "channel-selection-without-target"},
      {"an empty channel choice", whole_installation(), {T::Channels}, std::set<std::string>{}, "no-channel-selected"},
      {"the users file missing", without_users, {T::Users}, std::nullopt, "missing-file"},
      {"an unreadable users file", bad_users, {T::Users, T::Links}, std::nullopt, "users-missing-version-3-header"},
      {"an unreadable channels file", bad_channels, {T::Channels}, std::nullopt, "channels"},
      {"a chosen channel the file lacks", whole_installation(), {T::Channels}, std::set<std::string>{"#Bar"},
       "unknown-channel"},
      {"an unreadable message of the day", bad_motd, {T::Settings}, std::nullopt, "motd-bare-lf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selection = load_selected_facenap_source(c.files, c.targets, c.choice, kSelectionNow);
    ASSERT_FALSE(selection.has_value());
    EXPECT_EQ(admin_import_error_id(selection.error()), c.id);
  }
  const auto missing = load_selected_facenap_source(without_users, {T::Users}, std::nullopt, kSelectionNow);
  EXPECT_EQ(missing.error().file, "users");
  const auto unknown =
      load_selected_facenap_source(whole_installation(), {T::Channels}, std::set<std::string>{"#Bar"}, kSelectionNow);
  EXPECT_EQ(unknown.error().channel, "#Bar");
  const auto channels = load_selected_facenap_source(bad_channels, {T::Channels}, std::nullopt, kSelectionNow);
  ASSERT_TRUE(channels.error().channels.has_value());
  EXPECT_EQ(channels.error().channels->kind, facenap::FaceNapChannelsErrorKind::BareLineFeed);
  EXPECT_EQ(channels.error().channels->line, 1u);
}

TEST(SelectedSource, OnlyTheFilesOfTheChosenTargetsAreReadAndKept) {
  struct Case {
    const char* name;
    ImportTargets targets;
    ChannelChoice choice;
    std::vector<std::string> used;
  };
  const std::vector<Case> cases = {
      {"users and links", {T::Users, T::Links}, std::nullopt, {"servers", "users"}},
      {"settings take the message of the day", {T::Settings}, std::nullopt, {"config", "motd"}},
      {"bans alone", {T::Bans}, std::nullopt, {"bans"}},
      {"every channel with its message", {T::Channels}, std::nullopt, {"channels", "chmotd.#Lobby", "chmotd.#help"}},
      {"the chosen channel's message only", {T::Channels}, std::set<std::string>{"#LOBBY"},
       {"channels", "chmotd.#Lobby"}},
  };
  const FileSelection files = whole_installation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto selection = load_selected_facenap_source(files, c.targets, c.choice, kSelectionNow);
    ASSERT_TRUE(selection.has_value()) << admin_import_error_id(selection.error());
    EXPECT_EQ(names_of(selection->used_files), c.used);
    std::vector<std::string> digested;
    for (const auto& [name, digest] : selection->file_digests) {
      digested.push_back(name);
      EXPECT_EQ(digest.size(), 64u);
    }
    EXPECT_EQ(digested, c.used);
    for (const auto& [name, bytes] : selection->used_files) EXPECT_EQ(bytes, files.at(name));
    EXPECT_EQ(selection->config.has_value(), c.targets.contains(T::Settings));
    EXPECT_EQ(selection->motd.has_value(), c.targets.contains(T::Settings));
    EXPECT_EQ(selection->users.has_value(), c.targets.contains(T::Users));
    EXPECT_EQ(selection->bans.has_value(), c.targets.contains(T::Bans));
    EXPECT_EQ(selection->channels.has_value(), c.targets.contains(T::Channels));
    EXPECT_EQ(selection->servers.has_value(), c.targets.contains(T::Links));
    EXPECT_EQ(selection->targets, c.targets);
  }
}

TEST(SelectedSource, TheDigestIsTheFilesSha256) {
  FileSelection files = whole_installation();
  files["servers"] = kServersHeader;  // the version line alone: no linked server
  const auto selection = load_selected_facenap_source(files, {T::Links}, std::nullopt, kSelectionNow);
  ASSERT_TRUE(selection.has_value()) << admin_import_error_id(selection.error());
  EXPECT_EQ(selection->file_digests.at("servers"),
            "2b855d486ed3c23235d62a3f9603880c73eb6053712ae920f52ba0c0f0d66af7");
}

TEST(ChannelChoice, ChosenNamesMatchIgnoringAsciiCaseAndKeepTheFileOrder) {
  facenap::FaceNapChannelsFile file;
  for (const char* name : {"#Zeta", "#Foo", "#alpha"}) {
    facenap::FaceNapChannelRecord channel;
    channel.name = name;
    file.channels.push_back(channel);
  }
  struct Case {
    const char* name;
    ChannelChoice choice;
    std::vector<std::string> kept;
    std::optional<std::string> unknown;
  };
  const std::vector<Case> cases = {
      {"no choice keeps every channel", std::nullopt, {"#Zeta", "#Foo", "#alpha"}, std::nullopt},
      {"another letter case", std::set<std::string>{"#foo"}, {"#Foo"}, std::nullopt},
      {"one channel named twice", std::set<std::string>{"#Foo", "#foo"}, {"#Foo"}, std::nullopt},
      {"file order, not the choice's", std::set<std::string>{"#ALPHA", "#zeta"}, {"#Zeta", "#alpha"}, std::nullopt},
      {"a name no channel has", std::set<std::string>{"#Foo", "#Bar"}, {}, "#Bar"},
      {"an empty name", std::set<std::string>{""}, {}, ""},
      {"a 33-byte name", std::set<std::string>{"#" + std::string(32, 'f')}, {}, "#" + std::string(32, 'f')},
      {"a line feed", std::set<std::string>{"#Foo\n"}, {}, "#Foo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = select_imported_channels(c.choice, file);
    if (c.unknown) {
      ASSERT_FALSE(kept.has_value());
      EXPECT_EQ(kept.error().kind, Kind::UnknownChannel);
      EXPECT_EQ(kept.error().channel, *c.unknown);
      continue;
    }
    ASSERT_TRUE(kept.has_value());
    std::vector<std::string> names;
    for (const auto& channel : *kept) names.push_back(channel.name);
    EXPECT_EQ(names, c.kept);
  }
}

TEST(ImportTargets, SettingsOrChannelsNeedARestart) {
  const std::vector<std::pair<ImportTargets, bool>> cases = {
      {{T::Users, T::Bans, T::Links}, false}, {{T::Users}, false},          {{T::Settings}, true},
      {{T::Channels, T::Users}, true},        {{T::Settings, T::Links}, true},
  };
  for (const auto& [targets, restart] : cases) EXPECT_EQ(targets_need_restart(targets), restart);
}

}  // namespace
}  // namespace korvane::facenap_review
