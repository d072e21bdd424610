// Downloads between a guild peer's user and a linked server's user, carried by the guild peer in
// the middle: A (Al, 127.0.0.1) and B (Bt, 127.0.0.2) are guild peers and B dials C (127.0.0.3)
// by an ordinary server link. ann of A is shown on C by her alias ann(Al); cid of C is cid on A.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "clients/napster_data_transfer.hpp"
#include "linked/guild_network.hpp"
#include "linked/linked_chain.hpp"
#include "linked/linked_whois.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_linked_transfers_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kA = 0, kC = 2;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kShareAdd = 100, kDownload = 203, kDownloadAck = 204,
                        kUploadRequest = 607, kUploadAccepted = 608,
                        kQueueLimit = 619, kQueueLimitNotice = 620,
                        kWhoisAnswer = 604;
constexpr std::string_view kLinkSecret = "guild-transfer-link-secret";
// Above the link's 60 s handshake limit and the guild's redials, for a network that forms.
constexpr auto kFormWait = 90s;
// Longer than a request, an answer or a share takes to cross the network here.
constexpr auto kWait = 30s;

// The chain fixture's three servers, joined as a guild pair A-B with B's link to C.
class GuildLinkedTransfersTest : public LinkedChainFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        a, scratch.path() / "a", "Al", [&](const db::MainDatabase& database) { add_guild_peer_row(database, a, b); },
        "watchera", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        b, scratch.path() / "b", "Bt",
        [&](const db::MainDatabase& database) {
          add_guild_peer_row(database, b, a);
          add_chain_link_row(database, c.ip, c.port(), kLinkSecret, true);
        },
        "watcherb", serve_as_guild_peer));
    ASSERT_NO_FATAL_FAILURE(prepare_linked_server(
        c, scratch.path() / "c", "c",
        [&](const db::MainDatabase& database) { add_chain_link_row(database, b.ip, b.port(), kLinkSecret, false); },
        "watcherc"));
    for (LinkedServer* server : {&a, &b, &c}) ASSERT_NO_FATAL_FAILURE(serve_linked_server(*server));
    ASSERT_NO_FATAL_FAILURE(until_linked(c, b.ip, c, kFormWait, [this] { return all_stderr(); }));
    for (const std::size_t at : {kA, kC}) {
      users[at] = std::make_unique<LoopbackFrameConnection>(server(at).ip, server(at).port());
      ASSERT_TRUE(users[at]->send(kLogin, client_login_payload(kNicks[at], "any-password", ports[at].port())));
      const auto ack = users[at]->next(login_answer_bound());
      ASSERT_TRUE(ack && ack->type == kLoginAck) << all_stderr();
    }
    ASSERT_TRUE(whois_until(*a.observer, "cid", kWhoisAnswer, kFormWait)) << all_stderr();
    ASSERT_TRUE(whois_until(*c.observer, "ann(Al)", kWhoisAnswer, kFormWait)) << all_stderr();
  }

  LinkedServer& server(std::size_t at) { return at == kA ? a : c; }

  // The name the server of `holder` shows the user of `user` by: ann has her alias on C.
  static std::string seen_by(std::size_t holder, std::size_t user) {
    return std::string(kNicks[user]) + (holder == kC && user == kA ? "(Al)" : "");
  }

  static constexpr const char* kNicks[] = {"ann", "", "cid"};
  ListeningDataPort ports[3];
  std::unique_ptr<LoopbackFrameConnection> users[3];
};

// One download each way between ann of A and cid of C, each asking by the name its own server
// shows the other by, over the guild pair and B's link. The uploader's client is asked under the
// name the downloader's client gives when it connects (its own nickname, not the alias C shows ann
// by), its accept comes back to the downloader with the uploader's data port, and the file then
// arrives byte for byte over the clients' own connection.
TEST_F(GuildLinkedTransfersTest, DownloadsBetweenAGuildPeersUserAndALinkedUserCarryTheFileBothWays) {
  struct Direction {
    std::size_t downloader, uploader;
    std::string file, content;
  };
  const Direction directions[] = {
      {kA, kC, "C:\\shared\\from-cid.mp3", "cid's song\r\n\x01\xff"},
      {kC, kA, "C:\\shared\\from-ann.mp3", "ann's song\r\n\x02\xfe and more"},
  };
  for (const Direction& way : directions) {
    SCOPED_TRACE(std::string(kNicks[way.downloader]) + " downloads from " + kNicks[way.uploader]);
    LoopbackFrameConnection& uploader = *users[way.uploader];
    LoopbackFrameConnection& downloader = *users[way.downloader];
    ASSERT_TRUE(uploader.send(kShareAdd, "\"" + way.file + "\" 0123456789abcdef 5000000 128 44100 200"));
    // Asked again until the uploader hears of it, as the share travels to the downloader's server.
    std::optional<LoopbackFrame> asked;
    for (const auto deadline = std::chrono::steady_clock::now() + kWait;
         !asked && std::chrono::steady_clock::now() < deadline;) {
      ASSERT_TRUE(downloader.send(kDownload, seen_by(way.downloader, way.uploader) + " \"" + way.file + "\""));
      asked = uploader.next_matching([](const LoopbackFrame& f) { return f.type == kUploadRequest; }, 2s);
    }
    ASSERT_TRUE(asked) << kNicks[way.uploader] << " was never asked for " << way.file << "\n" << all_stderr();
    const std::string own_name = kNicks[way.downloader];
    ASSERT_TRUE(asked->payload.starts_with(own_name + " \"" + way.file + "\" ")) << asked->payload;

    // A full queue first, then room: the limit reaches the downloader under the uploader's name.
    ASSERT_TRUE(uploader.send(kQueueLimit, own_name + " \"" + way.file + "\" 3"));
    const auto limit = downloader.next_matching([](const LoopbackFrame& f) { return f.type == kQueueLimitNotice; }, kWait);
    ASSERT_TRUE(limit) << "no queue limit reached " << own_name << "\n" << all_stderr();
    EXPECT_TRUE(limit->payload.starts_with(seen_by(way.downloader, way.uploader) + " \"" + way.file + "\" "))
        << limit->payload;
    ASSERT_TRUE(uploader.send(kUploadAccepted, own_name + " \"" + way.file + "\""));
    const auto ack = downloader.next_matching([](const LoopbackFrame& f) { return f.type == kDownloadAck; }, kWait);
    ASSERT_TRUE(ack) << "no accept reached " << own_name << "\n" << all_stderr();
    // The uploader as the downloader's server shows it, its address, its data port, the file.
    const std::string head = seen_by(way.downloader, way.uploader) + " 16777343 " +
                             std::to_string(ports[way.uploader].port()) + " \"" + way.file + "\" ";
    ASSERT_TRUE(ack->payload.starts_with(head)) << ack->payload;

    std::string served;
    std::thread serving([&] { served = ports[way.uploader].serve_one_get(own_name, way.file, way.content); });
    const std::string received = fetch_by_get(ports[way.uploader].port(), own_name, way.file);
    serving.join();
    EXPECT_EQ(served, "served");
    EXPECT_EQ(received, std::to_string(way.content.size()) + way.content);
  }
}

}  // namespace
}  // namespace guild_linked_transfers_end_to_end
}  // namespace korvane::test_helpers
