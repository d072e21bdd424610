#include "links/services/link_floods.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link_services_fixture.hpp"
#include "links/runtime/pending_user_publications.hpp"
#include "links/runtime/pushed_state_broadcast.hpp"
#include "message_types.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"
#include "rt/tasks/task.hpp"
#include "rt/tasks/time.hpp"
#include "rt/tasks/yield.hpp"

namespace korvane::link_services {
namespace {

using testing::LinkServicesFixture;
using testing::PeerOptions;
using server_link::LinkSessionState;
using server_link_transport::LinkDialect;
using Frames = std::vector<std::string>;

// One peer of each kind the floods tell apart: synchronized links of three dialects, a link
// still exchanging its initial state and a synchronized link whose writer is gone.
void add_peer_kinds(LinkServicesFixture& links) {
  links.add_peer("korvane", 11, PeerOptions{.dialect = LinkDialect::Korvane});
  links.add_peer("slavanap", 12, PeerOptions{.dialect = LinkDialect::SlavaNap24});
  links.add_peer("facenap", 13, PeerOptions{.dialect = LinkDialect::FaceNap});
  links.add_peer("young", 14, PeerOptions{.state = LinkSessionState::InitialSync});
  links.add_peer("gone", 15, PeerOptions{.closed = true});
}

using Flood = std::function<rt::Awaitable<LinkFloodResult>(server_link::LinkRuntime&)>;

TEST(LinkFloods, EachFloodReachesThePeerKindsThatReadIt) {
  struct Case {
    const char* name;
    Flood flood;
    Frames korvane;
    Frames older;  // the SlavaNap and FaceNap peers
    Frames held = {};  // kept in the outbox of the link still exchanging its initial state
  };
  const Frames wallop{"8003 627 7 alice hello all"};
  const std::vector<Case> cases{
      {"wallop", [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "hello all", 0); },
       wallop, wallop, {"627 7 alice hello all"}},
      {"announcement",
       [](auto& r) { return flood_client_message(r, protocol::kAnnouncementType, "alice", "news", 0); },
       {"8003 628 7 alice news"}, {"8003 628 7 alice news"}, {"628 7 alice news"}},
      {"kill",
       [](auto& r) { return flood_client_message(r, protocol::kKillUserType, "op", "mallory \"spam\"", 0); },
       {"8003 610 7 op mallory \"spam\""}, {"8003 610 7 op mallory \"spam\""}, {"610 7 op mallory \"spam\""}},
      {"ban on a name",
       [](auto& r) { return flood_client_message(r, protocol::kBanAddType, "op", "mallory \"spam\"", 0); },
       {"8003 612 7 op mallory \"spam\""}, {"8003 612 7 op mallory \"spam\""}, {"612 7 op mallory \"spam\""}},
      {"unban",
       [](auto& r) { return flood_client_message(r, protocol::kBanRemoveType, "op", "mallory", 0); },
       {"8003 614 7 op mallory"}, {"8003 614 7 op mallory"}, {"614 7 op mallory"}},
      {"setting: not held",
       [](auto& r) { return flood_client_message(r, protocol::kSetUserSpeedType, "op", "mallory 3", 0); },
       {"8003 625 7 op mallory 3"}, {"8003 625 7 op mallory 3"}},
      {"ban on an address: Korvane peers only",
       [](auto& r) { return flood_client_message(r, protocol::kBanAddType, "op", "192.0.2.7 \"spam\"", 0); },
       {"8003 612 7 op 192.0.2.7 \"spam\""}, {}, {"612 7 op 192.0.2.7 \"spam\""}},
      {"first text alone", [](auto& r) { return flood_client_message(r, protocol::kLinkRemoteBanType, "mallory", "", 0); },
       {"8003 8014 7 mallory"}, {"8003 8014 7 mallory"}},
      {"server notice",
       [](auto& r) { return flood_server_notice(r, 3, "link to hub.example up"); },
       {"8003 8015 7 404 3 link to hub.example up"}, {"8003 8015 7 404 3 link to hub.example up"},
       {"8015 7 404 3 link to hub.example up"}},
      {"channel definition: the extension tail for Korvane peers only",
       [](auto& r) {
         return flood_channel_definition(r, server_link_transport::ChannelDefinitionMessage{
                                                .name = "#chat", .topic = "Welcome to #chat.", .member_limit = 100,
                                                .level = 1, .modes = 4});
       },
       {"8003 8008 7 #chat 0 \"Welcome to #chat.\" 100 1 4 korvane-ext1 0 \"\""},
       {"8003 8008 7 #chat 0 \"Welcome to #chat.\" 100 1 4"},
       {"8008 7 #chat 0 \"Welcome to #chat.\" 100 1 4 korvane-ext1 0 \"\""}},
      {"part", [](auto& r) { return flood_channel_membership(r, false, "alice", "#chat room", true, true); },
       {"8003 401 7 alice \"#chat room\""}, {"8003 401 7 alice \"#chat room\""}, {"401 7 alice \"#chat room\""}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links;
    add_peer_kinds(links);
    const LinkFloodResult flooded = rt::block_on(threads, c.flood(*links.runtime));
    ASSERT_TRUE(flooded);
    EXPECT_EQ(*flooded, 5u);
    EXPECT_EQ(links.drain("korvane"), c.korvane);
    EXPECT_EQ(links.drain("slavanap"), c.older);
    EXPECT_EQ(links.drain("facenap"), c.older);
    EXPECT_EQ(links.drain("young"), Frames{});
    Frames held;
    auto state = links.runtime->link_state().try_lock();
    for (const auto& copy : (*state)->sessions.at("young").outbox) held.push_back(copy.frame.payload.to_string());
    EXPECT_EQ(held, c.held);
  }
}

// A link in its initial exchange may not be among the servers known yet: what is held for it is
// held even when it is the only link.
TEST(LinkFloods, TheOnlyLinkStillFormingGetsWhatIsHeldAfterItsCommit) {
  struct Case {
    const char* name;
    Flood flood;
    Frames held;
  };
  const std::vector<Case> cases{
      {"kill", [](auto& r) { return flood_client_message(r, protocol::kKillUserType, "op", "mallory", 0); },
       {"610 7 op mallory"}},
      {"wallop", [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "hi", 0); },
       {"627 7 alice hi"}},
      {"server notice", [](auto& r) { return flood_server_notice(r, 3, "up"); }, {"8015 7 404 3 up"}},
      {"setting", [](auto& r) { return flood_client_message(r, protocol::kSetUserSpeedType, "op", "mallory 3", 0); },
       {}},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links;
    links.add_peer("young", 14, PeerOptions{.state = LinkSessionState::InitialSync});
    (*links.runtime->link_state().try_lock())->topology.server_name_by_link_id.clear();
    const LinkFloodResult flooded = rt::block_on(threads, c.flood(*links.runtime));
    ASSERT_TRUE(flooded);
    EXPECT_EQ(*flooded, 0u);
    Frames held;
    auto state = links.runtime->link_state().try_lock();
    for (const auto& copy : (*state)->sessions.at("young").outbox) held.push_back(copy.frame.payload.to_string());
    EXPECT_EQ(held, c.held);
  }
}

TEST(LinkFloods, AJoinOfAVoicedOperatorSendsItsRolesAfterIt) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  const auto flooded = rt::block_on(threads, flood_channel_membership(*links.runtime, true, "alice", "#chat", true, true));
  ASSERT_TRUE(flooded);
  const Frames frames = links.drain("korvane");
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], "8003 400 7 alice #chat");
  EXPECT_TRUE(frames[1].starts_with("8003 8010 7 #chat alice 7 1 0")) << frames[1];
  EXPECT_TRUE(frames[2].starts_with("8003 8009 7 #chat alice 7 1 0")) << frames[2];
}

// A user's first command may be a join while the lifecycle pusher has still to publish the login:
// the join waits for it, since a linked server that read the join first would drop it as a
// stranger's and keep the user out of the channel. On one io thread, the join runs as far as it
// can before the login is published.
TEST(LinkFloods, AJoinGoesOutOnlyAfterItsUsersLoginIsPublished) {
  rt::Runtime threads(rt::RuntimeOptions{.io_threads = 1});
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  const auto pending = links.runtime->pending_user_publications();
  pending->note_queued("Amod");
  Frames early;
  Frames published;
  bool joined_in_time = false;
  auto run = [&]() -> rt::Awaitable<void> {
    auto flooding = flood_channel_membership(*links.runtime, true, "amod", "#music", false, false);
    auto join = rt::spawn(co_await rt::current_executor, std::move(flooding));
    for (int turn = 0; turn < 100 && !join.is_finished(); ++turn) co_await rt::yield_now();
    early = links.drain("korvane");
    // What the pusher's publication does: the login record onto the links, then the note.
    {
      auto state = co_await links.runtime->link_state().lock();
      const protocol::WireMessage record{8013, protocol::Bytes::copy_of("amod")};
      EXPECT_EQ(server_link::broadcast_to_links(*state, testing::kOwnLinkId, record), server_link::kLinkBroadcastQueued);
    }
    pending->note_published("amod");
    auto joining = join.join();
    auto outcome = co_await rt::timeout(std::chrono::seconds(30), std::move(joining));
    joined_in_time = outcome.has_value();
    published = links.drain("korvane");
  };
  auto body = run();
  rt::block_on(threads, std::move(body));
  EXPECT_EQ(early, Frames{});
  ASSERT_TRUE(joined_in_time);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[0].starts_with("8003 8013 7 amod")) << published[0];
  EXPECT_EQ(published[1], "8003 400 7 amod #music");
}

TEST(LinkFloods, RefusalsSendNothing) {
  struct Case {
    const char* name;
    bool identity;
    bool peer;
    Flood flood;
    LinkFloodResult expected;
  };
  const std::vector<Case> cases{
      {"no server known", true, false,
       [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "hi", 0); }, 0},
      {"no identity", false, true,
       [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "hi", 0); },
       std::unexpected(LinkFloodFailure::NoIdentity)},
      {"came from a link", true, true,
       [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "hi", 1); }, 0},
      {"no CP932 form", true, true,
       [](auto& r) { return flood_client_message(r, protocol::kWallopType, "alice", "\xF0\x9F\x98\x80", 0); },
       std::unexpected(LinkFloodFailure::Encoding)},
      {"join of a name without a CP932 form", true, true,
       [](auto& r) { return flood_channel_membership(r, true, "\xF0\x9F\x98\x80", "#chat", false, false); },
       std::unexpected(LinkFloodFailure::Encoding)},
  };
  rt::Runtime threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkServicesFixture links(c.identity);
    if (c.peer) links.add_peer("korvane", 11);
    EXPECT_EQ(rt::block_on(threads, c.flood(*links.runtime)), c.expected);
    EXPECT_EQ(links.drain("korvane"), Frames{});
  }
}

// The budget of the second text is the frame limit less the envelope's type, origin and spaces
// and the first text: "627 7 " + "alice " leaves 40 - 12 = 28 bytes.
TEST(LinkFloods, AWallopIsCutAtACharacterBoundaryWhereOtherMessagesFail) {
  rt::Runtime threads;
  // 27 ASCII bytes, then two-byte characters: the 28th byte would split the first of them.
  const std::string text = std::string(27, 'x') + "\xE3\x81\x82\xE3\x81\x84";
  {
    LinkServicesFixture links(true, 40);
    links.add_peer("korvane", 11);
    const auto flooded = rt::block_on(threads, flood_client_message(*links.runtime, protocol::kWallopType, "alice",
                                                                     text, 0));
    ASSERT_TRUE(flooded);
    EXPECT_EQ(links.drain("korvane"), Frames{"8003 627 7 alice " + std::string(27, 'x')});
  }
  {
    LinkServicesFixture links(true, 40);
    links.add_peer("korvane", 11);
    EXPECT_EQ(rt::block_on(threads, flood_client_message(*links.runtime, protocol::kLinkRemoteBanType, "alice", text,
                                                         0)),
              LinkFloodResult(std::unexpected(LinkFloodFailure::TooLong)));
    EXPECT_EQ(links.drain("korvane"), Frames{});
  }
}

TEST(LinkFloods, AWallopTextIsNoticeCategoryZeroWithinTheCallersBound) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  links.add_behind("korvane", 21);
  EXPECT_EQ(rt::block_on(threads, flood_wallop_text(*links.runtime, "alice: hi", 100)), 2u);
  EXPECT_EQ(links.drain("korvane"), Frames{"8003 8015 7 404 0 alice: hi"});
  EXPECT_EQ(rt::block_on(threads, flood_wallop_text(*links.runtime, "alice: hi", 8)), 0u);
  EXPECT_EQ(links.drain("korvane"), Frames{});
}

// The guild's broadcasts reach only the two dialects that read them; a link still exchanging
// its initial state keeps them for after its commit.
TEST(LinkFloods, GuildBanTextsWaitInTheOutboxOfALinkStillSynchronising) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  links.add_peer("slavanap", 12, PeerOptions{.dialect = LinkDialect::SlavaNap24});
  links.add_peer("facenap", 13, PeerOptions{.dialect = LinkDialect::FaceNap});
  links.add_peer("young", 14, PeerOptions{.state = LinkSessionState::AwaitingCommit});
  EXPECT_TRUE(rt::block_on(threads, flood_ban_text(*links.runtime, "mallory")));
  EXPECT_EQ(links.drain("korvane"), Frames{"8003 8014 7 mallory"});
  EXPECT_EQ(links.drain("slavanap"), Frames{"8003 8014 7 mallory"});
  EXPECT_EQ(links.drain("facenap"), Frames{});
  EXPECT_EQ(links.drain("young"), Frames{});
  auto state = links.runtime->link_state().try_lock();
  const auto& outbox = (*state)->sessions.at("young").outbox;
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox.front().frame.payload.to_string(), "8014 7 mallory");
}

TEST(LinkFloods, AGuildUserIsAnnouncedInEachReadingDialectsFormAndKeptForALinkStillSynchronising) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  links.add_peer("slavanap", 12, PeerOptions{.dialect = LinkDialect::SlavaNap24});
  links.add_peer("facenap", 13, PeerOptions{.dialect = LinkDialect::FaceNap});
  links.add_peer("young", 14, PeerOptions{.state = LinkSessionState::InitialSync});
  GuildUserRecord guest;
  guest.user.name = "guest";
  guest.credential = protocol::SecretBytes(std::string_view("guest-credential"));
  EXPECT_TRUE(rt::block_on(threads, announce_guild_user(*links.runtime, guest)));
  const auto korvane = links.drain("korvane");
  const auto older = links.drain("slavanap");
  ASSERT_EQ(korvane.size(), 1u);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_TRUE(korvane[0].starts_with("8003 8013 7 guest ")) << korvane[0];
  EXPECT_TRUE(older[0].starts_with("8003 8013 7 guest ")) << older[0];
  EXPECT_EQ(links.drain("facenap"), Frames{});
  auto state = links.runtime->link_state().try_lock();
  EXPECT_EQ((*state)->sessions.at("young").outbox.size(), 1u);
}

// A guild user leaves the links as it came: its removal follows its announcement on each link.
TEST(LinkFloods, AWithdrawnGuildUserIsRemovedAfterItsAnnouncement) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  links.add_peer("slavanap", 12, PeerOptions{.dialect = LinkDialect::SlavaNap24});
  GuildUserRecord guest;
  guest.user.name = "guest(Bt)";
  EXPECT_TRUE(rt::block_on(threads, announce_guild_user(*links.runtime, guest)));
  EXPECT_TRUE(rt::block_on(threads, withdraw_guild_user(*links.runtime, "guest(Bt)")));
  for (const char* peer : {"korvane", "slavanap"}) {
    const auto frames = links.drain(peer);
    ASSERT_EQ(frames.size(), 2u) << peer;
    EXPECT_TRUE(frames[0].starts_with("8003 8013 7 guest(Bt) ")) << frames[0];
    EXPECT_EQ(frames[1], "8003 8014 7 guest(Bt)") << peer;
  }
}

TEST(LinkFloods, AGuildUserWhoseRecordCannotBeBuiltIsNotAnnounced) {
  rt::Runtime threads;
  LinkServicesFixture links;
  links.add_peer("korvane", 11);
  GuildUserRecord guest;
  guest.user.name = "guest";
  guest.credential = protocol::SecretBytes(std::string_view("\xFF\xFE"));  // not UTF-8
  EXPECT_FALSE(rt::block_on(threads, announce_guild_user(*links.runtime, guest)));
  EXPECT_EQ(links.drain("korvane"), Frames{});
}

}  // namespace
}  // namespace korvane::link_services
