// The read model over a real main database: the ban page leaves out (and does not count) a ban
// whose link-sync expiry has passed and writes ids as UUID text; without a linked-server store the
// linked-server page is empty and only its own context is not stale; a store page's cursor of an
// older context is stale; without a registry or channel list those pages are unavailable; a
// registered-user page carries the stored rows with their level names, up to the limit.

#include "admin/operations/management/lists/server_read_model.hpp"

#include <gtest/gtest.h>

#include "../../../storage/db/temp_database.hpp"
#include "../registered_users/registered_users_fixture.hpp"
#include "storage/bans/ban_store.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::admin_management {
namespace {

class ServerReadModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::schema::open_main_database(temp.path());
    ASSERT_TRUE(opened) << opened.error().debug_string();
    database.emplace(*opened);
    ServerReadModelHandles handles;
    handles.database = *database;
    model = make_server_read_model(std::move(handles));
  }
  void ban(std::uint8_t id_byte, std::string username, std::optional<std::int64_t> expires_at) {
    bans::NewBan ban;
    ban.id[0] = id_byte;
    ban.id[6] = 0x40;
    ban.username = std::move(username);
    ban.ip_address = "*";
    ban.admin = "test";
    ban.banned_at_utc = "2024-05-01T09:03:07Z";
    ban.banned_at = 1714554187;
    ban.expires_at = expires_at;
    if (expires_at) ban.expires_at_utc = "1970-01-01T00:16:40Z";
    ASSERT_TRUE(bans::insert_ban(*database, ban));
  }

  db::testing::TempDatabase temp;
  std::optional<db::MainDatabase> database;
  std::shared_ptr<ManagementReadModel> model;
};

TEST_F(ServerReadModelTest, ABanPastItsLinkSyncExpiryIsNeitherListedNorCounted) {
  ban(0x11, "kept", std::nullopt);
  ban(0x22, "expired", 1000);
  ListRequest request;
  request.limit = 100;
  const auto page = model->bans_page(request);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_count, 1u);
  ASSERT_EQ(page->rows.size(), 1u);
  EXPECT_EQ(page->rows[0].username, "kept");
  EXPECT_EQ(page->rows[0].id, "11000000-0000-4000-0000-000000000000");
  EXPECT_FALSE(page->next_position);
  // A cursor of an older state of the bans is stale.
  request.cursor_context = "bans:0";
  request.cursor_position = "00";
  EXPECT_EQ(model->bans_page(request), std::unexpected(PageError::Stale));
}

TEST_F(ServerReadModelTest, PagesWithoutTheirSource) {
  ListRequest request;
  const auto links = model->linked_servers_page(request);
  ASSERT_TRUE(links);
  EXPECT_TRUE(links->rows.empty());
  EXPECT_EQ(links->context, "no-linked-server-runtime");
  request.cursor_context = "no-linked-server-runtime";
  request.cursor_position = "host\t1";
  EXPECT_TRUE(model->linked_servers_page(request));
  request.cursor_context = "linked_servers:3";
  EXPECT_EQ(model->linked_servers_page(request), std::unexpected(PageError::Stale));
  EXPECT_EQ(model->online_users_page(ListRequest{}), std::unexpected(PageError::Unavailable));
  EXPECT_EQ(model->channels_page(ListRequest{}), std::unexpected(PageError::Unavailable));
  const auto registered = model->registered_users_page(ListRequest{});
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->total_count, 0u);
  EXPECT_TRUE(registered->context.starts_with("users:"));
  ListRequest unreadable;
  unreadable.cursor_context = registered->context;
  unreadable.cursor_position = "no separator";
  EXPECT_EQ(model->registered_users_page(unreadable), std::unexpected(PageError::Stale));
  EXPECT_EQ(model->set_channel_motd("room", "x"), std::unexpected(ChannelChangeError::ChannelUnavailable));
}

// The page's rows are the stored rows as read, each with its level's name and with the row read
// past the limit (which only tells that more follow) left out; written, every key in its order.
TEST_F(ServerReadModelTest, RegisteredPageRowsAreWrittenWithTheirLevelNames) {
  {
    db::Connection c = temp.connect();
    registered_users::testing::insert_account(c, {.id_byte = 0xab,
                                                  .username = "Carried",
                                                  .level = 2,
                                                  .balance = 12,
                                                  .friend_account = true,
                                                  .last_ipv4 = 10 | (7 << 24),
                                                  .last_ipv6 = "fe80::2",
                                                  .last_seen = 1714564800,
                                                  .state_bits = 8,
                                                  .downloads = 70,
                                                  .uploads = 80});
    registered_users::testing::insert_account(c, {.id_byte = 0x02, .username = "plain", .level = 0});
    registered_users::testing::insert_account(c, {.id_byte = 0x03, .username = "zed"});
  }
  ListRequest request;
  request.limit = 2;
  const auto page = model->registered_users_page(request);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total_count, 3u);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_TRUE(page->next_position);
  const auto body = write_page(std::span<const RegisteredUserRow>(page->rows), std::nullopt, page->total_count,
                               "2024-05-01T09:03:07Z");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body,
            R"({"rows":[{"id":"abababab-abab-abab-abab-abababababab","username":"Carried","levelName":"Moderator",)"
            R"("level":2,"pointBalance":12,"transfer":{"downloads":70,"uploads":80},)"
            R"("lastIpAddress":"10.0.0.7 / fe80::2","lastVisitUtc":"2024-05-01T12:00:00Z","onlineRate":null,)"
            R"("isFriend":true,"muzzled":false,"cloaked":true,"passwordUnset":false},)"
            R"({"id":"02020202-0202-0202-0202-020202020202","username":"plain","levelName":"Leech","level":0,)"
            R"("pointBalance":0,"transfer":{"downloads":0,"uploads":0},"lastIpAddress":null,"lastVisitUtc":null,)"
            R"("onlineRate":null,"isFriend":false,"muzzled":false,"cloaked":false,"passwordUnset":false}],)"
            R"("nextCursor":null,"totalCount":3,"observedAtUtc":"2024-05-01T09:03:07Z"})");
}

}  // namespace
}  // namespace korvane::admin_management
