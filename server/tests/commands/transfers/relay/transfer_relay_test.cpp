// The transfer request relay over a real session registry: the order in which refusals are
// checked and what each refused requester hears, the frames an accepted request and its answer
// become, own shares, firewalls and the request limit's flood verdict.

#include "commands/transfers/relay/transfer_relay.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../state/session_registry/online_sessions_support.hpp"
#include "commands/transfers/relay/transfer_refusals.hpp"
#include "storage/points/transfer_point_gate.hpp"
#include "rt/runtime/blocking.hpp"
#include "rt/runtime/runtime.hpp"

namespace korvane::p2p_transfer {
namespace transfer_relay_test {

using namespace session_registry::testing;
using K = TransferRequestKind;

constexpr std::size_t kRelayPayloadLimit = 2048;

class FixedPointGate final : public points::TransferPointGate {
 public:
  explicit FixedPointGate(points::PointGateAnswer answer) : answer_(answer) {}
  rt::Awaitable<points::PointGateAnswer> check(std::string) override { co_return answer_; }

 private:
  points::PointGateAnswer answer_;
};

class FixedConsent final : public TransferConsentCheck {
 public:
  explicit FixedConsent(std::string pending_name) : pending_name_(std::move(pending_name)) {}
  rt::Awaitable<bool> pending(std::string user_name) override { co_return user_name == pending_name_; }

 private:
  std::string pending_name_;
};

class FixedGate final : public TransferMembershipGate {
 public:
  explicit FixedGate(MembershipVerdict verdict) : verdict_(verdict) {}
  MembershipVerdict check(const TransferRequester&, TransferRequestKind) override { return verdict_; }

 private:
  MembershipVerdict verdict_;
};

// "<type> <payload>" of an encoded frame.
std::string frame_text(const protocol::Bytes& frame) {
  const auto view = frame.view();
  const unsigned type = static_cast<unsigned char>(view[2]) | static_cast<unsigned char>(view[3]) << 8;
  return std::to_string(type) + " " + std::string(view.substr(4));
}

struct Peer {
  std::uint8_t level = 1;
  bool hides_error = false;
  bool address = true;  // a known IPv4 address
  std::uint16_t data_port = 6699;
  bool registered = false;  // only a registered user may log in twice
};

class TransferRelayTest : public OnlineSessionQueues {
 protected:
  SessionHandle join(std::uint8_t n, const std::string& name, const Peer& peer) {
    auto identity = identity_of(name, peer.level);
    identity.hides_error = peer.hides_error;
    identity.data_port = peer.data_port;
    identity.link_speed = 3;
    if (peer.address) identity.ipv4_field = {1, 1, 2, 3, 4};
    if (peer.registered) identity.user_id = account(1);
    return commit_online(n, std::move(identity), std::nullopt, ipv4(1, 2, 3, 4), 65536);
  }

  TransferRelayContext context() {
    TransferRelayContext made;
    made.registry = registry;
    made.max_payload = kRelayPayloadLimit;
    made.limiter = limiter;
    made.routes = routes;
    made.transfers_counter = transfers;
    made.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    return made;
  }

  static TransferRequestMessage message(K kind, std::string nick, std::string file) {
    TransferRequestMessage made{kind, nick, file, nick + " \"" + file + "\"", file};
    return made;
  }

  std::vector<std::string> relay(const TransferRelayContext& with, const SessionHandle& from, TransferRequestMessage sent,
                                 bool friend_account = false) {
    auto outcome = rt::block_on(runtime, relay_session_transfer_request(with, from, std::move(sent), false, friend_account));
    flood = outcome.flood;
    std::vector<std::string> frames;
    if (!outcome.frames) return {"failure"};
    for (const auto& frame : *outcome.frames) frames.push_back(frame_text(frame));
    return frames;
  }

  std::vector<std::string> queued(std::uint8_t n) {
    std::vector<std::string> frames;
    while (auto message = receivers[n - 1]->try_take()) {
      for (const auto& frame : message->frames) frames.push_back(frame_text(frame));
    }
    return frames;
  }

  std::shared_ptr<rt::Mutex<TransferRequestLimit>> limit_settings = std::make_shared<rt::Mutex<TransferRequestLimit>>();
  std::shared_ptr<TransferRequestLimiter> limiter = std::make_shared<TransferRequestLimiter>(limit_settings);
  std::shared_ptr<ReturnRouteTable> routes = std::make_shared<ReturnRouteTable>();
  std::shared_ptr<std::atomic<std::uint64_t>> transfers = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<TransferFloodVerdict> flood;
  std::vector<std::string> lines;
  rt::Runtime runtime{rt::RuntimeOptions{.io_threads = 1}};
};

const std::string kNotOnline = "404 user bob is not online";
const std::string kEcho203 = "609 bob \"song.mp3\"";

TEST_F(TransferRelayTest, RefusalsInOrderAndWhatTheRequesterHears) {
  struct Case {
    const char* what;
    Peer alice;
    std::optional<Peer> bob;  // none: bob is nowhere
    K kind = K::Download;
    bool bob_ignores_alice = false;
    std::optional<MembershipVerdict> gate;
    std::optional<points::PointGateAnswer> points;
    std::string consent_pending;
    std::vector<std::string> to_alice;
    std::vector<std::string> to_bob;
  };
  const Peer firewalled{.data_port = 0};
  const std::vector<Case> cases = {
      {"accepted", {}, Peer{}, K::Download, false, {}, {}, "", {}, {"607 alice \"song.mp3\" 3"}},
      {"nowhere", {}, std::nullopt, K::Download, false, {}, {}, "", {"206 bob \"song.mp3\"", kNotOnline}, {}},
      {"nowhere, errors hidden", Peer{.hides_error = true}, std::nullopt, K::Download, false, {}, {}, "",
       {"206 bob \"song.mp3\""}, {}},
      {"uploader's answer for nobody", {}, std::nullopt, K::UploadAccepted, false, {}, {}, "", {kNotOnline}, {}},
      {"membership gate", {}, Peer{}, K::Download, false, MembershipVerdict::Refuse, {}, "",
       {kEcho203, "404 Join a channel before searching or downloading."}, {}},
      {"membership gate fails", {}, Peer{}, K::Download, false, MembershipVerdict::Failure, {}, "", {"failure"}, {}},
      {"leech told even with errors hidden", Peer{.level = 0, .hides_error = true}, Peer{}, K::Download, false, {}, {},
       "",
       {kEcho203, "404 You are a Leech. This server does not allow Leech users to request downloads"},
       {}},
      {"leech may ask a firewalled uploader", Peer{.level = 0}, Peer{}, K::DownloadFirewall, false, {}, {}, "", {},
       {"501 alice 67305985 6699 \"song.mp3\" 00000000000000000000000000000000 3"}},
      {"requester lacks consent", {}, Peer{}, K::Download, false, {}, {}, "alice", {kEcho203}, {}},
      {"uploader's answer, consent lacking", {}, Peer{}, K::UploadAccepted, false, {}, {}, "alice", {}, {}},
      {"points", {}, Peer{}, K::DownloadFirewall, false, {}, points::PointGateAnswer{true, 7}, "",
       {kEcho203, "404 Not enough points to download. Talk in a channel: each message adds 7 points"}, {}},
      {"points ask nobody above User", Peer{.level = 2}, Peer{}, K::Download, false, {}, points::PointGateAnswer{true, 7},
       "", {}, {"607 alice \"song.mp3\" 3"}},
      {"target lacks consent", {}, Peer{}, K::Download, false, {}, {}, "bob", {kEcho203}, {}},
      {"ignored looks not online, with the echo", {}, Peer{}, K::Download, true, {}, {}, "", {kEcho203, kNotOnline}, {}},
      {"a Moderator is not ignored", Peer{.level = 2}, Peer{}, K::Download, true, {}, {}, "", {},
       {"607 alice \"song.mp3\" 3"}},
      {"both firewalled", firewalled, firewalled, K::Download, false, {}, {}, "",
       {kEcho203, "404 Both users are behind a firewall"}, {}},
      {"requester address unknown", Peer{.address = false, .data_port = 0}, firewalled, K::Download, false, {}, {}, "", {},
       {"607 alice \"song.mp3\" 3"}},
  };
  std::uint8_t n = 0;
  for (const Case& c : cases) {
    const std::string alice_name = "alice" + std::to_string(n);
    const std::string bob_name = "bob" + std::to_string(n);
    // Names differ per case; the texts are compared with the case's own names put back.
    const auto alice = join(++n, alice_name, c.alice);
    const std::uint8_t alice_n = n;
    std::optional<std::uint8_t> bob_n;
    if (c.bob) {
      const auto bob = join(++n, bob_name, *c.bob);
      bob_n = n;
      if (c.bob_ignores_alice) {
        ASSERT_TRUE(registry->add_ignored_name(bob, alice_name, std::nullopt).has_value());
      }
    }
    auto with = context();
    if (c.gate) with.membership = std::make_shared<FixedGate>(*c.gate);
    if (c.points) with.point_gate = std::make_shared<FixedPointGate>(*c.points);
    if (!c.consent_pending.empty()) {
      with.consent = std::make_shared<FixedConsent>(c.consent_pending == "alice" ? alice_name : bob_name);
    }
    auto rename = [&](std::string text) {
      for (const auto& [from, to] : {std::pair{alice_name, std::string("alice")}, std::pair{bob_name, std::string("bob")}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) text.replace(at, from.size(), to);
      }
      return text;
    };
    std::vector<std::string> to_alice;
    for (auto& frame : relay(with, alice, message(c.kind, bob_name, "song.mp3"))) to_alice.push_back(rename(frame));
    std::vector<std::string> to_bob;
    if (bob_n) {
      for (auto& frame : queued(*bob_n)) to_bob.push_back(rename(frame));
    }
    EXPECT_EQ(to_alice, c.to_alice) << c.what;
    EXPECT_EQ(to_bob, c.to_bob) << c.what;
    EXPECT_TRUE(queued(alice_n).empty()) << c.what;
  }
}

TEST_F(TransferRelayTest, OwnSharesWithOneAndWithTwoSessions) {
  const auto first = join(1, "alice", Peer{.registered = true});
  EXPECT_EQ(relay(context(), first, message(K::Download, "Alice", "mine.mp3")), std::vector<std::string>{});
  EXPECT_EQ(queued(1), std::vector<std::string>{"607 alice \"mine.mp3\" 3"});
  (void)join(2, "alice", Peer{.registered = true});
  EXPECT_EQ(relay(context(), first, message(K::Download, "alice", "mine.mp3")),
            (std::vector<std::string>{"609 alice \"mine.mp3\"", "404 You cannot download your own shares."}));
}

TEST_F(TransferRelayTest, AnswerReachesTheDownloaderAndCountsTheTransfer) {
  const auto alice = join(1, "alice", {});
  const auto bob = join(2, "bob", {});
  EXPECT_TRUE(relay(context(), alice, message(K::Download, "bob", "a b.mp3")).empty());
  EXPECT_EQ(queued(2), std::vector<std::string>{"607 alice \"a b.mp3\" 3"});
  EXPECT_TRUE(relay(context(), bob, message(K::UploadAccepted, "alice", "a b.mp3")).empty());
  EXPECT_EQ(queued(1),
            std::vector<std::string>{"204 bob 67305985 6699 \"a b.mp3\" 00000000000000000000000000000000 3"});
  EXPECT_EQ(transfers->load(), 1u);
  // A 609 carries the uploader's tail; it is no accepted transfer.
  EXPECT_TRUE(relay(context(), bob, message(K::UploadFailed, "alice", "a b.mp3")).empty());
  EXPECT_EQ(queued(1), std::vector<std::string>{"609 bob \"a b.mp3\""});
  EXPECT_EQ(transfers->load(), 1u);
}

TEST_F(TransferRelayTest, AnswerGoesToTheSessionThatAskedWhileItIsThere) {
  (void)join(1, "alice", Peer{.registered = true});
  const auto asking = join(2, "alice", Peer{.registered = true});
  const auto bob = join(3, "bob", {});
  EXPECT_TRUE(relay(context(), asking, message(K::Download, "bob", "x.mp3")).empty());
  EXPECT_EQ(queued(3), std::vector<std::string>{"607 alice \"x.mp3\" 3"});
  EXPECT_TRUE(relay(context(), bob, message(K::UploadFailed, "alice", "x.mp3")).empty());
  EXPECT_TRUE(queued(1).empty());
  EXPECT_EQ(queued(2), std::vector<std::string>{"609 bob \"x.mp3\""});
  // The route was taken out: the next answer about the file goes to both sessions.
  EXPECT_TRUE(relay(context(), bob, message(K::UploadFailed, "alice", "x.mp3")).empty());
  EXPECT_EQ(queued(1), std::vector<std::string>{"609 bob \"x.mp3\""});
  EXPECT_EQ(queued(2), std::vector<std::string>{"609 bob \"x.mp3\""});
}

TEST_F(TransferRelayTest, RequestLimitHandsTheFloodVerdictToTheCaller) {
  TransferRequestLimit settings;
  settings.enabled = true;
  settings.window_minutes = 1;
  settings.count = 1;
  settings.block_duration = 1;
  settings.block_method = open_nap_settings::TransferRequestBlockMethod::ban;
  settings.ban_minutes = 30;
  ASSERT_TRUE(limit_settings->with([&](TransferRequestLimit& cell) { cell = settings; }).has_value());
  const auto alice = join(1, "alice", {});
  (void)join(2, "bob", {});
  EXPECT_TRUE(relay(context(), alice, message(K::Download, "bob", "1.mp3")).empty());
  EXPECT_FALSE(flood);
  EXPECT_TRUE(relay(context(), alice, message(K::Download, "bob", "2.mp3")).empty());
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->requester_name, "alice");
  EXPECT_EQ(flood->verdict, TransferRequestVerdict::RefusedBan);
  EXPECT_EQ(flood->ban_minutes, 30u);
  EXPECT_EQ(queued(2), std::vector<std::string>{"607 alice \"1.mp3\" 3"});
  // A friend is exempt.
  EXPECT_TRUE(relay(context(), alice, message(K::Download, "bob", "3.mp3"), true).empty());
  EXPECT_FALSE(flood);
  EXPECT_EQ(queued(2), std::vector<std::string>{"607 alice \"3.mp3\" 3"});
}

TEST_F(TransferRelayTest, NotOnlineNoticeCutsTheNickToTheFrame) {
  const auto alice = join(1, "alice", {});
  const std::string nick(3000, 'n');
  auto frames = relay(context(), alice, message(K::UploadAccepted, nick, "x"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].size(), 4 + kRelayPayloadLimit);
  EXPECT_TRUE(frames[0].starts_with("404 user nnn"));
  EXPECT_TRUE(frames[0].ends_with("n is not online"));
}

TEST(TransferFileLabel, NameAfterTheLastSeparatorCutAtACharacter) {
  EXPECT_EQ(transfer_file_label("C:\\music/a\\b.mp3"), "b.mp3");
  EXPECT_EQ(transfer_file_label("plain.mp3"), "plain.mp3");
  std::string long_name(255, 'a');
  long_name += "\xe6\x97\xa5";  // a three-byte character across the 256-byte limit
  EXPECT_EQ(transfer_file_label(long_name), std::string(255, 'a'));
}

}  // namespace transfer_relay_test
}  // namespace korvane::p2p_transfer
