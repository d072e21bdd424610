// Guild users seen from an ordinary linked server: three real guild servers, alpha (Al), beta
// (Bt) and gamma (Gm), and a fourth real server on 127.0.0.4 that beta dials by a server link.
// Users of the linked server find alpha's user under its alias by whois (also when it was online
// before the link formed), send it private messages, and see it join a shared channel (or find it
// there when it joined before the link formed), speak there and leave it; the guild users see a
// linked user do the same. A clear the linked server's operator makes parts beta's members and
// its own, and the guild peers see them leave.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "data_roots/channel_seed.hpp"
#include "linked/guild_linked_server.hpp"
#include "linked/linked_whois.hpp"
#include "clients/loopback_client.hpp"
#include "binary/io_thread_tripwire_log.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/share_answer_frames.hpp"
#include "data_roots/served_password_hashes.hpp"
#include "storage/db/schema/open_main_database.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_linked_server_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kPrivateMessage = 205, kJoin = 400, kMemberList = 408,
                        kPublic = 402, kPublicText = 403, kMemberJoined = 406, kMemberLeft = 407, kPart = 401,
                        kWhoisAnswer = 604, kShareAdd = 100, kPing = 751, kClear = 820, kEmote = 824, kKick = 829,
                        kInvite = 430, kMemberListRow = 825, kMemberListQuery = 830, kSearch = 200,
                        kSearchResult = 201, kSearchEnd = 202, kNotOnline = 404, kShareDirectory = 870, kWhois = 603;
constexpr std::string_view kLinkSecret = "guild-link-secret";
const auto kWait = test_helpers::guild_event_bound();
// Longer than any answer here takes, shorter than the servers' own 60 and 90 s deadlines.
constexpr auto kAnswerWait = 30s;
constexpr std::string_view kAliceFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60 "
    "other.mp3 h 1000000 192 44100 60";
constexpr std::string_view kCarolFiles =
    "songs\\ \"quokka polka.mp3\" h 2000000 128 44100 120 \"quokka reel.mp3\" h 2000000 128 44100 120";
constexpr std::string_view kQuokkaSearch = "FILENAME CONTAINS \"quokka\" MAX_RESULTS 100";

class GuildLinkedServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // beta dials the linked server, which knows beta by its guild name. Every server keeps the
    // channel #lobby.
    const auto lobby = [this](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#lobby", .topic = "hello"}});
      if (searches_freely) adjust_stored_settings(database, search_freely);
    };
    ASSERT_NO_FATAL_FAILURE(prepare_guild_with_linked_beta(
        trio, linked, scratch.path() / "linked", kLinkSecret,
        [&](std::size_t member, const db::MainDatabase& database) {
          lobby(database);
          if (member == kBeta) store_account(database, "reggie", "reggie-pass", 1);
        },
        [&](const db::MainDatabase& database) {
          lobby(database);
          store_account(database, "reggie", "reggie-pass", 1);
        }));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
  }

  // The linked server started, once beta's link to it has formed.
  void serve_linked() {
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(linked));
    ASSERT_NO_FATAL_FAILURE(until_linked(linked, "beta", linked, kWait, [&] { return all_stderr(); }));
  }

  void TearDown() override {
    if (linked.process) stop_linked_server(linked);
  }

  std::unique_ptr<LoopbackFrameConnection> log_in_guild(std::size_t member, std::string_view nick,
                                                        std::string_view password = "any-password") {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[member].client_port.port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, password)));
    const auto ack = client->next(10s);
    EXPECT_TRUE(ack && ack->type == kLoginAck) << trio.err(member);
    return client;
  }

  // A stopped server's offline messages ("<recipient> from <sender>: <body>", joined by "; ").
  static std::string stored_messages(const std::filesystem::path& root) {
    return stored_offline_messages(root);
  }

  // What every server wrote so far, read up to a short quiet spell.
  std::string all_stderr() {
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      if (trio[i].process) (void)trio[i].process->wait_for_err("\n\n\x01", 300ms);
    }
    if (linked.process) (void)linked.process->wait_for_err("\n\n\x01", 300ms);
    std::string text;
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      if (trio[i].process) text += trio[i].name + ": " + trio.err(i) + "\n";
    }
    if (linked.process) text += "linked: " + linked.process->err_text() + "\n";
    return text;
  }

  // Whether the member list of `channel` (830) names `member` within the bound; after a list that
  // does not, a join notice naming the member within a short spell counts too, and then the list
  // is asked for again.
  static bool listed_in_channel_until(LoopbackFrameConnection& client, const std::string& channel,
                                      const std::string& member) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kWait;
    const std::string row = channel + " " + member + " ";
    while (Clock::now() < deadline) {
      if (!client.send(kMemberListQuery, channel)) return false;
      bool listed = false;
      const auto end = client.next_matching(
          [&](const LoopbackFrame& f) {
            if (f.type == kMemberListRow && f.payload.starts_with(row)) listed = true;
            return f.type == kMemberListQuery;
          },
          kWait);
      if (listed) return true;
      if (!end) return false;
      const auto joined = client.next_matching(
          [&](const LoopbackFrame& f) { return f.type == kMemberJoined && f.payload.starts_with(row); }, 100ms);
      if (joined) return true;
    }
    return false;
  }

  static std::optional<LoopbackFrame> frame_holding(LoopbackFrameConnection& client, std::uint16_t type,
                                                    std::string_view part) {
    return client.next_matching(
        [&](const LoopbackFrame& f) { return f.type == type && f.payload.find(part) != std::string::npos; }, kWait);
  }

  // The member that `row` begins ("#lobby dave ") in the client's channel: in its join's member
  // list or as joining after it. Channel text goes on only to the servers of the members its
  // sender's server knows, and a join made on the far side may still be on its way there when
  // the speaker has seen it, so a test waits for this before its speaker speaks.
  static bool sees_member(LoopbackFrameConnection& client, std::string_view row) {
    return client
        .next_matching(
            [&](const LoopbackFrame& f) {
              return (f.type == kMemberList || f.type == kMemberJoined) && f.payload.starts_with(row);
            },
            kWait)
        .has_value();
  }

  // A login's share settle period is short, so that the users may share and search at once, and
  // a session's searches are not limited per minute: a test that searches again until the guild
  // has settled would otherwise get bare ends of search for the rest of the minute.
  static void search_freely(open_nap_settings::OpenNapSettings& settings) {
    settings.force_enter.share_settle_secs = 1;
    settings.combined_query_rate_limit = std::nullopt;
  }

  // Set by a fixture whose servers are searched before SetUp prepares them.
  bool searches_freely = false;
  // Before the servers start: their reads of the share store on an io thread, if any, are reported here.
  IoThreadTripwireLog tripwire;
  ScratchDir scratch;
  GuildTrio trio;
  LinkedServer linked = linked_server_at("127.0.0.4");
};

TEST_F(GuildLinkedServerTest, LinkedUsersFindAGuildUserByAliasAndMessageIt) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(alice && dave);

  const auto found = whois_until(*dave, "alice(Al)", kWhoisAnswer, kWait);
  ASSERT_TRUE(found) << all_stderr();
  EXPECT_TRUE(found->payload.starts_with("alice(Al) ")) << found->payload;

  ASSERT_TRUE(dave->send(kPrivateMessage, "alice(Al) hello from the link"));
  const auto heard = frame_holding(*alice, kPrivateMessage, "hello from the link");
  ASSERT_TRUE(heard) << all_stderr();
  EXPECT_TRUE(heard->payload.ends_with(" hello from the link")) << heard->payload;

  // A ping by alias reaches the guild user too.
  ASSERT_TRUE(dave->send(kPing, "alice(Al)"));
  const auto pinged = alice->next_matching([](const LoopbackFrame& f) { return f.type == kPing; }, kWait);
  ASSERT_TRUE(pinged) << all_stderr();
  EXPECT_NE(pinged->payload.find("dave"), std::string::npos) << pinged->payload;
}

// A name reaches only the user who holds it. reggie is an account of beta and of the linked
// server, offline there; on the linked server the guild user reggie of alpha is shown as
// reggie(Al). A message there to the bare name reggie is answered as for anybody nowhere (not
// online, stored for the account), and the guild user hears nothing of it: it is read up to a
// later message written to the name it is shown under.
TEST_F(GuildLinkedServerTest, AMessageToABareNameReachesNobodyWhoseNameOnlyBeginsWithIt) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto dave = log_in_to(linked, "dave");
  auto reggie = log_in_guild(kAlpha, "reggie");
  ASSERT_TRUE(dave && reggie);
  ASSERT_TRUE(whois_until(*dave, "reggie(Al)", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*reggie, "dave", kWhoisAnswer, kWait)) << all_stderr();

  ASSERT_TRUE(dave->send(kPrivateMessage, "reggie for the account"));
  bool not_online = false;
  const auto stored_notice = dave->next_matching(
      [&](const LoopbackFrame& f) {
        if (f.type == kNotOnline && f.payload.find("reggie") != std::string::npos) not_online = true;
        return f.type == kPrivateMessage && f.payload.starts_with("MsgServ ");
      },
      kWait);
  ASSERT_TRUE(stored_notice) << all_stderr();
  EXPECT_EQ(stored_notice->payload, "MsgServ Message stored.");
  EXPECT_TRUE(not_online) << "the sender was not told reggie is not online";

  ASSERT_TRUE(dave->send(kPrivateMessage, "reggie(Al) after the message"));
  std::size_t copies = 0;
  const auto after = reggie->next_matching(
      [&](const LoopbackFrame& f) {
        if (f.type == kPrivateMessage && f.payload.ends_with(" for the account")) ++copies;
        return f.type == kPrivateMessage && f.payload.ends_with(" after the message");
      },
      kWait);
  ASSERT_TRUE(after) << all_stderr();
  EXPECT_EQ(copies, 0u);
  stop_linked_server(linked);
  linked.process.reset();
  EXPECT_EQ(stored_messages(linked.root), "reggie from dave: for the account");
}

// A user of the linked server is shown on the other guild servers as online since beta came to
// know it, not since 1970, and with the files it shares, as they change.
TEST_F(GuildLinkedServerTest, AGuildPeerShowsALinkedUsersTimeOnlineAndItsSharedFiles) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(alice && dave);
  const auto before = whois_until(*alice, "dave", kWhoisAnswer, kWait);
  ASSERT_TRUE(before) << all_stderr();
  const std::string online = whois_field(before->payload, 2);
  EXPECT_FALSE(online.empty()) << before->payload;
  EXPECT_LT(std::strtoll(online.c_str(), nullptr, 10), 600) << before->payload;
  EXPECT_EQ(whois_shared_field(before->payload), "0") << before->payload;

  ASSERT_TRUE(dave->send(kShareAdd, "\"C:\\music\\first.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(dave->send(kShareAdd, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240"));
  // The linked server's share writer commits on its own time, then tells beta of the new count.
  std::string shared;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (shared != "2" && std::chrono::steady_clock::now() < deadline) {
    const auto answer = whois_until(*alice, "dave", kWhoisAnswer, kWait);
    ASSERT_TRUE(answer) << all_stderr();
    shared = whois_shared_field(answer->payload);
    if (shared != "2") ::usleep(200000);
  }
  EXPECT_EQ(shared, "2") << all_stderr();
}

// A user of the linked server invites a guild user by its alias: beta knows nobody of that
// name and offers the invitation to the guild, and the guild user is told on its own server.
TEST_F(GuildLinkedServerTest, ALinkedUsersInvitationReachesAGuildUserThroughBeta) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(alice && dave);
  ASSERT_TRUE(whois_until(*dave, "alice(Al)", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*dave, kMemberList, "#lobby dave")) << all_stderr();
  ASSERT_TRUE(whois_until(*alice, "dave", kWhoisAnswer, kWait)) << all_stderr();

  ASSERT_TRUE(dave->send(kInvite, "alice(Al) #lobby"));
  const auto invited = frame_holding(*alice, kInvite, "#lobby");
  ASSERT_TRUE(invited) << all_stderr();
  EXPECT_TRUE(invited->payload.starts_with("dave #lobby")) << invited->payload;
}

TEST_F(GuildLinkedServerTest, LinkedMembersSeeAGuildUserJoinSpeakAndPart) {
  auto alice = log_in_guild(kAlpha, "alice");
  auto carol = log_in_guild(kBeta, "carol");
  ASSERT_TRUE(alice && carol && whois_until(*carol, "alice", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(dave);
  // dave joins at once, maybe while the link still exchanges its initial state: beta must still
  // learn of his join, since it sends a guild user's text only to the servers of the members it
  // knows.
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*dave, kMemberList, "#lobby dave")) << all_stderr();
  // alice joins once the linked server knows her, so that dave sees her join as it happens (a
  // join made before the link formed comes in beta's initial state instead).
  ASSERT_TRUE(whois_until(*dave, "alice(Al)", kWhoisAnswer, kWait)) << all_stderr();

  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*dave, kMemberJoined, "#lobby alice(Al)")) << all_stderr();
  // dave's join, made as the link formed, may reach beta after alice's join reached dave.
  ASSERT_TRUE(sees_member(*alice, "#lobby dave ")) << all_stderr();

  ASSERT_TRUE(alice->send(kPublic, "#lobby good morning"));
  const auto text = frame_holding(*dave, kPublicText, "good morning");
  ASSERT_TRUE(text) << all_stderr();
  EXPECT_EQ(text->payload, "#lobby alice(Al) good morning");

  ASSERT_TRUE(alice->send(kPart, "#lobby"));
  ASSERT_TRUE(frame_holding(*dave, kMemberLeft, "#lobby alice(Al)")) << all_stderr();
}

TEST_F(GuildLinkedServerTest, AClearFromTheLinkedServerPartsBetasMembersForTheGuildPeers) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto carol = log_in_guild(kBeta, "carol");
  ASSERT_TRUE(alice && carol);
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberList, "#lobby alice")) << all_stderr();
  ASSERT_TRUE(carol->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby carol")) << all_stderr();
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(dave);
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby dave ")) << all_stderr();

  // The linked server's Elite clears its #lobby; beta clears its own, carol with it, and the
  // linked server's dave leaves it there too.
  ASSERT_TRUE(linked.observer->send(kClear, "#lobby tidy up"));
  ASSERT_TRUE(frame_holding(*alice, kMemberLeft, "#lobby carol")) << all_stderr();
  ASSERT_TRUE(frame_holding(*alice, kMemberLeft, "#lobby dave ")) << all_stderr();
  // beta's parts for the guild read each member's row, with its share count.
  EXPECT_FALSE(tripwire.has_report()) << tripwire.text();
}

// A user of the linked server is a member of the guild's shared channel like anyone else: the
// guild users in it see it join, speak, emote and leave, by its part and by its going offline,
// and a guild user joining later finds it among the members.
TEST_F(GuildLinkedServerTest, GuildMembersSeeALinkedUserJoinSpeakAndLeave) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  ASSERT_TRUE(alice);
  // alice joins once the linked server knows her, so that her join reaches it as it happens: dave's
  // line goes only to the servers of the members the linked server knows.
  ASSERT_TRUE(whois_until(*linked.observer, "alice(Al)", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberList, "#lobby alice")) << all_stderr();

  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(dave);
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby dave ")) << all_stderr();
  // alice's join goes to the linked server by beta, apart from dave's coming to her.
  ASSERT_TRUE(sees_member(*dave, "#lobby alice(Al) ")) << all_stderr();

  ASSERT_TRUE(dave->send(kPublic, "#lobby hello guild"));
  const auto text = frame_holding(*alice, kPublicText, "hello guild");
  ASSERT_TRUE(text) << all_stderr();
  EXPECT_EQ(text->payload, "#lobby dave hello guild");
  ASSERT_TRUE(dave->send(kEmote, "#lobby \"waves\""));
  const auto emote = frame_holding(*alice, kEmote, "waves");
  ASSERT_TRUE(emote) << all_stderr();
  EXPECT_EQ(emote->payload, "#lobby dave \"waves\"");

  auto carol = log_in_guild(kGamma, "carol");
  ASSERT_TRUE(carol);
  ASSERT_TRUE(carol->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*carol, kMemberList, "#lobby dave ")) << all_stderr();

  ASSERT_TRUE(dave->send(kPart, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberLeft, "#lobby dave ")) << all_stderr();

  // Back in, then gone without a part.
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby dave ")) << all_stderr();
  dave.reset();
  ASSERT_TRUE(frame_holding(*alice, kMemberLeft, "#lobby dave ")) << all_stderr();
}

// A kick on the linked server takes its user out of the shared channel for the guild users too.
TEST_F(GuildLinkedServerTest, AKickOnTheLinkedServerPartsItsUserForTheGuild) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(alice && dave);
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberList, "#lobby alice")) << all_stderr();
  ASSERT_TRUE(linked.observer->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby watcherd ")) << all_stderr();
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*alice, kMemberJoined, "#lobby dave ")) << all_stderr();

  ASSERT_TRUE(linked.observer->send(kKick, "#lobby dave off you go"));
  ASSERT_TRUE(frame_holding(*alice, kMemberLeft, "#lobby dave ")) << all_stderr();
  // The part for the guild reads the member's row, with its share count.
  EXPECT_FALSE(tripwire.has_report()) << tripwire.text();
}

// A guild user online before the link forms is among the users the link's initial exchange
// brings, under its alias.
TEST_F(GuildLinkedServerTest, AGuildUserOnlineBeforeTheLinkIsPresentedToIt) {
  auto alice = log_in_guild(kAlpha, "alice");
  ASSERT_TRUE(alice);
  auto carol = log_in_guild(kBeta, "carol");
  ASSERT_TRUE(carol && whois_until(*carol, "alice", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(dave);
  const auto found = whois_until(*dave, "alice(Al)", kWhoisAnswer, kWait);
  ASSERT_TRUE(found) << all_stderr();
  EXPECT_TRUE(found->payload.starts_with("alice(Al) ")) << found->payload;
}

// A guild user's join made before beta's link to the linked server forms is part of the state
// beta sends it: the linked server's members find the guild user in the channel under its alias.
TEST_F(GuildLinkedServerTest, AGuildUsersJoinBeforeTheLinkFormsReachesTheLinkedServer) {
  auto alice = log_in_guild(kAlpha, "alice");
  auto carol = log_in_guild(kBeta, "carol");
  ASSERT_TRUE(alice && carol);
  ASSERT_TRUE(carol->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*carol, kMemberList, "#lobby carol")) << all_stderr();
  ASSERT_TRUE(alice->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*carol, kMemberJoined, "#lobby alice")) << all_stderr();

  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(dave);
  ASSERT_TRUE(dave->send(kJoin, "#lobby"));
  ASSERT_TRUE(frame_holding(*dave, kMemberList, "#lobby dave")) << all_stderr();
  EXPECT_TRUE(listed_in_channel_until(*dave, "#lobby", "alice(Al)")) << all_stderr();

  // What she says there reaches dave, once beta knows he is a member, and so does her part.
  ASSERT_TRUE(frame_holding(*carol, kMemberJoined, "#lobby dave ")) << all_stderr();
  ASSERT_TRUE(alice->send(kPublic, "#lobby still here"));
  const auto text = frame_holding(*dave, kPublicText, "still here");
  ASSERT_TRUE(text) << all_stderr();
  EXPECT_EQ(text->payload, "#lobby alice(Al) still here");
  ASSERT_TRUE(alice->send(kPart, "#lobby"));
  EXPECT_TRUE(frame_holding(*dave, kMemberLeft, "#lobby alice(Al)")) << all_stderr();
}

// A user of the linked server searches: beta answers from its own shares and asks its guild
// peers, and the results of alpha's user come back to the linked server under the name it knows
// her by, then exactly one end of search.
class GuildLinkedServerSearchTest : public GuildLinkedServerTest {
 protected:
  GuildLinkedServerSearchTest() { searches_freely = true; }
};

TEST_F(GuildLinkedServerSearchTest, ALinkedUsersSearchFindsAGuildUsersFiles) {
  ASSERT_NO_FATAL_FAILURE(serve_linked());
  auto alice = log_in_guild(kAlpha, "alice");
  auto carol = log_in_guild(kBeta, "carol");
  auto dave = log_in_to(linked, "dave");
  ASSERT_TRUE(alice && carol && dave);
  ASSERT_TRUE(alice->send(kShareDirectory, kAliceFiles));
  ASSERT_TRUE(carol->send(kShareDirectory, kCarolFiles));
  // The guild's users know dave, and he knows alice under her alias, before he asks.
  ASSERT_TRUE(whois_until(*alice, "dave", kWhoisAnswer, kWait)) << all_stderr();
  ASSERT_TRUE(whois_until(*dave, "alice(Al)", kWhoisAnswer, kWait)) << all_stderr();

  // Searched again until the share writers have committed both users' files.
  std::vector<LoopbackFrame> frames;
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline && frames_of_type(frames, kSearchResult) < 4) {
    ASSERT_TRUE(dave->send(kSearch, kQuokkaSearch));
    frames = share_answer_up_to(*dave, kSearchEnd, kAnswerWait);
    ASSERT_FALSE(frames.empty()) << all_stderr();
    ASSERT_EQ(frames.back().type, kSearchEnd) << all_stderr();
  }
  std::string listed;
  for (const auto& frame : frames) listed += std::to_string(frame.type) + " " + frame.payload + "\n";
  ASSERT_EQ(frames_of_type(frames, kSearchResult), 4u) << listed << all_stderr();
  std::size_t of_alice = 0;
  for (const auto& frame : frames) {
    if (frame.type != kSearchResult) continue;
    EXPECT_NE(frame.payload.find("quokka"), std::string::npos) << frame.payload;
    // "<file>" <md5> <size> <bitrate> <frequency> <length> <sharer> <address> <speed>
    if (frame.payload.find(" alice(Al) ") != std::string::npos) ++of_alice;
  }
  EXPECT_EQ(of_alice, 2u) << listed;
  EXPECT_EQ(frames_of_type(frames, kSearchEnd), 1u) << listed;
  // Exactly one end: nothing more of that search follows another answer.
  ASSERT_TRUE(dave->send(kWhois, "dave"));
  const auto after = dave->next_matching(
      [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kSearchEnd; }, 10s);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->type, kWhoisAnswer) << "a second end of search";
}

}  // namespace
}  // namespace guild_linked_server_end_to_end
}  // namespace korvane::test_helpers
