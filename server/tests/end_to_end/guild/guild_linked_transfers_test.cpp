// Downloads between a guild peer's user and a linked server's user, carried by the guild peer in
// the middle: A (Al, 127.0.0.1) and B (Bt, 127.0.0.2) are guild peers and B dials C (127.0.0.3)
// by an ordinary server link. ann of A asks cid of C for a file by the name A shows him, and cid
// is asked under the name C shows her by, her alias ann(Al).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kShareAdd = 100, kDownload = 203, kUploadRequest = 607,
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

// ann asks cid by the name A shows him; cid's server is asked through B and its link, and cid
// is asked under the alias C shows ann by.
TEST_F(GuildLinkedTransfersTest, AGuildPeersRequestReachesALinkedUploaderUnderTheAlias) {
  const std::string file = "C:\\shared\\from-cid.mp3";
  LoopbackFrameConnection& uploader = *users[kC];
  LoopbackFrameConnection& downloader = *users[kA];
  ASSERT_TRUE(uploader.send(kShareAdd, "\"" + file + "\" 0123456789abcdef 5000000 128 44100 200"));
  // Asked again until the uploader hears of it, as the share travels to the downloader's server.
  std::optional<LoopbackFrame> asked;
  for (const auto deadline = std::chrono::steady_clock::now() + kWait;
       !asked && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_TRUE(downloader.send(kDownload, seen_by(kA, kC) + " \"" + file + "\""));
    asked = uploader.next_matching([](const LoopbackFrame& f) { return f.type == kUploadRequest; }, 2s);
  }
  ASSERT_TRUE(asked) << "cid was never asked for " << file << "\n" << all_stderr();
  EXPECT_TRUE(asked->payload.starts_with(seen_by(kC, kA) + " \"" + file + "\" ")) << asked->payload;
}

}  // namespace
}  // namespace guild_linked_transfers_end_to_end
}  // namespace korvane::test_helpers
