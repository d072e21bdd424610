#include "links/sync/store_link_sync_source.hpp"

#include <gtest/gtest.h>

#include "../../storage/db/temp_database.hpp"
#include "storage/accounts/account_registration.hpp"
#include "storage/db/schema/open_main_database.hpp"
#include "base/security/credential_form.hpp"
#include "data_roots/shared_password_accounts.hpp"

namespace korvane::server_link {
namespace {

using db::testing::TempDatabase;

TEST(LinkSyncLimits, FollowTheCapacityCount) {
  struct Case {
    std::uint64_t capacity;
    std::uint16_t rows;
    std::size_t online;
  };
  const std::vector<Case> cases{
      {0, 4100, 1}, {1, 4100, 1}, {15359, 65532, 15359}, {15360, 65535, 15360}, {1u << 20, 65535, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot_row_limit(c.capacity), c.rows) << c.capacity;
    EXPECT_EQ(online_snapshot_limit(c.capacity), c.online) << c.capacity;
  }
  EXPECT_EQ(share_runtime_limits(0, 6, 1, 2).product, 4100u * 10u);
  EXPECT_EQ(share_runtime_limits(70000, 0, 1, 2).budget, 65535u * 4u + 4096u);
  EXPECT_EQ(share_runtime_limits(1, ~std::uint64_t{0}, 1, 2).product, ~std::uint64_t{0});
}

class FakeSessions : public SessionRegistryView {
 public:
  ViewResult<std::uint64_t> session_revision() override { return revision_reads++ == 0 ? 1 : next_revision; }
  ViewResult<std::uint64_t> count_distinct_online_users() override { return sessions.size(); }
  ViewResult<std::vector<OnlineSessionView>> snapshot_online_sessions(std::size_t max) override {
    std::vector<OnlineSessionView> taken(sessions.begin(),
                                         sessions.begin() + std::min(max, sessions.size()));
    return taken;
  }
  ViewResult<std::optional<OnlineSessionView>> lookup_online_user(std::string_view name) override {
    for (const auto& session : sessions) {
      if (session.name == name) return session;
    }
    return std::nullopt;
  }
  ViewResult<std::optional<LinkStateRecord>> read_link_state_record(std::string_view) override {
    return std::unexpected(rt::LockError::Poisoned);
  }
  ViewResult<std::map<std::string, std::string>> online_ipv6_by_name() override {
    return std::map<std::string, std::string>{{"bob", "2001:db8::1"}};
  }
  ViewResult<std::vector<std::string>> snapshot_online_user_names() override {
    return std::vector<std::string>{"alice", "bob"};
  }

  std::vector<OnlineSessionView> sessions;
  int revision_reads = 0;
  std::uint64_t next_revision = 1;
};

class FakeRemote : public RemoteDirectoryView {
 public:
  ViewResult<std::uint64_t> revision() override { return 3; }
  ViewResult<std::pair<std::vector<RemoteUserView>, std::uint64_t>> snapshot_remote_users() override {
    return std::pair{std::vector<RemoteUserView>{{"carol", "peer"}}, std::uint64_t{3}};
  }
  ViewResult<std::vector<LinkedServerStatsView>> snapshot_server_statistics() override {
    return std::vector<LinkedServerStatsView>{{.server_id = 40, .users = 2, .files = 3, .size = 4, .user_limit = 5}};
  }
};

class FakeChannels : public ChannelRegistryView {
 public:
  ViewResult<std::uint64_t> revision() override { return 9; }
  ViewResult<std::vector<ChannelLinkView>> snapshot_channels_for_link() override {
    return std::vector<ChannelLinkView>{};
  }
};

class FakeShares : public ShareRuntimeView {
 public:
  [[nodiscard]] std::expected<ShareTotals, std::string> read_share_totals() override {
    return ShareTotals{5, 500};
  }
};

class StoreLinkSyncSourceTest : public ::testing::Test {
 public:
  StoreLinkSyncSourceTest() : database_(db::schema::open_main_database(temp_.path()).value()) {
    handles_.database = database_;
    handles_.sessions = sessions_;
    handles_.remote = std::make_shared<FakeRemote>();
    handles_.channels = std::make_shared<FakeChannels>();
    handles_.shares = std::make_shared<FakeShares>();
    handles_.share_epoch = std::make_shared<std::atomic<std::uint64_t>>(2);
    handles_.user_ownership = std::make_shared<std::mutex>();
    handles_.capacity = [] { return std::uint64_t{0}; };
  }

  TempDatabase temp_;
  db::MainDatabase database_;
  std::shared_ptr<FakeSessions> sessions_ = std::make_shared<FakeSessions>();
  LinkSyncSourceHandles handles_{db::MainDatabase(temp_.path())};
};

TEST_F(StoreLinkSyncSourceTest, BuildsASnapshotOfAStableState) {
  sessions_->sessions.push_back({"alice", {}, false});
  StoreLinkSyncSource source(handles_);
  auto snapshot = source.build_initial_sync_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->online.size(), 1u);
  EXPECT_EQ(snapshot->remote.size(), 1u);
  EXPECT_EQ(snapshot->server_statistics,
            (std::vector<LinkedServerStatsView>{{.server_id = 40, .users = 2, .files = 3, .size = 4, .user_limit = 5}}));
  EXPECT_EQ(snapshot->share_totals.bytes, 500u);
  EXPECT_EQ(snapshot->revisions.remote, 3u);
  EXPECT_NE(snapshot->application_key, nullptr);
}

class FakeGuildPresentations : public GuildPresentationsView {
 public:
  std::expected<std::vector<GuildPresentationView>, std::string> link_presentations() override {
    return std::vector<GuildPresentationView>{
        {.name = "ann(AB)", .server = "ab.example", .channels = {"#lobby"}},
        {.name = "bea(AB)", .server = "ab.example"}};
  }
};

// The guild's presentations, with the shared channels of each user, are gathered only while the
// guild's state word says it is active.
TEST_F(StoreLinkSyncSourceTest, GathersTheGuildsPresentationsWithTheirChannelsWhileTheGuildIsActive) {
  const auto guild = std::make_shared<FakeGuildPresentations>();
  handles_.guild = GuildHandle{std::make_shared<std::atomic<std::uint32_t>>(1), guild};
  StoreLinkSyncSource source(handles_);
  auto inactive = source.build_initial_sync_snapshot();
  ASSERT_TRUE(inactive.has_value()) << inactive.error();
  EXPECT_TRUE(inactive->guild_presentations.empty());

  handles_.guild.state->store(0);
  auto active = source.build_initial_sync_snapshot();
  ASSERT_TRUE(active.has_value()) << active.error();
  ASSERT_EQ(active->guild_presentations.size(), 2u);
  EXPECT_EQ(active->guild_presentations[0].name, "ann(AB)");
  EXPECT_EQ(active->guild_presentations[0].channels, (std::vector<std::string>{"#lobby"}));
  EXPECT_TRUE(active->guild_presentations[1].channels.empty());
}

TEST_F(StoreLinkSyncSourceTest, RefusalsCarryTheirIds) {
  struct Case {
    const char* name;
    std::function<void(StoreLinkSyncSourceTest&)> setup;
    std::string_view id;
  };
  const std::vector<Case> cases{
      {"odd share epoch",
       [](auto& t) { t.handles_.share_epoch = std::make_shared<std::atomic<std::uint64_t>>(3); },
       "share-mutation-in-progress"},
      {"no share epoch", [](auto& t) { t.handles_.share_epoch.reset(); }, "share-epoch"},
      {"session revision moved", [](auto& t) { t.sessions_->next_revision = 2; },
       "initial-sync-revision-changed"},
      {"more sessions than the limit",
       [](auto& t) {
         t.sessions_->sessions.assign(2, OnlineSessionView{"x", {}, false});
       },
       "online-snapshot"},
      {"registered session without account",
       [](auto& t) {
         t.sessions_->sessions.push_back({"ghost", accounts::AccountId{7}, true});
       },
       "online-account-unsynchronizable"},
      {"no share runtime", [](auto& t) { t.handles_.shares.reset(); }, "share-runtime"},
      {"no ownership lock", [](auto& t) { t.handles_.user_ownership.reset(); }, "user-ownership-lock"},
      {"unreadable block list",
       [](auto& t) { t.handles_.filename_blocks = [] { return std::optional<FilenameBlocksReading>(); }; },
       "filename-blocks"},
  };
  for (const Case& c : cases) {
    StoreLinkSyncSourceTest& fixture = *this;
    const LinkSyncSourceHandles saved = handles_;
    sessions_->sessions.clear();
    sessions_->revision_reads = 0;
    sessions_->next_revision = 1;
    handles_.share_epoch = std::make_shared<std::atomic<std::uint64_t>>(2);
    handles_.user_ownership = std::make_shared<std::mutex>();
    c.setup(fixture);
    StoreLinkSyncSource source(handles_);
    auto snapshot = source.build_initial_sync_snapshot();
    ASSERT_FALSE(snapshot.has_value()) << c.name;
    EXPECT_EQ(snapshot.error(), c.id) << c.name;
    handles_ = saved;
  }
}

// The filename block rules reach the snapshot, in list order, only while the list is switched
// on; an empty list sends its clear alone, as a list that is switched off does.
TEST_F(StoreLinkSyncSourceTest, CarriesTheFilenameBlockRulesOfASwitchedOnList) {
  struct Case {
    const char* name;
    std::optional<FilenameBlocksReading> reading;  // none: no block list at all
    std::optional<std::vector<std::string>> carried;
  };
  const std::vector<std::string> rules{"second", "first"};
  const std::vector<Case> cases{
      {"switched on", FilenameBlocksReading{true, rules}, rules},
      {"switched off", FilenameBlocksReading{false, rules}, std::nullopt},
      {"switched on and empty", FilenameBlocksReading{true, {}}, std::nullopt},
      {"no list", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    handles_.filename_blocks = {};
    if (c.reading) handles_.filename_blocks = [reading = *c.reading] { return std::optional(reading); };
    StoreLinkSyncSource source(handles_);
    auto snapshot = source.build_initial_sync_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << c.name << ": " << snapshot.error();
    EXPECT_EQ(snapshot->filename_blocks, c.carried) << c.name;
  }
}

// The account list follows what a peer takes in, not the room of the online-user table: with
// the table's room at 0 the capacity formula alone would refuse more than 4,100 accounts.
TEST_F(StoreLinkSyncSourceTest, MoreAccountsThanTheOnlineRoomAllowsAreAllSent) {
  std::vector<std::string> names;
  for (int i = 0; i < 4101; ++i) names.push_back("member-" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(test_helpers::store_accounts_with_one_password(database_, names, "shared-pass"));
  StoreLinkSyncSource source(handles_);
  auto snapshot = source.build_initial_sync_snapshot();
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ(snapshot->accounts.size(), names.size());
}

TEST_F(StoreLinkSyncSourceTest, OnlineUsersAndNames) {
  sessions_->sessions.push_back({"alice", {}, false});
  StoreLinkSyncSource source(handles_);
  EXPECT_FALSE(source.read_online_user("nobody").value().has_value());
  auto alice = source.read_online_user("alice").value();
  ASSERT_TRUE(alice.has_value());
  EXPECT_EQ(alice->consent_state, 255);
  EXPECT_FALSE(alice->link_state.has_value());  // a registry error counts as absent
  EXPECT_EQ(source.list_online_names().value(),
            (OnlineNameListing{{"alice", std::nullopt}, {"bob", "2001:db8::1"}}));
  EXPECT_TRUE(source.read_point_balances().value().empty());
  EXPECT_FALSE(source.read_registered_notice("nobody").value().has_value());
}

TEST_F(StoreLinkSyncSourceTest, RegisteredBalanceAndNoticeOfARealAccount) {
  accounts::AccountWrite write;
  write.level = 1;
  write.username = "Dave";
  write.credential = protocol::SecretBytes(protocol::Bytes::copy_of("hunter2"));
  write.created_by = "test";
  write.last_set_by = "test";
  write.new_id = accounts::AccountId{0xA0, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(accounts::register_or_update_account(database_, write).has_value());

  StoreLinkSyncSource source(handles_);
  const auto form = security::slavanap_encode_password(std::string_view("hunter2"));
  auto balance = source.read_registered_balance("dave", form.expose().view());
  ASSERT_TRUE(balance.has_value());
  ASSERT_TRUE(balance->has_value());
  EXPECT_FALSE((*balance)->updated_at.empty());
  // The typed password is not the link form, and unknown names have no balance.
  EXPECT_FALSE(source.read_registered_balance("dave", "hunter2").value().has_value());
  EXPECT_FALSE(source.read_registered_balance("nobody", form.expose().view()).value().has_value());

  auto notice = source.read_registered_notice("DAVE");
  ASSERT_TRUE(notice.has_value());
  ASSERT_TRUE(notice->has_value());
  EXPECT_EQ((*notice)->account.username, "Dave");
  EXPECT_EQ((*notice)->credential, form);
}

}  // namespace
}  // namespace korvane::server_link
