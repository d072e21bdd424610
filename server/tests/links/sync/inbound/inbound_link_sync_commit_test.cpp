#include "links/sync/inbound/inbound_link_sync_hook.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>
#include <variant>

#include <gtest/gtest.h>

#include "inbound_hook_fixture.hpp"
#include "links/persistence/link_sync_replace.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/store/channel_store.hpp"
#include "storage/accounts/link_sync/link_sync_state.hpp"

namespace korvane::link_sync_inbound {
namespace {

using server_link::CollidingName;
using server_link::CollisionKind;
using server_link::IncomingUserRecord;
using testing::far;
using testing::InboundHook;
using testing::kLink;
using testing::record;

// --- The commit of a peer's initial state ---

server_link::LinkSyncBatch batch_of(std::vector<IncomingUserRecord> users) {
  server_link::LinkSyncBatch batch;
  batch.users = std::move(users);
  batch.servers.push_back({"ten.example", "ten", "korvane", "Ten", "", kLink.link_id, 0, 8888, 1, 0});
  return batch;
}

accounts::LinkAccountRecord link_account(std::string name, std::int64_t level) {
  accounts::LinkAccountRecord account;
  account.username = std::move(name);
  account.level = level;
  account.credential = protocol::SecretBytes(std::string_view("pass-0123456789abcdef"));
  return account;
}

TEST_F(InboundHook, BatchIsStaleWhenARegistryChangedAfterThePreviewAndNothingIsApplied) {
  open_database();
  auto h = hook();
  auto batch = batch_of({record("ivan")});
  auto preview = preview_of(h, batch.users);
  session_registry::testing::commit_online_session(*sessions, "someone", 2);

  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

  ASSERT_TRUE(commit.has_value());
  ASSERT_TRUE(std::holds_alternative<server_link::StaleLinkSync>(*commit));
  EXPECT_EQ(std::get<server_link::StaleLinkSync>(*commit).batch.users.size(), 1u);
  EXPECT_EQ(directory->count_remote_users().value(), 0u);
}

TEST_F(InboundHook, BatchReplacesTheSessionsUsersEndsClaimedLocalSessionsAndStoresItsBans) {
  open_database();
  session_registry::testing::commit_online_session(*sessions, "judy", 1);
  remote("kim", 3, 30, {"#jazz"});
  remote("old", kLink.generation, kLink.link_id);
  auto h = hook();
  auto batch = batch_of({record("judy"), record("Kim"), record("leo")});
  batch.channels.push_back({"#jazz", std::nullopt, {"leo", "Kim"}, {}, {}});
  batch.bans = std::vector<server_link_persistence::LinkBanRecord>{
      {.admin = "op", .reason = "spam", .username = std::string("mallory"), .banned_at = 1'700'000'000}};
  auto preview = preview_of(h, batch.users);

  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

  auto applied = std::get<server_link::AppliedLinkSync>(commit.value());
  EXPECT_EQ(applied.local_sessions_ended, 1u);
  EXPECT_EQ(applied.replaced_users, std::vector<std::string>{"kim"});
  EXPECT_FALSE(online_here("judy"));
  // Held here: the peer ends its own judy for this one at the same time, so neither stays.
  EXPECT_FALSE(directory->find_remote_user("judy")->has_value());
  EXPECT_TRUE(directory->find_remote_user("leo")->has_value());
  EXPECT_FALSE(directory->find_remote_user("kim")->has_value());  // known elsewhere: neither stays
  EXPECT_FALSE(directory->find_remote_user("old")->has_value());
  EXPECT_EQ(directory->find_remote_server_by_id(kLink.link_id).value()->name, "ten.example");
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);  // leo
  EXPECT_EQ(linked_count("#jazz", 3), 0u);
  db::Connection connection = temp.connect();
  EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM ban_entries"), 1);
  // The ended local judy departs as its logout would tell it, before the link's users.
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"judy", false}, {"kim", false}}));
  EXPECT_EQ(announcer->arrived, (std::vector<std::string>{"leo"}));
  // kim leaves its channel before it departs; leo's channel follows the arrivals.
  EXPECT_EQ(announcer->told, (std::vector<std::string>{"parted kim #jazz", "departed judy", "departed kim",
                                                        "arrived leo", "joined leo #jazz"}));
}

// A login still running here held the name in no state this server sent: it ends and the peer's
// user is taken, while a session logged in here is kept by neither.
TEST_F(InboundHook, BatchEndsALoginStillRunningHereAndTakesThePeersUser) {
  open_database();
  session_registry::testing::commit_online_session(*sessions, "judy", 1);
  auto reserved = sessions->reserve_session("dave", session_registry::testing::session_id(2));
  ASSERT_TRUE(reserved.has_value());
  auto h = hook();
  auto batch = batch_of({record("judy"), record("Dave")});
  auto preview = preview_of(h, batch.users);
  EXPECT_EQ(preview.collisions, (std::vector<CollidingName>{{"judy", CollisionKind::LocalSession},
                                                            {"Dave", CollisionKind::LocalLogin}}));

  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

  ASSERT_TRUE(std::holds_alternative<server_link::AppliedLinkSync>(commit.value()));
  EXPECT_FALSE(online_here("judy"));
  EXPECT_FALSE(directory->find_remote_user("judy")->has_value());
  EXPECT_TRUE(directory->find_remote_user("dave")->has_value());
  // The login's commit finds its reservation gone, so it cannot take the name afterwards.
  EXPECT_FALSE(sessions->commit_session(*reserved, session_registry::testing::commit_of(
                                                      session_registry::testing::identity_of("dave")))
                   .has_value());
  EXPECT_EQ(announcer->departed, (std::vector<std::pair<std::string, bool>>{{"judy", false}}));
  EXPECT_EQ(announcer->arrived, (std::vector<std::string>{"Dave"}));
}

// A channel the batch defines is made with the settings it gives before its members join it,
// and is known as defined by the link; a channel this server has keeps its own settings.
TEST_F(InboundHook, BatchDefinesItsChannelsBeforeItsMembersJoinThem) {
  open_database();
  auto h = hook();
  auto batch = batch_of({record("leo"), record("kim")});
  const channel_membership::LinkedChannelDefinition lobby{
      .min_level = 1, .name = "#Lobby", .topic = "Lobby", .mode = 0, .member_limit = 42};
  const channel_membership::LinkedChannelDefinition jazz{
      .min_level = 1, .name = "#jazz", .topic = "theirs", .mode = 0, .member_limit = 7};
  batch.channels.push_back({"#Lobby", lobby, {"leo"}, {}, {}});
  batch.channels.push_back({"#jazz", jazz, {"kim"}, {}, {}});
  auto preview = preview_of(h, batch.users);

  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

  ASSERT_TRUE(std::holds_alternative<server_link::AppliedLinkSync>(commit.value()));
  using Settings = std::tuple<std::string, std::uint16_t, std::uint64_t>;
  const auto settings = [&](const std::string& key) {
    auto [topic, limit] = read([&](channel_membership::ChannelRegistryState& state) {
      const auto& record = state.channels.at(key);
      return std::pair<std::string, std::uint16_t>{record.topic, record.member_limit};
    });
    return Settings{topic, limit, linked_count(key, kLink.generation)};
  };
  EXPECT_EQ(settings("#lobby"), (Settings{"Lobby", 42, 1}));
  EXPECT_TRUE(h.channel_defined_by_link(kLink.generation, "#lobby").value());
  const Settings jazz_here = settings("#jazz");
  EXPECT_NE(std::get<0>(jazz_here), "theirs");
  EXPECT_NE(std::get<1>(jazz_here), 7);
  EXPECT_EQ(std::get<2>(jazz_here), 1u);
  EXPECT_FALSE(h.channel_defined_by_link(kLink.generation, "#jazz").value());
}

// The voices a state gives its users: set in the channel and written to the registered channel
// (those of names that are no user of the state are left out); a store that cannot take them
// leaves the state applied and writes one line.
TEST_F(InboundHook, BatchVoicesAreSetAndStoredInTheirRegisteredChannel) {
  for (const bool store_fails : {false, true}) {
    SCOPED_TRACE(store_fails ? "the store fails" : "the store takes them");
    db::testing::TempDatabase channel_db;
    auto database = db::schema::open_main_database(channel_db.path()).value();
    channel::RegisteredChannel mod = *channel::new_registered_channel("#Mod", "quiet please", false, 1, 100);
    mod.is_moderated = true;
    ASSERT_TRUE(channel::replace_registered_channels(database, 1, std::vector{mod}).has_value());
    auto list = channel_list::start_channel_list_service(
        channel_list::ChannelListStart{database, 2048, protocol_text::ProtocolLocale::En, nullptr, nullptr,
                                       accounts::UserNameMode::Ascii});
    ASSERT_TRUE(list.has_value());
    auto service = std::make_shared<channel_list::ChannelListService>(std::move(*list));
    InboundSyncServices with_list = services();
    with_list.database = database;
    with_list.channels = service->registry;
    with_list.channel_list = service;
    InboundLinkSyncHook h(std::move(with_list), {});
    if (store_fails) {
      auto connection = channel_db.connect();
      db::testing::exec(connection, "DROP TABLE registered_channels");
    }
    lines.str("");
    auto batch = batch_of({record("leo"), record("kim")});
    batch.channels.push_back({"#Mod", std::nullopt, {"leo", "kim"}, {}, {{"leo", kLink.link_id}, {"ghost", kLink.link_id}}});
    auto preview = preview_of(h, batch.users);

    auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

    ASSERT_TRUE(commit.has_value());
    ASSERT_TRUE(std::holds_alternative<server_link::AppliedLinkSync>(*commit));
    const auto live = *service->registry.state->with(
        [](channel_membership::ChannelRegistryState& state) { return state.channels.at("#mod").voices; });
    EXPECT_EQ(live, std::vector<std::string>{"leo"});
    if (store_fails) {
      EXPECT_EQ(lines.str(), "KORVANE_SERVER_LINK_DEGRADED initial-channel-voice-persistence\n");
    } else {
      EXPECT_EQ(channel::load_registered_channels(database)->channels.at(0).voices, std::vector<std::string>{"leo"});
      EXPECT_EQ(lines.str(), "");
    }
  }
}

TEST_F(InboundHook, BatchWhoseStoreWriteFailsChangesNothing) {
  open_database();
  // judy's local session collides, so the commit takes the registry's removal batch before the
  // write fails: it must be given back with judy still online.
  session_registry::testing::commit_online_session(*sessions, "judy", 1);
  remote("old", kLink.generation, kLink.link_id);
  auto h = hook();
  auto batch = batch_of({record("judy"), record("leo")});
  batch.bans = std::vector<server_link_persistence::LinkBanRecord>{};
  auto preview = preview_of(h, batch.users);

  // The deadline has passed: the store refuses before writing anything.
  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, std::chrono::steady_clock::now());

  EXPECT_EQ(commit.error(), server_link::hook_error::kSyncPersistence);
  EXPECT_TRUE(online_here("judy"));
  EXPECT_FALSE(directory->find_remote_user("judy")->has_value());
  EXPECT_TRUE(directory->find_remote_user("old")->has_value());
  EXPECT_FALSE(directory->find_remote_user("leo")->has_value());
  EXPECT_TRUE(announcer->arrived.empty());
}

TEST_F(InboundHook, BatchRecordsThePeerItselfWhenItDidNotAnnounceItself) {
  open_database();
  auto h = hook();
  server_link::LinkSyncBatch batch;
  batch.users.push_back(record("olga"));
  batch.peer_name = "peer.example";
  batch.peer_alias = "peer";
  auto preview = preview_of(h, batch.users);
  ASSERT_TRUE(h.apply_inbound_link_sync(std::move(batch), preview, kLink, far()).has_value());
  const auto server = directory->find_remote_server_by_id(kLink.link_id).value();
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->name, "peer.example");
  EXPECT_EQ(server->alias, "peer");
}

// The peer's accounts are stored only while this server synchronises registered accounts.
TEST_F(InboundHook, BatchAccountsAreStoredOnlyWithRegisteredSync) {
  open_database();
  for (const std::uint8_t registered : {std::uint8_t{0}, std::uint8_t{1}}) {
    StoreSlots store;
    store.limits = [registered] { return server_link::LinkSyncLimits{4100, 1 << 20, registered}; };
    InboundLinkSyncHook h(services(), std::move(store));
    accounts::LinkAccountRecord account;
    account.username = "mona";
    account.level = 1;
    account.credential = protocol::SecretBytes(std::string_view("pass-0123456789abcdef"));
    auto batch = batch_of({});
    batch.accounts = std::vector<accounts::LinkAccountRecord>{};
    batch.accounts->push_back(std::move(account));
    auto preview = h.preview_sync_collisions(batch.users).value();
    ASSERT_TRUE(h.apply_inbound_link_sync(std::move(batch), preview, kLink, far()).has_value());
    db::Connection connection = temp.connect();
    EXPECT_EQ(db::testing::count(connection, "SELECT COUNT(*) FROM users WHERE username = 'mona'"), registered)
        << "registered sync " << int{registered};
  }
}

// A peer's account list that does not name an account of a user online here takes nothing from
// it: the account stays registered and its sessions stay logged in to it at its level, in both
// commit forms; only a removal message unregisters. A user whose account the list names is left
// as it was too.
TEST(InboundHookAccounts, AccountsTheListLeavesOutStayRegisteredWithTheirOnlineSessions) {
  using Apply = std::function<bool(InboundLinkSyncHook&, server_link::LinkSyncBatch)>;
  const std::vector<std::pair<const char*, Apply>> forms{
      {"previewed",
       [](InboundLinkSyncHook& h, server_link::LinkSyncBatch batch) {
         auto preview = h.preview_sync_collisions(batch.users).value();
         auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());
         return commit.has_value() && std::holds_alternative<server_link::AppliedLinkSync>(*commit);
       }},
      {"direct",
       [](InboundLinkSyncHook& h, server_link::LinkSyncBatch batch) {
         return h.apply_inbound_link_sync_direct(kLink, std::move(batch), far()).has_value();
       }},
  };
  for (const auto& [form, apply] : forms) {
    SCOPED_TRACE(form);
    testing::HookWorld world;
    world.open_database();
    const auto& database = *world.database;
    ASSERT_TRUE(server_link_persistence::replace_from_link_sync(
        database, std::nullopt, std::vector{link_account("amy", 2), link_account("ben", 1)}, {}, far()));
    std::map<std::string, session_registry::AccountId> ids;
    const auto stored = accounts::list_link_sync_accounts(database, 100).value();
    for (const auto& account : stored) ids[account.username] = account.id;
    // amy, a Moderator, on two terminals; ben on one.
    std::uint8_t n = 0;
    const auto log_in = [&](const std::string& name, std::uint8_t level) {
      auto handle = world.sessions->reserve_additional_session(name, session_registry::testing::session_id(++n)).value();
      auto request = session_registry::testing::commit_of(session_registry::testing::identity_of(name, level, ids.at(name)));
      request.identity.transfer_totals_observed = true;
      ASSERT_TRUE(world.sessions->commit_session(handle, std::move(request)).has_value());
    };
    log_in("amy", 2);
    log_in("amy", 2);
    log_in("ben", 1);
    ASSERT_FALSE(HasFatalFailure());

    StoreSlots store;
    store.limits = [] { return server_link::LinkSyncLimits{4100, 1 << 20, 1}; };
    InboundLinkSyncHook h(world.services(), std::move(store));
    auto batch = batch_of({record("zed")});
    batch.accounts = std::vector<accounts::LinkAccountRecord>{};
    batch.accounts->push_back(link_account("ben", 1));
    ASSERT_TRUE(apply(h, std::move(batch)));

    const auto amy = world.sessions->lookup_user_sessions("amy").value();
    ASSERT_EQ(amy.size(), 2u);
    for (const auto& session : amy) {
      EXPECT_EQ(session.identity.user_id, ids.at("amy"));
      EXPECT_EQ(session.identity.level, 2);
    }
    const auto ben = world.sessions->lookup_user_sessions("ben").value();
    ASSERT_EQ(ben.size(), 1u);
    EXPECT_EQ(ben[0].identity.user_id, ids.at("ben"));
    // What the next state sent to a linked server checks: every registered session online here
    // is logged in to an account the store registers.
    const auto present = accounts::list_link_sync_accounts(database, 100).value();
    EXPECT_EQ(present.size(), 2u);
    const auto primaries = world.sessions->snapshot_online_primaries(10).value();
    for (const auto& record : primaries) {
      if (!record.user_id) continue;
      EXPECT_TRUE(std::ranges::any_of(present, [&](const auto& account) { return account.id == *record.user_id; }))
          << record.display_name;
    }
    EXPECT_EQ(world.lines.str(), "");
  }
}

// A batch found stale once its accounts were prepared (the preview's collisions no longer hold,
// which only the check under the lock sees) comes back with them, so that the next round
// stores them, and nothing is stored meanwhile.
TEST(InboundHookAccounts, ABatchFoundStaleAfterItsAccountsWerePreparedComesBackWithThem) {
  testing::HookWorld world;
  world.open_database();
  StoreSlots store;
  store.limits = [] { return server_link::LinkSyncLimits{4100, 1 << 20, 1}; };
  InboundLinkSyncHook h(world.services(), std::move(store));
  auto batch = batch_of({record("zed")});
  batch.accounts = std::vector<accounts::LinkAccountRecord>{link_account("amy", 2), link_account("ben", 1)};
  auto preview = h.preview_sync_collisions(batch.users).value();
  preview.collisions.push_back(CollidingName{"ghost", CollisionKind::LocalSession});

  auto commit = h.apply_inbound_link_sync(std::move(batch), preview, kLink, far());

  ASSERT_TRUE(commit.has_value());
  ASSERT_TRUE(std::holds_alternative<server_link::StaleLinkSync>(*commit));
  const auto& back = std::get<server_link::StaleLinkSync>(*commit).batch;
  ASSERT_TRUE(back.accounts.has_value());
  EXPECT_EQ(back.accounts->size(), 2u);
  EXPECT_TRUE(accounts::list_link_sync_accounts(*world.database, 100).value().empty());
}

TEST_F(InboundHook, UserOfTheSameServerThroughANewerSessionMovesWithItsChannels) {
  remote("nina", 3, kLink.link_id, {"#jazz"});
  auto h = hook();
  auto nina = record("nina");
  const auto preview = preview_of(h, {nina});
  auto outcome = h.apply_inbound_user_sync(preview, kLink, std::move(nina));
  EXPECT_EQ(std::get<server_link::AppliedUserSync>(outcome.value()).kind, server_link::UserSyncKind::Added);
  EXPECT_EQ(directory->find_remote_user("nina")->value().link, kLink.generation);
  EXPECT_EQ(directory->remote_user_channels("nina").value(), std::vector<std::string>{"#jazz"});
  EXPECT_EQ(linked_count("#jazz", 3), 0u);
  EXPECT_EQ(linked_count("#jazz", kLink.generation), 1u);
}

TEST_F(InboundHook, DirectBatchLeavesLocalNamesToTheirSessionsAndListsThemFirst) {
  open_database();
  session_registry::testing::commit_online_session(*sessions, "judy", 1);
  remote("kim", 3, 30);
  auto h = hook();
  auto names = h.apply_inbound_link_sync_direct(kLink, batch_of({record("kim"), record("judy"), record("leo")}), far());
  EXPECT_EQ(names.value(), (std::vector<CollidingName>{{"judy", CollisionKind::LocalSession},
                                                       {"kim", CollisionKind::RemoteUser}}));
  EXPECT_TRUE(online_here("judy"));
  EXPECT_FALSE(directory->find_remote_user("judy")->has_value());
  EXPECT_TRUE(directory->find_remote_user("leo")->has_value());
}

}  // namespace
}  // namespace korvane::link_sync_inbound
