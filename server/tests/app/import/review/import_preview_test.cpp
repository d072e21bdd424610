#include "app/import/review/import_preview.hpp"

#include <gtest/gtest.h>

#include "review_files.hpp"

namespace korvane::facenap_review {
namespace {

using namespace testing;
using T = ImportTarget;

constexpr std::int64_t kPreviewNow = 1800000000;

FaceNapSelection select(const FileSelection& files, const ImportTargets& targets) {
  auto selection = load_selected_facenap_source(files, targets, std::nullopt, kPreviewNow);
  if (!selection) ADD_FAILURE() << admin_import_error_id(selection.error());
  return std::move(*selection);
}

TEST(ImportPreview, OnlyThePreparedSectionsArePresent) {
  const FileSelection files = {
      {"users", users_file({users_line("alice")})},  // line 2
      {"bans", bans_line("mallory", "*") + bans_line("eve", "*", 1700000001)},  // line 2 has run out
      {"channels", channels_line("#Lobby")},
      {"chmotd.#gone", "a message no channel uses\r\n"},
  };
  const FaceNapSelection selection = select(files, {T::Users, T::Bans, T::Channels});
  UserScreening screening;
  screening.accepted = {0};
  const std::vector<std::string> no_bans;
  const std::vector<std::string> replaced = {"#lobby"};

  const auto users_only = build_import_preview(selection, {.users = &screening});
  ASSERT_TRUE(users_only.has_value());
  EXPECT_EQ(users_only->targets, (std::vector<T>{T::Users, T::Bans, T::Channels}));
  EXPECT_TRUE(users_only->restart_required);
  EXPECT_TRUE(users_only->users.has_value());
  EXPECT_FALSE(users_only->settings || users_only->bans || users_only->channels || users_only->links);
  EXPECT_EQ(users_only->users->imported, 1u);
  EXPECT_EQ(users_only->users->added, 1u);

  const auto all = build_import_preview(
      selection, {.users = &screening, .overwritten_bans = &no_bans, .replaced_channels = &replaced});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->bans, (import_review::RecordsPreview{1, 1, {}, 1}));
  EXPECT_EQ(all->channels, (ChannelsPreview{"facenap", 1, 0, {"#lobby"}, {"chmotd.#gone"}}));
}

TEST(ImportPreview, UsersBansAndLinksNeedNoRestart) {
  const FileSelection files = {
      {"users", users_file({})},
      {"bans", bans_line("a", "*", 1700000000) + bans_line("b", "*", 1700000000)},  // both run out
      {"servers", std::string(kServersHeader)},
  };
  const FaceNapSelection selection = select(files, {T::Users, T::Bans, T::Links});
  const UserScreening screening;
  const std::vector<std::string> no_bans;
  const LinkPlan links;
  const auto preview =
      build_import_preview(selection, {.users = &screening, .overwritten_bans = &no_bans, .links = &links});
  ASSERT_TRUE(preview.has_value());
  EXPECT_FALSE(preview->restart_required);
  EXPECT_EQ(preview->bans, (import_review::RecordsPreview{0, 0, {}, 2}));
  EXPECT_EQ(preview->links, (import_review::RecordsPreview{0, 0, {}, std::nullopt}));
  EXPECT_EQ(preview->users->layout, std::nullopt);  // no data line
}

TEST(ChannelListing, TheScanShowsEachChannelsNameTopicLimitAndLevel) {
  const auto listing = list_facenap_channels(channels_line("#Lobby") + channels_line("#help"));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->layout, "facenap");
  EXPECT_EQ(listing->channels, (std::vector<ChannelSummary>{{"#Lobby", "a topic", 100, 1}, {"#help", "a topic", 100, 1}}));

  const auto empty = list_facenap_channels("; no channel here\r\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->layout, std::nullopt);
  EXPECT_TRUE(empty->channels.empty());

  const auto broken = list_facenap_channels(channels_line("#Lobby") + channels_line("#LOBBY"));  // line 2 repeats
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(admin_import_error_id(broken.error()), "channels");
  EXPECT_EQ(broken.error().channels->kind, facenap::FaceNapChannelsErrorKind::DuplicateChannel);
  EXPECT_EQ(broken.error().channels->line, 2u);
}

}  // namespace
}  // namespace korvane::facenap_review
