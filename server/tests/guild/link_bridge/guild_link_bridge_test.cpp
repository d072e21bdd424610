// The guild's crossing to the server links over a link runtime double: the bounded relay queue
// under a peer that keeps announcing while the links stall, the worker's hand-over of each record
// kind, its end when the runtime is gone, the lookup by alias and the hooks by which linked
// servers reach guild users.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../connection/guild_connected_fixture.hpp"
#include "guild/link_bridge/guild_link_channel_relay.hpp"
#include "guild/link_bridge/guild_link_hooks.hpp"
#include "guild/link_bridge/guild_link_presentations.hpp"
#include "guild/link_bridge/guild_link_worker.hpp"
#include "guild/link_bridge/relay_queue/guild_link_relay_queue.hpp"
#include "guild/channels/guild_shared_channels.hpp"
#include "state/channels/list/channel_list_service.hpp"
#include "state/channels/membership/channel_checks.hpp"
#include "rt/sync/watch.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"

namespace korvane::guild {
namespace {

using namespace std::chrono_literals;

// The link runtime as the guild sees it: what each operation was asked, in order, as one line;
// while `stalled` holds, every operation waits for it to be lowered.
class RecordingLinks final : public link_services::GuildLinkBridge {
 public:
  RecordingLinks() : stall_(rt::watch::channel<bool>(false)) {}

  rt::Awaitable<std::vector<link_services::LinkedServerRow>> linked_server_rows() override {
    co_return rows;
  }
  rt::Awaitable<bool> announce_guild_user(link_services::GuildUserRecord user) override {
    const auto& f = user.user;
    co_return co_await answer("announce " + f.name + " " + f.third_text + " speed=" + std::to_string(f.value12) +
                              " files=" + std::to_string(f.value13) + " cloak=" + std::to_string(f.flag_byte) +
                              " login=" + std::to_string(f.state_word));
  }
  rt::Awaitable<bool> withdraw_guild_user(std::string alias) override { co_return co_await answer("withdraw " + alias); }
  rt::Awaitable<bool> flood_ban_text(std::string text) override { co_return co_await answer("ban " + text); }
  rt::Awaitable<link_services::LinkFloodResult> relay_channel_membership(bool join, std::string nickname,
                                                                         std::string channel) override {
    const bool given = co_await answer((join ? "join " : "part ") + nickname + " " + channel);
    if (!given) co_return std::unexpected(link_services::LinkFloodFailure::Encoding);
    co_return link_services::LinkFloodResult(1);
  }
  rt::Awaitable<link_services::LinkRelayResult> relay_guild_text_message(
      std::uint16_t type, std::string first, std::string second,
      std::vector<link_services::LinkRecipient> destinations) override {
    std::string to;
    for (const auto& destination : destinations) to += (to.empty() ? "" : ",") + std::to_string(destination.link_id);
    const bool given = co_await answer(std::to_string(type) + " " + first + " " + second + " to=" + to);
    if (!given) co_return std::unexpected(link_services::LinkRelayFailure::Encoding);
    co_return link_services::LinkRelayHandled{};
  }

  rt::Awaitable<rt::watch::Receiver<void>> watch_cluster_changes() override { co_return cluster_.subscribe(); }

  // A server linked or lost: the watch reads the rows again.
  void change_cluster() { cluster_.send(); }
  void stall() { stall_.first.send(true); }
  void release() { stall_.first.send(false); }
  std::vector<std::string> asked() {
    std::lock_guard lock{mutex_};
    return asked_;
  }
  std::size_t asked_count() {
    std::lock_guard lock{mutex_};
    return asked_.size();
  }

  std::vector<link_services::LinkedServerRow> rows;
  std::atomic<bool> refuse{false};

 private:
  rt::Awaitable<bool> answer(std::string line) {
    {
      std::lock_guard lock{mutex_};
      asked_.push_back(std::move(line));
    }
    auto stalled = stall_.second;
    while (stalled.borrow_and_update()) {
      if (!co_await stalled.changed()) break;
    }
    co_return !refuse.load();
  }

  std::pair<rt::watch::Sender<bool>, rt::watch::Receiver<bool>> stall_;
  rt::watch::Sender<void> cluster_ = rt::watch::channel().first;
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

class GuildLinkBridgeTest : public GuildConnectedFixture {
 protected:
  void start_bridge() {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      const auto where = co_await rt::current_executor;
      auto changes = co_await links->watch_cluster_changes();
      co_await start_guild_link_bridge(service, links, remote_users, std::move(changes), where);
    }());
  }

  // Until the condition holds, looked at every few milliseconds, within the bound.
  template <class Condition>
  bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      rt::block_on(runtime, rt::sleep(2ms));
    }
    return true;
  }

  std::size_t queued() { return service->link_relay().get()->sender.occupied_slots(); }

  // Opens the guild's channel gate on a channel runtime that keeps #Lobby (key #lobby).
  void open_shared_lobby() {
    auto started = channel_list::start_channel_list_service(channel_list::ChannelListStart{
        database, 8192, protocol_text::ProtocolLocale::En, nullptr, nullptr, accounts::UserNameMode::Ascii});
    ASSERT_TRUE(started.has_value());
    auto channels = std::make_shared<channel_list::ChannelListService>(std::move(*started));
    ASSERT_TRUE(channels->registry.state->with([&](channel_membership::ChannelRegistryState& state) {
      state.channels.emplace("#lobby", channel_membership::new_dynamic_channel("#Lobby", state.next_serial++));
    }));
    ASSERT_FALSE(service->channels().fill(
        std::make_shared<const GuildChannelRuntime>(GuildChannelRuntime{channels, registry, remote_users})));
  }

  std::vector<std::string> drive_while_the_links_stall(std::size_t count,
                                                       const std::function<GuildMessage(std::size_t)>& frame,
                                                       std::size_t asked_before);

  std::shared_ptr<RecordingLinks> links = std::make_shared<RecordingLinks>();
};

// ab.example sends `count` frames (the i-th made by `frame`) through its connection's dispatch
// while the links stall: the worker holds the first record at the stalled links; the queue's
// 4,096 places hold the next ones; the record after them waits for a place, and the peer's next
// frame with it. Once the links go on, every record reaches them; what they were asked.
std::vector<std::string> GuildLinkBridgeTest::drive_while_the_links_stall(
    std::size_t count, const std::function<GuildMessage(std::size_t)>& frame, std::size_t asked_before) {
  links->stall();
  std::atomic<std::size_t> handled{0};
  std::atomic<bool> done{false};
  // Named: the coroutine reads its captures through the closure, which must outlive it.
  auto read_frames = [&]() -> rt::Awaitable<void> {
    auto queue = new_guild_peer_queue();
    GuildPeerLink link{"ab.example", "ab.example", std::string("AB"), {0, 1, 2, 3, 4}, 1, queue.sender,
                       std::make_shared<GuildQueryTable>()};
    for (std::size_t i = 0; i < count; ++i) {
      const GuildMessage record = frame(i);
      const std::string payload = encode_guild_message(record).value().payload.to_string();
      (void)co_await handle_guild_message(*service, link, guild_message_type(record), payload);
      handled.fetch_add(1);
    }
    done = true;
  };
  auto reading = rt::spawn(runtime.executor(), read_frames());
  // The queue can fill before the worker has taken its first record to the stalled links; it
  // takes it soon after, and the peer fills the freed place.
  EXPECT_TRUE(eventually([&] { return links->asked_count() == asked_before + 1; }));
  EXPECT_TRUE(eventually([&] { return queued() == kGuildLinkRelayCapacity; }));
  EXPECT_EQ(links->asked_count(), asked_before + 1);
  EXPECT_TRUE(eventually([&] { return handled.load() == kGuildLinkRelayCapacity + 1; }));
  EXPECT_EQ(queued(), kGuildLinkRelayCapacity);
  EXPECT_EQ(handled.load(), kGuildLinkRelayCapacity + 1);
  EXPECT_FALSE(done.load());

  links->release();
  EXPECT_TRUE(eventually([&] { return done.load() && links->asked_count() == asked_before + count; }));
  (void)rt::block_on(runtime, reading.join());
  return links->asked();
}

TEST_F(GuildLinkBridgeTest, APeerAnnouncingWhileTheLinksStallFillsTheQueueAndWaits) {
  start_bridge();
  const auto asked = drive_while_the_links_stall(
      10000, [](std::size_t i) -> GuildMessage { return online("user" + std::to_string(i)); }, 0);
  ASSERT_EQ(asked.size(), 10000U);
  EXPECT_TRUE(asked.front().starts_with("announce user0(AB) client ")) << asked.front();
  EXPECT_TRUE(asked.back().starts_with("announce user9999(AB) ")) << asked.back();
}

// The same bound under a guild member's channel texts, which reach the links once its join did.
TEST_F(GuildLinkBridgeTest, APeerSpeakingInASharedChannelWhileTheLinksStallFillsTheQueueAndWaits) {
  ASSERT_NO_FATAL_FAILURE(open_shared_lobby());
  ASSERT_FALSE(service->channel_link_relay().fill(std::make_shared<GuildLinkChannelRelay>(service)));
  start_bridge();
  announce(online("joe"));
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#lobby", "joe", 0, 0}}, {0}).empty());
  ASSERT_TRUE(eventually([&] { return links->asked_count() == 2; }));  // the arrival and the join
  const auto asked = drive_while_the_links_stall(
      10000,
      [](std::size_t i) -> GuildMessage {
        return ChannelText{{"ab.example", "#lobby", "joe", "line " + std::to_string(i)}};
      },
      2);
  ASSERT_EQ(asked.size(), 10002U);
  EXPECT_EQ(asked[2], "402 joe(AB) #Lobby line 0 to=");
  EXPECT_EQ(asked.back(), "402 joe(AB) #Lobby line 9999 to=");
}

TEST_F(GuildLinkBridgeTest, EachRecordReachesTheLinksInOrderUnderTheAlias) {
  start_bridge();
  announce(online("joe", 1700000000, 1));
  GuildLinkChannelRelay channels(service);
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    GuildChannelMembershipRecord joined{true, "joe(AB)", "#Lobby"};
    co_await channels.queue_channel_membership(std::move(joined));
    GuildChannelTextRecord text{824, "joe(AB)", "#Lobby", "#Lobby \"waves\""};
    co_await channels.queue_channel_text(std::move(text));
    GuildChannelMembershipRecord left{false, "joe(AB)", "#lobby"};
    co_await channels.queue_channel_membership(std::move(left));
  }());
  EXPECT_TRUE(from_ab(UserOffline{"ab.example", "joe"}, {0, 1, 2, 3, 4}).empty());
  const std::vector<std::string> expected{
      "announce joe(AB) client speed=3 files=7 cloak=1 login=1700000000",
      "join joe(AB) #Lobby",
      "824 joe(AB) #Lobby \"waves\" to=",  // no member of #Lobby on a linked server: nowhere
      "part joe(AB) #lobby",
      "withdraw joe(AB)",
  };
  ASSERT_TRUE(eventually([&] { return links->asked_count() == expected.size(); })) << links->asked_count();
  EXPECT_EQ(links->asked(), expected);
  EXPECT_TRUE(written().empty());
}

// A guild member's channel text goes to the servers that hold the channel's linked members, each
// once; a directory that cannot be read drops the text, and the records after it go on.
TEST_F(GuildLinkBridgeTest, AChannelTextGoesToTheServersOfTheChannelsLinkedMembers) {
  struct Member {
    std::string nick;
    remote_user_directory::LinkId link;
    remote_user_directory::ServerId server;
    std::string channel;
  };
  const Member members[] = {
      {"dave", 2, 20, "#Lobby"}, {"erin", 1, 10, "#lobby"}, {"fred", 2, 20, "#LOBBY"},
      {"gail", 1, 11, "#lobby"}, {"hank", 1, 12, "#other"},
  };
  for (const auto& m : members) {
    ASSERT_TRUE(remote_users->record_remote_user(
        remote_user_directory::RemoteUser{.nickname = m.nick, .link = m.link, .server_id = m.server}));
    ASSERT_EQ(remote_users->add_remote_user_channel(m.link, m.nick, m.channel),
              remote_user_directory::MembershipChange::Changed);
  }
  start_bridge();
  struct Case {
    std::string channel;
    std::string asked;
  };
  // The directory lists link 1's members, then link 2's; a server is named once however many it holds.
  const std::vector<Case> cases{
      {"#lobby", "402 joe(AB) #lobby hi to=10,11,20"},
      {"#Other", "402 joe(AB) #Other hi to=12"},
      {"#empty", "402 joe(AB) #empty hi to="},
  };
  GuildLinkChannelRelay channels(service);
  for (const auto& c : cases) {
    rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
      GuildChannelTextRecord text{402, "joe(AB)", c.channel, c.channel + " hi"};
      co_await channels.queue_channel_text(std::move(text));
    }());
  }
  ASSERT_TRUE(eventually([&] { return links->asked_count() == cases.size(); }));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(links->asked()[i], cases[i].asked);

  remote_users->poison_for_test();
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    GuildChannelTextRecord text{402, "joe(AB)", "#lobby", "#lobby lost"};
    co_await channels.queue_channel_text(std::move(text));
    GuildChannelMembershipRecord left{false, "joe(AB)", "#lobby"};
    co_await channels.queue_channel_membership(std::move(left));
  }());
  ASSERT_TRUE(eventually([&] { return links->asked_count() == cases.size() + 1; }));
  EXPECT_EQ(links->asked().back(), "part joe(AB) #lobby");
  const std::vector<std::string> lines{"KORVANE_GUILD_DEGRADED error_id=link-text-destinations"};
  EXPECT_EQ(written(), lines);
}

TEST_F(GuildLinkBridgeTest, ARecordTheLinksRefuseIsReportedAndTheNextGoesOn) {
  start_bridge();
  links->refuse = true;
  announce(online("ann"));
  ASSERT_TRUE(eventually([&] {
    const auto lines = written();
    return std::ranges::count(lines, std::string("KORVANE_GUILD_DEGRADED error_id=link-relay")) == 1;
  }));
  links->refuse = false;
  announce(online("bea"));
  ASSERT_TRUE(eventually([&] { return links->asked_count() == 2; }));
  EXPECT_EQ(std::ranges::count(written(), std::string("KORVANE_GUILD_DEGRADED error_id=link-relay")), 1);
}

TEST_F(GuildLinkBridgeTest, OnceTheLinkRuntimeIsGoneTheQueueClosesAndRecordsAreDropped) {
  start_bridge();
  links.reset();
  announce(online("ann"));  // the worker finds the runtime gone and closes the queue
  ASSERT_TRUE(eventually([&] { return service->link_relay().get()->sender.is_closed(); }));
  // Far more than the queue holds: a closed queue never makes a producer wait.
  for (int i = 0; i < 5000; ++i) {
    rt::block_on(runtime, queue_guild_link_record(*service, GuildLinkUserLeft{"x" + std::to_string(i)}));
  }
  EXPECT_EQ(queued(), 0U);
}

// Records queued together take the free places at once, wait for the next ones in order, and
// once the queue closes the rest are dropped without a wait.
TEST_F(GuildLinkBridgeTest, RecordsQueuedTogetherWaitForPlacesInOrderUntilTheQueueCloses) {
  auto relay = new_guild_link_relay_queue(2);
  ASSERT_FALSE(service->link_relay().fill(relay.sending));
  const auto records_named = [](std::string prefix, std::size_t count) {
    std::vector<GuildLinkRelayRecord> records;
    for (std::size_t i = 0; i < count; ++i) records.emplace_back(GuildLinkUserLeft{prefix + std::to_string(i)});
    return records;
  };
  auto filling = rt::spawn(runtime.executor(), queue_guild_link_records(*service, records_named("a", 5)));
  ASSERT_TRUE(eventually([&] { return queued() == 2; }));
  EXPECT_FALSE(filling.is_finished());
  for (std::size_t i = 0; i < 5; ++i) {
    auto record = relay.receiving.blocking_recv_for(10s);
    ASSERT_TRUE(record) << i;
    EXPECT_EQ(*record, GuildLinkRelayRecord(GuildLinkUserLeft{"a" + std::to_string(i)})) << i;
  }
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, filling.join())));

  auto waiting = rt::spawn(runtime.executor(), queue_guild_link_records(*service, records_named("b", 4)));
  ASSERT_TRUE(eventually([&] { return queued() == 2; }));
  { auto closing = std::move(relay.receiving); }
  EXPECT_TRUE(rt::block_on(runtime, rt::timeout(10s, waiting.join())));
  EXPECT_TRUE(service->link_relay().get()->sender.is_closed());
}

TEST_F(GuildLinkBridgeTest, WithoutABridgeNothingIsQueuedAndTheAnnouncementGoesOn) {
  announce(online("ann"));
  EXPECT_TRUE(user("ann"));
  EXPECT_FALSE(service->link_relay().get());
}

TEST_F(GuildLinkBridgeTest, TheBridgeStartsOnceAndReadsTheLinkCluster) {
  links->rows.push_back(link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Other Server 2"}});
  start_bridge();
  EXPECT_TRUE(guild_cluster_ineligible(*service));
  auto other = std::make_shared<RecordingLinks>();
  rt::block_on(runtime, [&]() -> rt::Awaitable<void> {
    const auto where = co_await rt::current_executor;
    auto changes = co_await other->watch_cluster_changes();
    co_await start_guild_link_bridge(service, other, remote_users, std::move(changes), where);
  }());
  EXPECT_EQ(service->link_provider().get()->lock(), links);
  links->rows = {link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Korvane Server 1.0"}}};
  rt::block_on(runtime, refresh_guild_cluster(service));
  EXPECT_FALSE(guild_cluster_ineligible(*service));
}

// Each change of the link cluster has the cluster read again: a server that is no Korvane
// Server linked, then gone again.
TEST_F(GuildLinkBridgeTest, TheClusterIsReadAgainWhenALinkFormsOrIsLost) {
  start_bridge();
  EXPECT_FALSE(guild_cluster_ineligible(*service));
  links->rows.push_back(link_services::LinkedServerRow{.server = {.host = "d.example", .software = "Other Server 2"}});
  links->change_cluster();
  EXPECT_TRUE(eventually([&] { return guild_cluster_ineligible(*service); }));
  links->rows.clear();
  links->change_cluster();
  EXPECT_TRUE(eventually([&] { return !guild_cluster_ineligible(*service); }));
}

TEST_F(GuildLinkBridgeTest, AUserIsFoundByItsAliasAlone) {
  log_in("joe");
  announce(online("joe"));  // shown as joe(AB), its alias too
  announce(online("ann"));  // shown as ann, alias ann(AB)
  struct Case {
    std::string name;
    std::optional<std::string> nick;
  };
  const Case cases[] = {
      {"ann(AB)", "ann"}, {"ANN(ab)", "ann"}, {"joe(AB)", "joe"},
      {"ann", std::nullopt},             // a display name is no alias
      {"ann(ab.example)", std::nullopt},  // nor the form qualified by the server name
      {"zed(AB)", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_guild_user_by_alias(*service, c.name);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(*found ? std::optional((*found)->nick) : std::nullopt, c.nick) << c.name;
  }
}

TEST_F(GuildLinkBridgeTest, LinkedPrivateMessagesReachOnlyGuildUsers) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const GuildServiceLinkHooks hooks(service);
  EXPECT_FALSE(hooks.relay_link_private_message_to_guild("dave", "nobody", "hi"));
  EXPECT_TRUE(drain(ab.receiver).empty());
  EXPECT_TRUE(hooks.relay_link_private_message_to_guild("dave", "ann(AB)", "hello there"));
  const auto sent = drain(ab.receiver);
  ASSERT_EQ(sent.size(), 1U);
  const auto* message = std::get_if<PrivateMessage>(&sent.front());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->nick, "ann");
  EXPECT_EQ(message->target, "dave");
  EXPECT_EQ(message->text, "hello there");
  EXPECT_TRUE(written().empty());
}

TEST_F(GuildLinkBridgeTest, LinkedTransferFailuresForAGuildUserBecomeGuildMessages) {
  auto ab = connect("ab.example");
  announce(online("ann"));
  const GuildServiceLinkHooks hooks(service);
  struct Case {
    std::string what;
    std::string target;
    std::uint16_t type;
    std::string payload;
    bool taken;
    std::vector<GuildMessage> sent;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases{
      {"download error", "ann(AB)", 206, "dave \"song.mp3\"", true,
       {TransferError{{"beta", "ann", "dave", "song.mp3"}}}, {}},
      {"refused", "ann(AB)", 609, "dave \"a b.ogg\"", true, {TransferFailure{"beta", "ann", 3, "dave", "a b.ogg"}}, {}},
      {"no closing quote", "ann(AB)", 206, "dave \"song.mp3", true, {},
       {"KORVANE_GUILD_DEGRADED error_id=link-transfer-failure-unreadable type=206"}},
      {"text after the quote", "ann(AB)", 609, "dave \"x\" y", true, {},
       {"KORVANE_GUILD_DEGRADED error_id=link-transfer-failure-unreadable type=609"}},
      {"another type", "ann(AB)", 607, "dave \"song.mp3\"", true, {}, {}},
      {"a display name", "ann", 206, "dave \"song.mp3\"", false, {}, {}},
      {"nobody", "zed(AB)", 206, "dave \"song.mp3\"", false, {}, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    EXPECT_EQ(hooks.relay_link_transfer_failure_to_guild(c.target, c.type, c.payload), c.taken) << c.what;
    EXPECT_EQ(drain(ab.receiver), c.sent) << c.what;
    EXPECT_EQ(written(), c.lines) << c.what;
  }
}

using Shown = std::vector<std::pair<std::string, std::string>>;
Shown shown(const std::vector<server_link::GuildPresentationView>& views) {
  Shown names;
  for (const auto& view : views) names.emplace_back(view.name, view.server);
  std::ranges::sort(names);  // the directory keeps no order
  return names;
}

TEST_F(GuildLinkBridgeTest, LinksArePresentedTheGuildUsersThatHaveAnAlias) {
  announce(online("ann"));
  announce(online("bea"));
  auto presentations = std::make_shared<GuildLinkPresentations>();
  const server_link::GuildHandle handle = presentations->handle(presentations);
  EXPECT_EQ(handle.state->load(), 1U);  // no guild yet: the source asks nothing
  EXPECT_TRUE(presentations->link_presentations().value().empty());
  presentations->attach(service);
  EXPECT_EQ(handle.state->load(), 0U);
  const Shown expected{{"ann(AB)", "ab.example"}, {"bea(AB)", "ab.example"}};
  EXPECT_EQ(shown(handle.service.lock()->link_presentations().value()), expected);

  GuildRemoteUser unnamed;
  unnamed.peer = "cd.example";
  unnamed.nick = "x y";  // no guild token, so no alias
  GuildRemoteUser named = unnamed;
  named.alias = "zed(CD)";
  const Shown only_named{{"zed(CD)", "cd.example"}};
  EXPECT_EQ(shown(guild_link_presentations_of({unnamed, named})), only_named);

  service.reset();  // a guild that is gone presents nobody
  EXPECT_TRUE(presentations->link_presentations().value().empty());
}

// A link formed after a guild user's join is shown that membership beside the user; the links'
// ledger decides it, so a part, or the user going offline, takes it out again.
TEST_F(GuildLinkBridgeTest, PresentationsCarryTheSharedChannelsWhoseJoinWentToTheLinks) {
  ASSERT_NO_FATAL_FAILURE(open_shared_lobby());
  auto presentations = std::make_shared<GuildLinkPresentations>();
  presentations->attach(service);
  const auto channels_of = [&] {
    std::vector<std::pair<std::string, std::vector<std::string>>> listed;
    auto views = presentations->link_presentations();
    for (auto& view : views.value()) listed.emplace_back(view.name, view.channels);
    std::ranges::sort(listed);
    return listed;
  };
  using Listed = std::vector<std::pair<std::string, std::vector<std::string>>>;
  announce(online("Ann"));
  announce(online("bea"));
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#LOBBY", "Ann", 0, 0}}, {0}).empty());
  // A channel this server does not keep is no membership to show.
  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#elsewhere", "bea", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {"#lobby"}}, {"bea(AB)", {}}}));

  EXPECT_TRUE(from_ab(ChannelPart{{"ab.example", "#lobby", "Ann", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}, {"bea(AB)", {}}}));

  EXPECT_TRUE(from_ab(ChannelJoin{{"ab.example", "#lobby", "bea", 0, 0}}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}, {"bea(AB)", {"#lobby"}}}));
  EXPECT_TRUE(from_ab(UserOffline{"ab.example", "bea"}, {0}).empty());
  EXPECT_EQ(channels_of(), (Listed{{"Ann(AB)", {}}}));
  EXPECT_TRUE(link_channel_keys_by_alias(*service).empty());
}

}  // namespace
}  // namespace korvane::guild
