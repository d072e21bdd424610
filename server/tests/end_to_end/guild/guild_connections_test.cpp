// Guild connections between three real servers, alpha, beta and gamma, that list each other as
// guild peers: each dials its peers at start and keeps one connection per pair, a killed peer is
// noticed and dialled again once it is back, and a server that stops tells its peers so. Servers
// started in the same instant, whose first dials find nobody listening, form within seconds.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clients/admin_settings_http.hpp"
#include "clients/deadline_poll.hpp"
#include "clients/loopback_admin.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "linked/guild_trio.hpp"

namespace korvane::test_helpers {
namespace {

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;

std::string connected(std::string_view peer) { return "KORVANE_GUILD_CONNECTED peer=" + std::string(peer) + " "; }
std::string disconnected(std::string_view peer) { return "KORVANE_GUILD_DISCONNECTED peer=" + std::string(peer) + " "; }
constexpr std::string_view kPeersPath = "/api/v1/admin/guild-peers";
// Well above the first retry of a dial nobody answered (1 s) and its next two, and below the
// half minute of the usual back-off.
constexpr auto kStartedTogetherBound = std::chrono::seconds(20);
constexpr int kStartRounds = 20;

// The list's row of one peer (from its host name to the next row), or empty.
std::string row_of(const std::string& list, std::string_view peer) {
  const std::string start = R"({"autoReconnect")";
  const std::string name = R"("hostname":")" + std::string(peer) + "\"";
  for (auto at = list.find(start); at != std::string::npos; at = list.find(start, at + 1)) {
    const auto next = list.find(start, at + 1);
    const std::string row = list.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (row.find(name) != std::string::npos) return row;
  }
  return {};
}

class GuildConnectionsTest : public ::testing::Test {
 protected:
  void serve_all() {
    ASSERT_NO_FATAL_FAILURE(trio.prepare());
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
  }

  // Each server has written the connected line for both of its peers.
  void expect_all_connected() {
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i == j) continue;
        EXPECT_TRUE(trio.wait_for(i, connected(trio[j].name))) << trio[i].name << "\n" << trio.err(i);
      }
    }
  }

  // Until the list of the server shows the peer's row holding every text, within the bound; the
  // last row read.
  std::string wait_for_row(std::size_t index, std::string_view peer, std::initializer_list<std::string_view> texts) {
    std::string row;
    const auto deadline = std::chrono::steady_clock::now() + guild_event_bound();
    while (std::chrono::steady_clock::now() < deadline) {
      const HttpAnswer list = trio.admin(index, "GET", kPeersPath);
      row = row_of(list.body, peer);
      if (list.status == 200 &&
          std::ranges::all_of(texts, [&](std::string_view text) { return row.find(text) != std::string::npos; })) {
        return row;
      }
      ::usleep(50000);
    }
    ADD_FAILURE() << trio[index].name << " never showed " << peer << " as expected: " << row;
    return row;
  }

  // alpha takes the server name "alpha-renamed" from its admin API, against the revision read.
  void rename_alpha() {
    const HttpAnswer read = trio.admin(kAlpha, "GET", "/api/v1/admin/settings/server-name");
    ASSERT_EQ(read.status, 200) << read.body;
    const HttpAnswer renamed = trio.admin(kAlpha, "PUT", "/api/v1/admin/settings/server-name",
                                          R"({"serverName":"alpha-renamed","displayName":"Al"})",
                                          {"If-Match: \"" + revision_in_body(read.body) + "\""});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
  }

  GuildTrio trio;
};

TEST_F(GuildConnectionsTest, EachServerConnectsToBothPeersAndAKilledPeerIsDialledAgainOnceBack) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());

  trio[kGamma].process->signal(SIGKILL);
  (void)trio[kGamma].process->finish();
  for (const std::size_t i : {kAlpha, kBeta}) {
    EXPECT_TRUE(trio.wait_for(i, disconnected("gamma") + "reason=8 by=network detail=connection-lost\n"))
        << trio.err(i);
  }

  // Back on the same data root, gamma dials both at its start.
  ASSERT_NO_FATAL_FAILURE(trio.serve(kGamma));
  EXPECT_TRUE(trio.wait_for(kGamma, connected("alpha"))) << trio.err(kGamma);
  EXPECT_TRUE(trio.wait_for(kGamma, connected("beta"))) << trio.err(kGamma);
  for (const std::size_t i : {kAlpha, kBeta}) {
    EXPECT_TRUE(trio.wait_for_count(i, connected("gamma"), 2)) << trio.err(i);
  }
}

TEST_F(GuildConnectionsTest, AServerThatStopsTellsItsPeersItIsShuttingDown) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  trio[kAlpha].process->signal(SIGTERM);
  const auto stopped = trio[kAlpha].process->finish();
  EXPECT_NE(stopped.err.find(disconnected("beta") + "reason=1 by=local detail=shutdown\n"), std::string::npos)
      << stopped.err;
  for (const std::size_t i : {kBeta, kGamma}) {
    EXPECT_TRUE(trio.wait_for(i, disconnected("alpha") + "reason=1 by=remote detail=\n")) << trio.err(i);
  }
}

TEST_F(GuildConnectionsTest, TheAdminListShowsEachPeerConnectedOverOneConnectionPerPair) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  const std::string_view capabilities = R"("capabilities":["chat","im","browse","search","xfer"])";
  for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
    for (std::size_t j = i + 1; j < GuildTrio::size(); ++j) {
      // The one connection of the pair: outbound on the side that dialled it, inbound on the other.
      const std::string row = wait_for_row(i, trio[j].name, {R"("state":"connected")", capabilities, R"("hasKey":true)"});
      const bool dialled_here = row.find(R"("direction":"outbound")") != std::string::npos;
      wait_for_row(j, trio[i].name,
                   {R"("state":"connected")", capabilities,
                    dialled_here ? R"("direction":"inbound")" : R"("direction":"outbound")"});
    }
  }
  for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
    const HttpAnswer list = trio.admin(i, "GET", kPeersPath);
    EXPECT_NE(list.body.find(R"("running":true)"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("\"key\""), std::string::npos) << list.body;
  }
}

// A peer's row counts the users it announced and the files they share, as they come, share and
// go; a peer whose users are all gone counts none.
TEST_F(GuildConnectionsTest, TheAdminListCountsEachPeersUsersAndTheirSharedFiles) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  const auto log_in = [&](std::string_view nick) {
    auto client = std::make_unique<LoopbackFrameConnection>(trio[kAlpha].client_port.port());
    EXPECT_TRUE(client->send(2, client_login_payload(nick)));
    const auto ack = client->next(std::chrono::seconds(10));
    EXPECT_TRUE(ack && ack->type == 3) << trio.err(kAlpha);
    return client;
  };
  auto kim = log_in("kim");
  auto lee = log_in("lee");
  wait_for_row(kBeta, "alpha", {R"("users":2)", R"("files":0)"});
  ASSERT_TRUE(kim->send(100, "\"C:\\music\\first.mp3\" 0123456789abcdef 5000000 128 44100 200"));
  ASSERT_TRUE(kim->send(100, "\"C:\\music\\second.mp3\" 0123456789abcdef 6000000 192 44100 240"));
  ASSERT_TRUE(lee->send(100, "\"C:\\music\\third.mp3\" 0123456789abcdef 7000000 192 44100 240"));
  wait_for_row(kBeta, "alpha", {R"("users":2)", R"("files":3)"});
  wait_for_row(kGamma, "alpha", {R"("users":2)", R"("files":3)"});
  kim->close();
  wait_for_row(kBeta, "alpha", {R"("users":1)", R"("files":1)"});
  lee->close();
  wait_for_row(kBeta, "alpha", {R"("users":0)", R"("files":0)"});
  wait_for_row(kBeta, "gamma", {R"("users":0)", R"("files":0)", R"("state":"connected")"});
}

TEST_F(GuildConnectionsTest, AWrongKeyIsRefusedAsAProofMismatchAndDialledAgainOnlyOnRequest) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare([](std::string_view holder, std::string_view peer) {
    if (holder == "beta" && peer == "gamma") return std::string("not-the-key-beta-and-gamma-share");
    return guild_pair_key(holder, peer);
  }));
  // gamma listens before beta starts, so beta's first dial reaches it and is the one refused for
  // its proof; had gamma dialled first, beta would refuse that dial instead and its own dial would
  // depend on when its back-off ends.
  for (const std::size_t i : {kAlpha, kGamma, kBeta}) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
  const std::string refused_out = "KORVANE_GUILD_HANDSHAKE_REFUSED direction=outbound peer=gamma reason=5 by=remote";
  EXPECT_TRUE(trio.wait_for(kBeta, refused_out)) << trio.err(kBeta);
  EXPECT_TRUE(trio.wait_for(kGamma, "KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason=5 by=local "
                                    "detail=proof-mismatch\n"))
      << trio.err(kGamma);
  // Refused for its proof, beta waits for a connect request: idle, no retry scheduled.
  wait_for_row(kBeta, "gamma", {R"("state":"idle")", R"("nextRetryAt":null)", R"("reason":5)"});
  EXPECT_TRUE(trio.wait_for(kAlpha, connected("gamma"))) << trio.err(kAlpha);
  EXPECT_EQ(count_of(trio.err(kBeta), refused_out), 1u) << trio.err(kBeta);

  const HttpAnswer requested = trio.admin(kBeta, "POST", "/api/v1/admin/guild-peers/connect", R"({"hostname":"gamma"})");
  EXPECT_EQ(requested.status, 204) << requested.body;
  EXPECT_TRUE(trio.wait_for_count(kBeta, refused_out, 2)) << trio.err(kBeta);
}

TEST_F(GuildConnectionsTest, ADeletedPeerIsToldItWasRemovedAndIsRefusedAfterwards) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  const HttpAnswer removed = trio.admin(kAlpha, "DELETE", kPeersPath, R"({"hostname":"beta"})");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_EQ(removed.body, R"({"restartRequired":false})");
  EXPECT_TRUE(trio.wait_for(kAlpha, disconnected("beta") + "reason=4 by=local detail=peer-removed\n")) << trio.err(kAlpha);
  EXPECT_TRUE(trio.wait_for(kBeta, disconnected("alpha") + "reason=4 by=remote detail=\n")) << trio.err(kBeta);

  const HttpAnswer requested = trio.admin(kBeta, "POST", "/api/v1/admin/guild-peers/connect", R"({"hostname":"alpha"})");
  EXPECT_EQ(requested.status, 204) << requested.body;
  EXPECT_TRUE(trio.wait_for(kBeta, "KORVANE_GUILD_HANDSHAKE_REFUSED direction=outbound peer=alpha reason=4 by=remote"))
      << trio.err(kBeta);
  EXPECT_TRUE(trio.wait_for(kAlpha, "KORVANE_GUILD_HANDSHAKE_REFUSED direction=inbound reason=4 by=local "
                                    "detail=not-registered\n"))
      << trio.err(kAlpha);
  // gamma's connections are untouched.
  EXPECT_EQ(count_of(trio.err(kGamma), disconnected("alpha")), 0u) << trio.err(kGamma);
  // alpha's operation log tells the end once, as its own delete; beta's later call is told as a
  // caller this server lists no row for, not as another end of the deleted peer's connection.
  std::string log;
  const auto told = [&] {
    std::ifstream file(trio[kAlpha].root / "logs" / "operations.jsonl");
    log = std::string(std::istreambuf_iterator<char>(file), {});
    return log.find(R"("detail":"not-registered")") != std::string::npos;
  };
  EXPECT_TRUE(holds_within(guild_event_bound(), told)) << log;
  EXPECT_EQ(count_of(log, R"("detail":"peer-removed")"), 1u) << log;
}

// The operator's row controls in the order an operator uses them: switched off, the peer's
// connection ends and stays down; Connect now turns the row back on and connects; the delete then
// ends that connection.
TEST_F(GuildConnectionsTest, ConnectNowTurnsASwitchedOffPeerOnAndItsDeleteEndsThatConnection) {
  ASSERT_NO_FATAL_FAILURE(serve_all());
  ASSERT_NO_FATAL_FAILURE(expect_all_connected());
  const std::string row = R"({"hostname":"beta","port":)" + std::to_string(trio[kBeta].client_port.port()) +
                          R"(,"connectHost":"127.0.0.1","enabled":false,"autoReconnect":true,"comment":""})";
  const HttpAnswer disabled = trio.admin(kAlpha, "PUT", kPeersPath, row);
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_TRUE(trio.wait_for(kAlpha, disconnected("beta") + "reason=7 by=local detail=peer-disabled\n")) << trio.err(kAlpha);
  (void)wait_for_row(kAlpha, "beta", {R"("enabled":false)"});

  const std::size_t connections = count_of(trio[kAlpha].process->err_text_so_far(), connected("beta"));
  const HttpAnswer connect = trio.admin(kAlpha, "POST", "/api/v1/admin/guild-peers/connect", R"({"hostname":"beta"})");
  EXPECT_EQ(connect.status, 204) << connect.body;
  EXPECT_TRUE(trio.wait_for_count(kAlpha, connected("beta"), connections + 1)) << trio.err(kAlpha);
  (void)wait_for_row(kAlpha, "beta", {R"("enabled":true)", R"("state":"connected")"});

  const HttpAnswer removed = trio.admin(kAlpha, "DELETE", kPeersPath, R"({"hostname":"beta"})");
  EXPECT_EQ(removed.status, 200) << removed.body;
  EXPECT_TRUE(trio.wait_for(kAlpha, disconnected("beta") + "reason=4 by=local detail=peer-removed\n")) << trio.err(kAlpha);
  EXPECT_TRUE(trio.wait_for(kBeta, disconnected("alpha") + "reason=4 by=remote detail=\n")) << trio.err(kBeta);
  const HttpAnswer listed = trio.admin(kAlpha, "GET", kPeersPath);
  EXPECT_EQ(row_of(listed.body, "beta"), "") << listed.body;
}

// The key's bytes as the hexadecimal digits the admin API takes.
std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

// A server renamed from the admin API while it runs: its peer knows it by the new name from its
// next handshake, its users counted under that name, and neither server restarts.
TEST_F(GuildConnectionsTest, AServerRenamedWhileRunningIsKnownByItsNewNameFromItsNextHandshake) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare());
  for (const std::size_t i : {kAlpha, kBeta}) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
  ASSERT_TRUE(trio.wait_for(kAlpha, connected("beta"))) << trio.err(kAlpha);
  ASSERT_TRUE(trio.wait_for(kBeta, connected("alpha"))) << trio.err(kBeta);
  auto kim = std::make_unique<LoopbackFrameConnection>(trio[kAlpha].client_port.port());
  ASSERT_TRUE(kim->send(2, client_login_payload("kim")));
  const auto ack = kim->next(std::chrono::seconds(10));
  ASSERT_TRUE(ack && ack->type == 3) << trio.err(kAlpha);
  wait_for_row(kBeta, "alpha", {R"("state":"connected")", R"("users":1)"});

  // beta's operator lists alpha under the name it is about to take (beta does not dial it).
  const std::string row = R"({"hostname":"alpha-renamed","port":)" + std::to_string(trio[kAlpha].client_port.port()) +
                          R"(,"connectHost":"127.0.0.1","enabled":true,"key":")" +
                          hex_of(guild_pair_key("alpha", "beta")) + R"(","autoReconnect":false,"comment":""})";
  const HttpAnswer added = trio.admin(kBeta, "POST", kPeersPath, row);
  ASSERT_EQ(added.status, 201) << added.body;

  ASSERT_NO_FATAL_FAILURE(rename_alpha());

  // The live connection under the old name ends and the next handshake announces the new one.
  EXPECT_TRUE(trio.wait_for(kBeta, connected("alpha-renamed"))) << trio.err(kBeta);
  wait_for_row(kBeta, "alpha-renamed", {R"("state":"connected")", R"("users":1)"});
  wait_for_row(kBeta, "alpha", {R"("users":0)"});
}

// Whether one line of the text holds every part.
bool a_line_holds(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (std::size_t at = 0; at < text.size();) {
    const auto end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    if (std::ranges::all_of(parts, [&](std::string_view part) { return line.find(part) != std::string_view::npos; })) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// A server renamed while its peer still lists it under the old name: both tell the rename as one,
// the renamed server naming its new name, and the peer, refusing the new name at its next dial,
// naming the name it heard on its row and in its log.
TEST_F(GuildConnectionsTest, ARenameThePeerDoesNotListIsToldAsARenameNamingTheNewName) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare());
  for (const std::size_t i : {kAlpha, kBeta}) ASSERT_NO_FATAL_FAILURE(trio.serve(i));
  ASSERT_TRUE(trio.wait_for(kAlpha, connected("beta"))) << trio.err(kAlpha);
  ASSERT_TRUE(trio.wait_for(kBeta, connected("alpha"))) << trio.err(kBeta);
  // Both consoles signed in before their logs are followed.
  ASSERT_EQ(trio.admin(kAlpha, "GET", kPeersPath).status, 200);
  ASSERT_EQ(trio.admin(kBeta, "GET", kPeersPath).status, 200);
  OpenHttpStream alpha_log(trio[kAlpha].admin_port.port(), "/api/v1/logs/stream", trio[kAlpha].session);
  OpenHttpStream beta_log(trio[kBeta].admin_port.port(), "/api/v1/logs/stream", trio[kBeta].session);
  ASSERT_NO_FATAL_FAILURE(rename_alpha());

  // beta dials alpha, which now answers as alpha-renamed: refused for its name, and the row and
  // the log name the name alpha announced.
  EXPECT_TRUE(trio.wait_for(kBeta, "KORVANE_GUILD_HANDSHAKE_REFUSED direction=outbound peer=alpha reason=12 by=local"))
      << trio.err(kBeta);
  wait_for_row(kBeta, "alpha", {R"("by":"local","description":"acceptor-name-mismatch","reason":12,"announcedName":"alpha-renamed")"});
  const auto logged = [](OpenHttpStream& log, std::initializer_list<std::string_view> parts) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!a_line_holds(log.received(), parts) && std::chrono::steady_clock::now() < deadline) {
      (void)log.wait_for("\x01", std::chrono::seconds(1));  // whatever arrives within the second
    }
    return a_line_holds(log.received(), parts);
  };
  EXPECT_TRUE(logged(beta_log, {R"("messageKey":"guild.refused")", R"("announced":"alpha-renamed","by":"local","detail":"acceptor-name-mismatch")"}))
      << beta_log.received();
  // alpha closed its connection for its own new name, and says so under it; beta heard the
  // close from alpha.
  EXPECT_TRUE(logged(alpha_log, {R"("messageKey":"guild.disconnected")", R"("by":"local","detail":"local-identity-changed")",
                                 R"("reason":11,"server":"alpha-renamed")"}))
      << alpha_log.received();
  EXPECT_TRUE(logged(beta_log, {R"("messageKey":"guild.disconnected")", R"("by":"remote")", R"("peer":"alpha","reason":11)"}))
      << beta_log.received();
}

// Round after round, the three servers started in the same instant on their data roots: a first
// dial that finds its peer not listening yet is tried again within seconds, so that every pair
// has formed within the bound of the last server's start.
TEST_F(GuildConnectionsTest, PeersStartedInTheSameInstantFormWithinSeconds) {
  ASSERT_NO_FATAL_FAILURE(trio.prepare());
  for (int round = 0; round < kStartRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) trio.start(i);
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) ASSERT_NO_FATAL_FAILURE(trio.until_ready(i));
    const auto deadline = std::chrono::steady_clock::now() + kStartedTogetherBound;
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) {
      for (std::size_t j = 0; j < GuildTrio::size(); ++j) {
        if (i == j) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ASSERT_TRUE(trio.wait_for(i, connected(trio[j].name), std::max(left, std::chrono::milliseconds(1))))
            << trio[i].name << " has not formed with " << trio[j].name << "\n" << trio.err(i);
      }
    }
    for (std::size_t i = 0; i < GuildTrio::size(); ++i) trio[i].process.reset();
  }
}

}  // namespace
}  // namespace korvane::test_helpers
