// Transfers and relayed client messages over three real servers, alpha (Al), beta (Bt) and gamma
// (Gm): a download request from a user of one reaches the uploader on another and the uploader's
// answer comes back; a push between two firewalled users is refused with the firewall notice;
// direct browses, queue limits, pings and pongs cross the guild both ways. A test peer speaking
// the guild protocol sends what a real server never does and gets the peer's answers, while no
// local user hears of it.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/guild_peer_client.hpp"
#include "linked/guild_trio.hpp"
#include "clients/loopback_client.hpp"
#include "clients/loopback_server_test.hpp"
#include "clients/napster_data_transfer.hpp"

namespace korvane::test_helpers {
// Named, so that its constants meet no other guild test's in a unity batch.
namespace guild_transfer_end_to_end {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAlpha = 0, kBeta = 1, kGamma = 2;
constexpr std::uint16_t kLogin = 2, kLoginAck = 3, kShareAdd = 100, kDownload = 203, kDownloadAck = 204,
                        kNotice = 404, kPush = 500, kPushNotice = 501, kUploadRequest = 607, kUploadAccepted = 608,
                        kUploadFailed = 609, kQueueLimit = 619, kQueueLimitNotice = 620, kWhois = 603,
                        kWhoisAnswer = 604, kPrivateMessage = 205, kBrowseRequest = 640, kBrowseAccept = 641, kPing = 751, kPong = 752;

const std::string kSong = "C:\\music\\song.mp3";

std::unique_ptr<LoopbackFrameConnection> log_in_to(std::uint16_t port, std::string_view nick, std::uint16_t data_port,
                                                   std::string_view password = "any-password") {
  auto client = std::make_unique<LoopbackFrameConnection>(port);
  EXPECT_TRUE(client->send(kLogin, client_login_payload(nick, password, data_port)));
  const auto ack = client->next(login_answer_bound());
  if (!ack || ack->type != kLoginAck) return nullptr;
  return client;
}

std::optional<LoopbackFrame> next_of(LoopbackFrameConnection& client, std::uint16_t type,
                                     std::chrono::milliseconds limit = 15s) {
  return client.next_matching([type](const LoopbackFrame& frame) { return frame.type == type; }, limit);
}

// Asks whois until the server shows the name (a peer's announcement travels on its own).
bool sees(LoopbackFrameConnection& client, std::string_view name) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    EXPECT_TRUE(client.send(kWhois, name));
    const auto answer = client.next_matching(
        [](const LoopbackFrame& frame) { return frame.type == kWhoisAnswer || frame.type == kNotice; }, 10s);
    if (answer && answer->type == kWhoisAnswer) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// The transfer.accepted lines of a member's operation log once `count` are there (within a bound).
std::vector<std::string> accepted_transfers(const std::filesystem::path& root, std::size_t count) {
  std::vector<std::string> found;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    found.clear();
    std::ifstream in(root / "logs" / "operations.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (line.find(R"("messageKey":"transfer.accepted")") != std::string::npos) found.push_back(line);
    }
    if (found.size() >= count) return found;
    std::this_thread::sleep_for(20ms);
  }
  return found;
}

class GuildTransferRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // beta holds the name sam for an account of its own: alpha's sam is shown there qualified.
    const auto accounts = [](std::size_t index, const db::MainDatabase& database) {
      if (index == kBeta) store_account(database, "sam", "sam-pass", 1);
    };
    ASSERT_NO_FATAL_FAILURE(trio.prepare({}, accounts, [](open_nap_settings::OpenNapSettings& settings) {
      settings.protocol_locale = open_nap_settings::ProtocolLocale::en;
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

  // charlie on alpha and bob on beta, each shown on the other's server.
  void meet(std::uint16_t charlie_port, std::uint16_t bob_port) {
    charlie = log_in_to(trio[kAlpha].client_port.port(), "charlie", charlie_port);
    bob = log_in_to(trio[kBeta].client_port.port(), "bob", bob_port);
    ASSERT_TRUE(charlie && bob);
    ASSERT_TRUE(sees(*charlie, "bob")) << trio.err(kAlpha);
    ASSERT_TRUE(sees(*bob, "charlie")) << trio.err(kBeta);
  }

  // Sends the request until the awaited frame reaches the client (a request is held back while
  // the requester's first share list may still be arriving, and answered with a notice).
  std::optional<LoopbackFrame> ask_until(std::uint16_t type, std::string_view payload, LoopbackFrameConnection& waiter,
                                         std::uint16_t awaited) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      EXPECT_TRUE(charlie->send(type, payload));
      if (auto frame = next_of(waiter, awaited, 2s)) return frame;
    }
    return std::nullopt;
  }

  GuildTrio trio;
  std::unique_ptr<LoopbackFrameConnection> charlie;
  std::unique_ptr<LoopbackFrameConnection> bob;
};

TEST_F(GuildTransferRelayTest, ADownloadReachesTheUploaderOnAPeerAndItsAcceptComesBack) {
  ASSERT_NO_FATAL_FAILURE(meet(6699, 6699));
  ASSERT_TRUE(bob->send(kShareAdd, "\"" + kSong + "\" 0123456789abcdef 5000000 128 44100 200"));
  const auto request = ask_until(kDownload, "bob \"" + kSong + "\"", *bob, kUploadRequest);
  ASSERT_TRUE(request) << trio.err(kAlpha) << trio.err(kBeta);
  EXPECT_EQ(request->payload, "charlie \"" + kSong + "\" 3");

  ASSERT_TRUE(bob->send(kUploadAccepted, "charlie \"" + kSong + "\""));
  const auto ack = next_of(*charlie, kDownloadAck);
  ASSERT_TRUE(ack) << trio.err(kAlpha) << trio.err(kBeta);
  // bob's address (127.0.0.1 as clients number it), his data port, the file, no checksum, speed.
  EXPECT_EQ(ack->payload, "bob 16777343 6699 \"" + kSong + "\" 00000000000000000000000000000000 3");

  const auto on_alpha = accepted_transfers(trio[kAlpha].root, 1);
  ASSERT_EQ(on_alpha.size(), 1u) << trio.err(kAlpha);
  EXPECT_NE(on_alpha[0].find(R"("topology":"guild_local")"), std::string::npos) << on_alpha[0];
  const auto on_beta = accepted_transfers(trio[kBeta].root, 1);
  ASSERT_EQ(on_beta.size(), 1u) << trio.err(kBeta);
  EXPECT_NE(on_beta[0].find(R"("topology":"local_guild")"), std::string::npos) << on_beta[0];
}

// A download from sam of alpha, whose name beta's own sam holds there, so that beta shows him as
// sam(Al). The uploader's client is asked under the name the downloader's client gives when it
// connects, sam, and checks it; bob's queue limit and accept under that name reach alpha's sam, not
// beta's, and the file then arrives byte for byte over the clients' own connection.
TEST_F(GuildTransferRelayTest, ADownloaderWhoseNameIsTakenOnTheUploadersServerGetsTheFile) {
  ListeningDataPort bob_port;
  ASSERT_TRUE(bob_port.port() != 0);
  auto sam = log_in_to(trio[kAlpha].client_port.port(), "sam", 0);
  auto other_sam = log_in_to(trio[kBeta].client_port.port(), "sam", 0, "sam-pass");
  bob = log_in_to(trio[kBeta].client_port.port(), "bob", bob_port.port());
  ASSERT_TRUE(sam && other_sam && bob);
  ASSERT_TRUE(sees(*sam, "bob")) << trio.err(kAlpha);
  ASSERT_TRUE(sees(*bob, "sam(Al)")) << trio.err(kBeta);
  ASSERT_TRUE(bob->send(kShareAdd, "\"" + kSong + "\" 0123456789abcdef 5000000 128 44100 200"));
  charlie = std::move(sam);
  const auto request = ask_until(kDownload, "bob \"" + kSong + "\"", *bob, kUploadRequest);
  ASSERT_TRUE(request) << trio.err(kAlpha) << trio.err(kBeta);
  const std::string asked_by = request->payload.substr(0, request->payload.find(' '));
  EXPECT_EQ(asked_by, "sam") << request->payload;

  // A full queue first, then room: both reach alpha's sam.
  ASSERT_TRUE(bob->send(kQueueLimit, asked_by + " \"" + kSong + "\" 3"));
  const auto limit = next_of(*charlie, kQueueLimitNotice);
  ASSERT_TRUE(limit) << trio.err(kAlpha) << trio.err(kBeta);
  EXPECT_TRUE(limit->payload.starts_with("bob \"" + kSong + "\" ")) << limit->payload;
  ASSERT_TRUE(bob->send(kUploadAccepted, asked_by + " \"" + kSong + "\""));
  const auto ack = next_of(*charlie, kDownloadAck);
  ASSERT_TRUE(ack) << trio.err(kAlpha) << trio.err(kBeta);
  const std::string head = "bob 16777343 " + std::to_string(bob_port.port()) + " ";
  ASSERT_TRUE(ack->payload.starts_with(head)) << ack->payload;

  const std::string content = "quokka waltz, every byte of it\r\n\x01\xff";
  std::string served;
  std::thread uploader([&] { served = bob_port.serve_one_get(asked_by, kSong, content); });
  const std::string received = fetch_by_get(bob_port.port(), "sam", kSong);
  uploader.join();
  EXPECT_EQ(served, "served");
  EXPECT_EQ(received, std::to_string(content.size()) + content);

  // beta's own sam heard nothing of it: bob's message to him comes after anything the accept made.
  ASSERT_TRUE(bob->send(kPrivateMessage, "sam after the transfer"));
  std::vector<std::uint16_t> before;
  const auto marker = other_sam->next_matching(
      [&](const LoopbackFrame& frame) {
        before.push_back(frame.type);
        return frame.type == kPrivateMessage && frame.payload.ends_with("after the transfer");
      },
      15s);
  ASSERT_TRUE(marker) << trio.err(kBeta);
  EXPECT_EQ(std::count(before.begin(), before.end(), kDownloadAck), 0);
  EXPECT_EQ(std::count(before.begin(), before.end(), kQueueLimitNotice), 0);
}

// While charlie's first share list may still be arriving, a push is held back with a 609 and a
// notice saying so; the push that goes out is refused by beta and shown as the 609 with the
// firewall notice.
TEST_F(GuildTransferRelayTest, APushBetweenTwoFirewalledUsersIsRefusedWithTheFirewallNotice) {
  ASSERT_NO_FATAL_FAILURE(meet(0, 0));
  std::vector<LoopbackFrame> seen;
  std::optional<LoopbackFrame> notice;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!notice && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(charlie->send(kPush, "bob \"" + kSong + "\""));
    notice = charlie->next_matching(
        [&](const LoopbackFrame& frame) {
          seen.push_back(frame);
          return frame.type == kNotice && frame.payload.find("shared files") == std::string::npos;
        },
        2s);
  }
  ASSERT_TRUE(notice) << trio.err(kAlpha) << trio.err(kBeta);
  EXPECT_EQ(notice->payload, "Both users are behind a firewall");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[seen.size() - 2].type, kUploadFailed);
  EXPECT_EQ(seen[seen.size() - 2].payload, "bob \"" + kSong + "\"");
  EXPECT_FALSE(next_of(*bob, kPushNotice, 500ms));
}

TEST_F(GuildTransferRelayTest, DirectBrowsesQueueLimitsPingsAndPongsCrossTheGuild) {
  ASSERT_NO_FATAL_FAILURE(meet(6699, 6699));
  ASSERT_TRUE(charlie->send(kBrowseRequest, "bob"));
  const auto browse = next_of(*bob, kBrowseRequest);
  ASSERT_TRUE(browse) << trio.err(kBeta);
  EXPECT_EQ(browse->payload, "charlie");
  ASSERT_TRUE(bob->send(kBrowseAccept, "charlie"));
  const auto accept = next_of(*charlie, kBrowseAccept);
  ASSERT_TRUE(accept) << trio.err(kAlpha);
  EXPECT_EQ(accept->payload, "bob 16777343 6699");

  ASSERT_TRUE(bob->send(kQueueLimit, "charlie \"" + kSong + "\" 3"));
  const auto limit = next_of(*charlie, kQueueLimitNotice);
  ASSERT_TRUE(limit) << trio.err(kAlpha);
  EXPECT_EQ(limit->payload, "bob \"" + kSong + "\" 0 3");

  ASSERT_TRUE(charlie->send(kPing, "bob"));
  const auto ping = next_of(*bob, kPing);
  ASSERT_TRUE(ping) << trio.err(kBeta);
  EXPECT_EQ(ping->payload, "charlie");
  ASSERT_TRUE(bob->send(kPong, "charlie"));
  const auto pong = next_of(*charlie, kPong);
  ASSERT_TRUE(pong) << trio.err(kAlpha);
  EXPECT_EQ(pong->payload, "bob");
}

// alpha alone; the test dials it as its peer gamma and speaks the guild protocol itself.
class GuildTransferPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(trio.prepare());
    ASSERT_NO_FATAL_FAILURE(trio.serve(kAlpha));
  }

  GuildTrio trio;
};

TEST_F(GuildTransferPeerTest, WhatARealServerNeverSendsIsAnsweredAndReachesNobody) {
  auto charlie = log_in_to(trio[kAlpha].client_port.port(), "charlie", 6699);
  ASSERT_TRUE(charlie);
  LoopbackFrameConnection gamma(trio[kAlpha].client_port.port());
  ASSERT_TRUE(play_guild_handshake(gamma, "gamma", guild_pair_key("alpha", "gamma"))) << trio.err(kAlpha);
  ASSERT_TRUE(gamma.send(9010, "gamma gail 100 User 0 3 \"client\" 0"));
  struct Case {
    std::string what;
    std::uint16_t type;
    std::string payload;
    std::uint16_t answer_type;
    std::string answer;
  };
  const Case cases[] = {
      {"a relayed body that does not parse", 9080, "gamma 619 gail 0 0 charlie", 9007, "9080 6"},
      {"a code without a relay slot", 9080, "gamma 205 gail 0 0 charlie hello", 9081, "alpha 205 gail charlie 8"},
      {"a transfer naming a user never announced", 9060, "gamma zed charlie \"a.mp3\"", 9007, "9060 13"},
      {"a push whose requester was never announced", 9064,
       "gamma charlie zed 1 2 \"a.mp3\" 00000000000000000000000000000000 3", 9007, "9064 13"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(gamma.send(c.type, c.payload)) << c.what;
    const auto answer = next_of(gamma, c.answer_type);
    ASSERT_TRUE(answer) << c.what << "\n" << trio.err(kAlpha);
    EXPECT_TRUE(answer->payload.starts_with(c.answer)) << c.what << ": " << answer->payload;
  }
  // A well-formed ping then reaches charlie, and nothing the faults could have made came before it.
  ASSERT_TRUE(gamma.send(9080, "gamma 751 gail 0 0 charlie"));
  std::vector<std::uint16_t> before;
  const auto ping = charlie->next_matching(
      [&](const LoopbackFrame& frame) {
        before.push_back(frame.type);
        return frame.type == kPing;
      },
      15s);
  ASSERT_TRUE(ping) << trio.err(kAlpha);
  EXPECT_EQ(ping->payload, "gail");
  for (const std::uint16_t type : {kPrivateMessage, kPushNotice, kUploadRequest, kQueueLimitNotice}) {
    EXPECT_EQ(std::count(before.begin(), before.end(), type), 0) << type;
  }
}

}  // namespace
}  // namespace guild_transfer_end_to_end
}  // namespace korvane::test_helpers
