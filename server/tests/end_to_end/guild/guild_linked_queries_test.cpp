// Browses, direct browses and hot lists where the guild meets a server link, over real servers:
// guild peers alpha (Al) and beta (Bt), with gamma, and a fourth server on 127.0.0.4 that beta
// dials by a server link. amy on alpha and eve on the linked server share files; each asks for
// the other by the name its own server shows (eve bare on alpha, amy(Al) on the linked server;
// the linked server's tom as tom(Bt), since alpha has a tom of its own) and gets what a user of
// its own server would: the browse's entries and its end, the direct browse request at the other
// end and the accept with the asked user's address and data port, the hot-list entry with its
// sign-on notice. The linked server shows amy's share count in whois and in a channel's member
// list.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/share_answer_frames.hpp"
#include "data_roots/channel_seed.hpp"
#include "linked/guild_linked_server.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_linked_queries_end_to_end {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAlpha = 0, kBeta = 1;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kHotListAdd = 207, kHotListAck = 301, kHotListError = 302,
                        kHotListSignOn = 209, kBrowse = 211, kBrowseEntry = 212, kBrowseEnd = 213,
                        kWhoisAnswer = 604, kDirectBrowse = 640, kDirectBrowseAccept = 641,
                        kDirectBrowseError = 642, kJoin = 400, kMemberList = 408, kMemberJoined = 406,
                        kMemberListQuery = 830, kMemberListRow = 825, kShareDirectory = 870;
constexpr std::string_view kLinkSecret = "guild-link-secret";
// Every user's client: 127.0.0.1 as its address number, and the data port of its login.
constexpr const char* kUserEndpoint = "16777343 6699";
const auto kWait = guild_event_bound();
// Longer than any answer here takes, shorter than the servers' own 60 and 90 s deadlines.
constexpr auto kAnswerWait = 30s;
constexpr std::string_view kAmyFiles =
    "music\\ \"quokka waltz.mp3\" h 3000000 128 44100 180 \"quokka tango.mp3\" h 1000000 192 44100 60 "
    "other.mp3 h 1000000 192 44100 60";
constexpr std::string_view kEveFiles = "songs\\ \"quokka polka.mp3\" h 2000000 128 44100 120";

// What the asker and the asked read of one command.
struct CrossingCase {
  const char* what;
  const char* asker;  // amy on alpha or eve on the linked server
  const char* asked;  // amy, eve, or tom of the linked server, whom alpha shows as tom(Bt)
  std::uint16_t command;
  const char* target;    // the name the asker's server shows
  const char* asked_as;  // for a direct browse: the asker's name at the other end
  std::size_t entries;   // for a browse: the asked user's files
};

class GuildLinkedQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto lobby = [](const db::MainDatabase& database) {
      store_seeded_channels(database, {{.name = "#lobby", .topic = "hello"}});
      // Every server answers in English, and a login's files are searchable at once.
      adjust_stored_settings(database, [](open_nap_settings::OpenNapSettings& settings) {
        settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
        settings.force_enter.share_settle_secs = 1;
      });
    };
    ASSERT_NO_FATAL_FAILURE(prepare_guild_with_linked_beta(
        trio, linked, scratch.path() / "linked", kLinkSecret,
        [&](std::size_t, const db::MainDatabase& database) { lobby(database); }, lobby));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i != j) {
          ASSERT_TRUE(trio.wait_for(i, "KORVANE_GUILD_CONNECTED peer=" + trio[j].name + " ")) << trio.err(i);
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(serve_linked_server(linked));
    ASSERT_NO_FATAL_FAILURE(until_linked(linked, "beta", linked, kWait, [&] { return all_stderr(); }));
  }

  void TearDown() override {
    if (linked.process) stop_linked_server(linked);
  }

  std::unique_ptr<LoopbackFrameConnection> log_in_guild(std::size_t member, std::string_view nick) {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[member].client_port.port());
    EXPECT_TRUE(client->send(kLogin, client_login_payload(nick)));
    const auto ack = client->next(login_answer_bound());
    EXPECT_TRUE(ack && ack->type == kLoginAck) << trio.err(member);
    return client;
  }

  // What every server wrote so far, read up to a short quiet spell.
  std::string all_stderr() { return guild_and_linked_stderr(trio, linked); }

  // amy on alpha and eve on the linked server, each sharing, each known to the other's server;
  // done once alpha shows both with their files (its own share writer's and, through beta, the
  // linked server's).
  void log_in_amy_and_eve() {
    amy = log_in_guild(kAlpha, "amy");
    eve = log_in_to(linked, "eve");
    ASSERT_TRUE(amy && eve);
    users["amy"] = amy.get();
    users["eve"] = eve.get();
    ASSERT_TRUE(amy->send(kShareDirectory, kAmyFiles));
    ASSERT_TRUE(eve->send(kShareDirectory, kEveFiles));
    ASSERT_TRUE(shares_until(*amy, "amy", "3")) << all_stderr();
    ASSERT_TRUE(shares_until(*amy, "eve", "1")) << all_stderr();
    ASSERT_TRUE(whois_until(*eve, "amy(Al)", kWhoisAnswer, kWait)) << all_stderr();
  }

  // Whether whois of `nick` shows `count` shared files within the bound: the share writers and
  // the announcements of the new count run on their own time.
  static bool shares_until(LoopbackFrameConnection& client, const std::string& nick, std::string_view count) {
    const auto deadline = Clock::now() + kWait;
    std::string last;
    while (Clock::now() < deadline) {
      const auto answer = whois_until(client, nick, kWhoisAnswer, deadline - Clock::now());
      if (!answer) break;
      last = answer->payload;
      if (whois_shared_field(answer->payload) == count) return true;
      (void)client.next_matching([](const LoopbackFrame&) { return false; }, 200ms);
    }
    ADD_FAILURE() << nick << " never showed " << count << " files; last answer: " << last;
    return false;
  }

  void check_crossing(const CrossingCase& row);
  void expect_browse_answer(LoopbackFrameConnection& asker, const std::string& target, std::size_t entries);

  ScratchDir scratch;
  GuildTrio trio;
  LinkedServer linked = linked_server_at("127.0.0.4");
  std::unique_ptr<LoopbackFrameConnection> amy;
  std::unique_ptr<LoopbackFrameConnection> eve;
  std::map<std::string, LoopbackFrameConnection*> users;
};


// One command and what both ends read of it; a failure ends the row, not the table.
void GuildLinkedQueriesTest::check_crossing(const CrossingCase& row) {
  LoopbackFrameConnection& asker = *users.at(row.asker);
  LoopbackFrameConnection& asked = *users.at(row.asked);
  const std::string target = row.target;
  ASSERT_TRUE(asker.send(row.command, target));
  if (row.command == kBrowse) {
    ASSERT_NO_FATAL_FAILURE(expect_browse_answer(asker, target, row.entries));
  } else if (row.command == kDirectBrowse) {
    const auto request =
        asked.next_matching([](const LoopbackFrame& f) { return f.type == kDirectBrowse; }, kAnswerWait);
    ASSERT_TRUE(request) << all_stderr();
    // The requester's name, then its address and port when the target has no data port.
    const std::string asked_as = row.asked_as;
    EXPECT_TRUE(request->payload == asked_as || request->payload.starts_with(asked_as + " ")) << request->payload;
    // The accept goes back to the asker under the name its server shows.
    ASSERT_TRUE(asked.send(kDirectBrowseAccept, row.asked_as));
    const auto accepted = asker.next_matching(
        [](const LoopbackFrame& f) { return f.type == kDirectBrowseAccept || f.type == kDirectBrowseError; },
        kAnswerWait);
    ASSERT_TRUE(accepted) << all_stderr();
    EXPECT_EQ(accepted->type, kDirectBrowseAccept) << accepted->payload;
    // The asked user's own address and data port, which the asker's client connects to.
    EXPECT_EQ(accepted->payload, target + " " + kUserEndpoint) << all_stderr();
  } else {
    const auto answer = asker.next_matching(
        [&](const LoopbackFrame& f) {
          return (f.type == kHotListAck || f.type == kHotListError) && f.payload.starts_with(target);
        },
        kAnswerWait);
    ASSERT_TRUE(answer) << all_stderr();
    EXPECT_EQ(answer->type, kHotListAck) << answer->payload;
    const auto signed_on = asker.next_matching(
        [&](const LoopbackFrame& f) { return f.type == kHotListSignOn && f.payload.starts_with(target + " "); },
        kAnswerWait);
    EXPECT_TRUE(signed_on) << all_stderr();
  }
}

// The entries of a browse of `target` up to its one end, each naming the browsed user.
void GuildLinkedQueriesTest::expect_browse_answer(LoopbackFrameConnection& asker, const std::string& target,
                                                  std::size_t entries) {
  const auto frames = share_answer_up_to(asker, kBrowseEnd, kAnswerWait);
  std::string listed;
  for (const auto& frame : frames) listed += std::to_string(frame.type) + " " + frame.payload + "\n";
  ASSERT_FALSE(frames.empty()) << all_stderr();
  ASSERT_EQ(frames.back().type, kBrowseEnd) << listed << all_stderr();
  EXPECT_TRUE(frames.back().payload.starts_with(target + " ")) << listed;
  EXPECT_EQ(frames_of_type(frames, kBrowseEntry), entries) << listed << all_stderr();
  for (const auto& frame : frames) {
    if (frame.type == kBrowseEntry) {
      EXPECT_TRUE(frame.payload.starts_with(target + " ")) << frame.payload;
    }
  }
}

TEST_F(GuildLinkedQueriesTest, BrowsesAndHotListsCrossBetweenTheGuildAndTheLink) {
  ASSERT_NO_FATAL_FAILURE(log_in_amy_and_eve());
  // alpha's tom first, so that alpha shows the linked server's tom qualified.
  auto alpha_tom = log_in_guild(kAlpha, "tom");
  ASSERT_TRUE(alpha_tom);
  auto tom = log_in_to(linked, "tom");
  ASSERT_TRUE(tom && tom->send(kShareDirectory, kEveFiles));
  ASSERT_TRUE(shares_until(*amy, "tom(Bt)", "1")) << all_stderr();
  users["tom"] = tom.get();
  const std::vector<CrossingCase> cases{
      {"browse of a linked user from the guild", "amy", "eve", kBrowse, "eve", nullptr, 1},
      {"browse of a linked user shown qualified", "amy", "tom", kBrowse, "tom(Bt)", nullptr, 1},
      {"browse of a guild user from the link", "eve", "amy", kBrowse, "amy(Al)", nullptr, 3},
      {"direct browse of a linked user from the guild", "amy", "eve", kDirectBrowse, "eve", "amy(Al)", 0},
      {"direct browse of a linked user shown qualified", "amy", "tom", kDirectBrowse, "tom(Bt)", "amy(Al)", 0},
      {"direct browse of a guild user from the link", "eve", "amy", kDirectBrowse, "amy(Al)", "eve", 0},
      {"hot list of a linked user on a guild server", "amy", "eve", kHotListAdd, "eve", nullptr, 0},
      {"hot list of a guild user on the linked server", "eve", "amy", kHotListAdd, "amy(Al)", nullptr, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    check_crossing(row);
  }
  // Each browses the other in the same instant: both browses cross beta's link at once.
  {
    SCOPED_TRACE("browses both ways at once");
    ASSERT_TRUE(amy->send(kBrowse, "eve") && eve->send(kBrowse, "amy(Al)"));
    expect_browse_answer(*amy, "eve", 1);
    expect_browse_answer(*eve, "amy(Al)", 3);
  }
  EXPECT_EQ(count_of(trio.err(kBeta), "KORVANE_LINK_BROWSE_DEGRADED"), 0u) << trio.err(kBeta);
}

// A guild user's share count on the linked server, in whois, in the join notice of a channel it
// joins and in that channel's member list.
TEST_F(GuildLinkedQueriesTest, TheLinkedServerShowsAGuildUsersSharedFiles) {
  ASSERT_NO_FATAL_FAILURE(log_in_amy_and_eve());
  ASSERT_TRUE(shares_until(*eve, "amy(Al)", "3")) << all_stderr();
  ASSERT_TRUE(eve->send(kJoin, "#lobby"));
  ASSERT_TRUE(eve->next_matching([](const LoopbackFrame& f) { return f.type == kMemberList; }, kWait))
      << all_stderr();
  ASSERT_TRUE(amy->send(kJoin, "#lobby"));
  const auto joined = eve->next_matching(
      [](const LoopbackFrame& f) { return f.type == kMemberJoined && f.payload.starts_with("#lobby amy(Al) "); },
      kWait);
  ASSERT_TRUE(joined) << all_stderr();
  EXPECT_EQ(joined->payload.substr(0, std::string_view("#lobby amy(Al) 3 ").size()), "#lobby amy(Al) 3 ")
      << joined->payload;
  ASSERT_TRUE(eve->send(kMemberListQuery, "#lobby"));
  const auto row = eve->next_matching(
      [](const LoopbackFrame& f) { return f.type == kMemberListRow && f.payload.starts_with("#lobby amy(Al) "); },
      kWait);
  ASSERT_TRUE(row) << all_stderr();
  EXPECT_TRUE(row->payload.starts_with("#lobby amy(Al) 3 ")) << row->payload;
}

// A direct browse that the guild peer refuses is answered in the language the server answers in,
// as one that fails here: fay and cal share no data port, so beta refuses fay's request.
TEST_F(GuildLinkedQueriesTest, ADirectBrowseRefusedThroughTheGuildIsAnsweredInTheServersLanguage) {
  constexpr std::uint16_t kNoDataPort = 0;
  auto fay = std::make_unique<LoopbackFrameConnection>(trio[kAlpha].client_port.port());
  ASSERT_TRUE(fay->send(kLogin, client_login_payload("fay", "any-password", kNoDataPort)));
  auto cal = std::make_unique<LoopbackFrameConnection>(trio[kBeta].client_port.port());
  ASSERT_TRUE(cal->send(kLogin, client_login_payload("cal", "any-password", kNoDataPort)));
  ASSERT_TRUE(fay->next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck; }, login_answer_bound()));
  ASSERT_TRUE(cal->next_matching([](const LoopbackFrame& f) { return f.type == kLoginAck; }, login_answer_bound()));
  ASSERT_TRUE(whois_until(*fay, "cal", kWhoisAnswer, kWait)) << all_stderr();
  struct Refusal {
    const char* target;
    const char* answer;
  };
  for (const Refusal& row : {Refusal{"nobodyhere", "nobodyhere \"user nobodyhere is not online\""},
                             Refusal{"cal", "cal \"Both you and cal are firewalled; you cannot browse or download "
                                            "from them.\""}}) {
    SCOPED_TRACE(row.target);
    ASSERT_TRUE(fay->send(kDirectBrowse, row.target));
    const auto refused =
        fay->next_matching([](const LoopbackFrame& f) { return f.type == kDirectBrowseError; }, kAnswerWait);
    ASSERT_TRUE(refused) << all_stderr();
    EXPECT_EQ(refused->payload, row.answer);
  }
}

}  // namespace
}  // namespace guild_linked_queries_end_to_end
}  // namespace korvane::test_helpers
