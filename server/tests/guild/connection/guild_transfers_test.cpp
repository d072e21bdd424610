#include "guild/relay/guild_transfer_delivery.hpp"

#include "commands/transfers/return_routes.hpp"
#include "guild/connection/guild_message_dispatch.hpp"
#include "guild/relay/guild_transfer_handover.hpp"
#include "guild/wire/guild_encoder.hpp"
#include "guild_connected_fixture.hpp"

namespace korvane::guild {
namespace {

using p2p_transfer::TransferRequestKind;
using Topology = operation_log::TransferTopology;

const std::string kZeros(32, '0');

class RecordedTransfers final : public p2p_transfer::TransferAcceptedLog {
 public:
  bool record(std::string_view actor, std::string_view target, std::string_view file,
              operation_log::TransferTopology topology) override {
    events.push_back(std::string(actor) + " " + std::string(target) + " " + std::string(file));
    topologies.push_back(topology);
    return true;
  }
  std::vector<std::string> events;
  std::vector<Topology> topologies;
};

// Transfers between users of this server (beta) and users of the peer ab.example (AB), whose
// user bob is announced with link speed 3.
class GuildTransfersTest : public GuildConnectedFixture {
 protected:
  void SetUp() override {
    GuildConnectedFixture::SetUp();
    open_nap_settings::TransferRequestLimit limit;
    limit.enabled = true;
    limit.window_minutes = 1;
    limit.count = 2;
    limit.block_duration = 10;
    limit.block_unit = open_nap_settings::TransferRequestBlockUnit::minutes;
    limit.block_method = open_nap_settings::TransferRequestBlockMethod::ban;
    relay.registry = registry;
    relay.remote_users = remote_users;
    relay.routes = routes;
    relay.accepted_log = accepted;
    relay.max_payload = 8192;
    relay.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    GuildTransferDeliveryContext context{
        relay, std::make_shared<p2p_transfer::GuildRequesterLimiter>(
                   std::make_shared<rt::Mutex<open_nap_settings::TransferRequestLimit>>(limit)),
        "user ", " is not online"};
    ASSERT_FALSE(service->transfer_sink().fill(std::make_shared<const GuildTransferDelivery>(std::move(context))));
    announce(online("bob"));
  }

  std::vector<GuildMessage> from_peer(const GuildMessage& message, std::string payload = {}) {
    return from_ab(message, {0, 1, 2, 3, 4}, std::move(payload));
  }

  static GuildMessage request(std::string target, std::string file = "a.mp3") {
    return TransferRequest{{"ab.example", "bob", std::move(target), std::move(file)}};
  }
  static GuildMessage push(std::string target, std::uint32_t address, std::uint16_t port) {
    return TransferAnswerAlternate{{"ab.example", std::move(target), {"bob", address, port, "a.mp3", kZeros, 3}}};
  }

  // A transfer message of a local session through the relay, with the guild as its way out.
  std::vector<std::string> relay_from(const session_registry::SessionHandle& session, TransferRequestKind kind,
                                      std::string nick, std::string file) {
    auto context = relay;
    context.guild = std::make_shared<p2p_transfer::GuildTransferRouteSlot>();
    context.guild->fill(std::make_shared<GuildTransferHandOff>(service));
    const std::string payload = nick + " \"" + file + "\"";
    p2p_transfer::TransferRequestMessage message{kind, nick, file, payload, file};
    auto outcome = rt::block_on(runtime, p2p_transfer::relay_session_transfer_request(context, session, message, false, false));
    std::vector<std::string> frames;
    if (outcome.frames) {
      for (const auto& frame : *outcome.frames) frames.push_back(std::string(frame.view().substr(4)));
    }
    return frames;
  }

  std::shared_ptr<p2p_transfer::ReturnRouteTable> routes = std::make_shared<p2p_transfer::ReturnRouteTable>();
  std::shared_ptr<RecordedTransfers> accepted = std::make_shared<RecordedTransfers>();
  p2p_transfer::TransferRelayContext relay;
  std::vector<std::string> lines;
};

TEST_F(GuildTransfersTest, ARequestOrPushReachesTheUploaderOrIsAnsweredWithWhyNot) {
  log_in_at("alice", 1, 6699);
  log_in_at("closed", 2, 0);
  log_in_at("hidden", 0, 0);  // no known address
  const auto ivy = log_in_at("ivy", 4, 6699);
  ASSERT_TRUE(registry->add_ignored_name(ivy, "bob", std::nullopt));
  const PeerCase cases[] = {
      {"a request", request("alice"), {}, "alice", {"607 bob \"a.mp3\" 3"}},
      {"a request for nobody", request("nobody"), {TransferError{{"beta", "bob", "nobody", "a.mp3"}}}, "alice", {}},
      {"a request to a user who ignores the requester", request("ivy"),
       {TransferFailure{"beta", "bob", 2, "ivy", "a.mp3"}}, "ivy", {}},
      {"a push", push("alice", 167772161, 0), {}, "alice", {"501 bob 167772161 0 \"a.mp3\" " + kZeros + " 3"}},
      {"a push between two firewalled sides", push("closed", 167772161, 0),
       {TransferFailure{"beta", "bob", 16, "closed", "a.mp3"}}, "closed", {}},
      {"a push whose uploader's address is unknown", push("hidden", 167772161, 0), {}, "hidden",
       {"501 bob 167772161 0 \"a.mp3\" " + kZeros + " 3"}},
      {"a push whose requester's address is unknown", push("closed", 0, 0), {}, "closed",
       {"501 bob 0 0 \"a.mp3\" " + kZeros + " 3"}},
  };
  expect_peer_cases(cases);
}

TEST_F(GuildTransfersTest, TheRequesterLimitCountsThePeerWhateverCaseItsNameComesIn) {
  log_in_at("alice", 1, 6699);
  const std::string lower = encode_guild_message(request("alice")).value().payload.to_string();
  const std::string upper = "AB.EXAMPLE" + lower.substr(std::string("ab.example").size());
  EXPECT_TRUE(from_peer(request("alice"), lower).empty());
  EXPECT_TRUE(from_peer(request("alice"), upper).empty());
  const std::vector<GuildMessage> limited{TransferFailure{"beta", "bob", 15, "alice", "a.mp3"}};
  EXPECT_EQ(from_peer(request("alice"), lower), limited);
  EXPECT_EQ(received("alice").size(), 2U);
  // Pushes are not limited.
  EXPECT_TRUE(from_peer(push("alice", 0, 0)).empty());
  EXPECT_EQ(received("alice").size(), 1U);
}

TEST_F(GuildTransfersTest, AnUploadersAnswerReachesTheRequesterAndAnAcceptIsRecordedOnce) {
  log_in_at("alice", 1, 6699);
  struct Case {
    std::string what;
    GuildMessage answer;
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {"accepted", TransferAnswer{{"ab.example", "bob", {"alice", 167772161, 6699, "a.mp3", kZeros, 3}}},
       {"204 bob 167772161 6699 \"a.mp3\" " + kZeros + " 3"}},
      {"accept failed", TransferRequestAlternate{{"ab.example", "alice", "bob", "a.mp3"}}, {"609 bob \"a.mp3\""}},
      {"not delivered there", TransferError{{"ab.example", "alice", "bob", "a.mp3"}}, {"206 bob \"a.mp3\""}},
      {"refused as ignored", TransferFailure{"ab.example", "alice", 2, "bob", "a.mp3"},
       {"609 bob \"a.mp3\"", "404 user bob is not online"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(from_peer(c.answer).empty()) << c.what;
    EXPECT_EQ(received("alice"), c.frames) << c.what;
  }
  EXPECT_EQ(accepted->events, std::vector<std::string>{"bob alice a.mp3"});
  EXPECT_EQ(accepted->topologies, std::vector<Topology>{Topology::GuildLocal});

  // A name the recipient's encoding cannot carry reaches nobody and is told.
  EXPECT_TRUE(from_peer(TransferError{{"ab.example", "alice", "bob", "\xF0\x9F\x98\x80.mp3"}}).empty());
  EXPECT_TRUE(received("alice").empty());
  EXPECT_EQ(lines, std::vector<std::string>{"KORVANE_P2P_DELIVERY_DEGRADED error_id=guild-answer-unrepresentable"});
  // A session that hides error notices gets the 609 alone.
  auto quiet = session_registry::testing::identity_of("quiet");
  quiet.hides_error = true;
  log_in_as("quiet", quiet);
  EXPECT_TRUE(from_peer(TransferFailure{"ab.example", "quiet", 16, "bob", "a.mp3"}).empty());
  EXPECT_EQ(received("quiet"), std::vector<std::string>{"609 bob \"a.mp3\""});

  // The other refusals name their reason in the notice.
  for (const std::uint8_t reason : {16, 15}) {
    EXPECT_TRUE(from_peer(TransferFailure{"ab.example", "alice", reason, "bob", "a.mp3"}).empty());
    const auto frames = received("alice");
    ASSERT_EQ(frames.size(), 2U) << int(reason);
    EXPECT_EQ(frames[0], "609 bob \"a.mp3\"");
    EXPECT_TRUE(frames[1].starts_with("404 ")) << frames[1];
    EXPECT_EQ(frames[1].find("bob"), std::string::npos) << frames[1];
  }
}

TEST_F(GuildTransfersTest, ALocalUsersTransferMessagesGoToThePeerThatHostsTheGuildUser) {
  auto ab = connect("ab.example");
  const auto alice = log_in_at("alice", 1, 6699);
  struct Case {
    std::string what;
    TransferRequestKind kind;
    GuildMessage sent;
  };
  const Case cases[] = {
      {"download", TransferRequestKind::Download, TransferRequest{{"beta", "alice", "bob", "a.mp3"}}},
      {"push", TransferRequestKind::DownloadFirewall,
       TransferAnswerAlternate{{"beta", "bob", {"alice", 0x010200C0, 6699, "a.mp3", kZeros, 0}}}},
      {"accept", TransferRequestKind::UploadAccepted,
       TransferAnswer{{"beta", "alice", {"bob", 0x010200C0, 6699, "a.mp3", kZeros, 0}}}},
      {"accept failed", TransferRequestKind::UploadFailed, TransferRequestAlternate{{"beta", "bob", "alice", "a.mp3"}}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(relay_from(alice, c.kind, "BOB", "a.mp3").empty()) << c.what;
    EXPECT_EQ(drain(ab.receiver), std::vector<GuildMessage>{c.sent}) << c.what;
  }
  EXPECT_EQ(accepted->topologies, std::vector<Topology>{Topology::LocalGuild});

  // A peer whose queue cannot take it is closed and the requester told the uploader is not online.
  ASSERT_TRUE(ab.sender.push(protocol::Bytes::from_string(std::string(ab.sender.hard_limit(), 'x')),
                             std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(relay_from(alice, TransferRequestKind::Download, "bob", "a.mp3").size(), 2U);
  EXPECT_EQ(close_request("ab.example")->reason, "send-queue-overflow");
}

TEST_F(GuildTransfersTest, WithoutTheHookEveryRequestIsRefusedAndEveryAnswerDropped) {
  service = make({stored_peer("ab.example")});
  ASSERT_TRUE(service->presence().attach_peer("ab.example", "ab.example", std::string("AB"), 1));
  announce(online("bob"));
  log_in_at("alice", 1, 6699);
  const std::vector<GuildMessage> unavailable{TransferFailure{"beta", "bob", 3, "alice", "a.mp3"}};
  EXPECT_EQ(from_peer(request("alice")), unavailable);
  EXPECT_EQ(from_peer(push("alice", 1, 1)), unavailable);
  EXPECT_TRUE(from_peer(TransferRequestAlternate{{"ab.example", "alice", "bob", "a.mp3"}}).empty());
  EXPECT_TRUE(received("alice").empty());
}

}  // namespace
}  // namespace korvane::guild
